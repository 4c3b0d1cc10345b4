#include "platform/ProcessSpawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>
#include <string_view>

extern char** environ;

namespace gw {

namespace {

std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (const std::string& s : strings) result.push_back(const_cast<char*>(s.c_str()));
    result.push_back(nullptr);
    return result;
}

std::string_view nameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

class FileActions {
public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // stdio to /dev/null (input and output from the given descriptors, if any), then every
    // descriptor from 3 up closed, then the working directory.
    int prepare(const std::string& workingDirectory, int standardInput, int standardOutput) {
        if (!ok_) return ENOMEM;
        if (!workingDirectory.empty()) {
            if (int e = posix_spawn_file_actions_addchdir_np(&actions_, workingDirectory.c_str())) return e;
        }
        if (standardInput >= 0) {
            if (int e = posix_spawn_file_actions_adddup2(&actions_, standardInput, 0)) return e;
        } else if (int e = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) {
            return e;
        }
        if (standardOutput >= 0) {
            if (int e = posix_spawn_file_actions_adddup2(&actions_, standardOutput, 1)) return e;
            if (int e = posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0)) return e;
        } else {
            if (int e = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0)) return e;
            if (int e = posix_spawn_file_actions_adddup2(&actions_, 1, 2)) return e;
        }
        return posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class Attributes {
public:
    Attributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
    ~Attributes() {
        if (ok_) posix_spawnattr_destroy(&attributes_);
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    // Default dispositions for every signal and an empty mask in the child.
    int prepare() {
        if (!ok_) return ENOMEM;
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        if (int e = posix_spawnattr_setsigdefault(&attributes_, &all)) return e;
        if (int e = posix_spawnattr_setsigmask(&attributes_, &none)) return e;
        return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

}  // namespace

SpawnedProcess ProcessSpawn::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                   bool searchPath, const std::string& workingDirectory, int standardInput,
                                   int standardOutput) {
    if (argv.empty() || argv.front().empty()) return {-1, EINVAL};
    FileActions actions;
    if (int e = actions.prepare(workingDirectory, standardInput, standardOutput)) return {-1, e};
    Attributes attributes;
    if (int e = attributes.prepare()) return {-1, e};
    std::vector<char*> args = pointers(argv);
    std::vector<char*> env = pointers(environment);
    pid_t pid = -1;
    const int result = searchPath ? posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), env.data())
                                  : posix_spawn(&pid, args[0], actions.get(), attributes.get(), args.data(), env.data());
    if (result != 0) return {-1, result};
    return {pid, 0};
}

std::vector<std::string> ProcessSpawn::environmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view name = nameOf(*entry);
        bool overridden = false;
        for (const std::string& o : overrides) overridden = overridden || nameOf(o) == name;
        if (!overridden) result.emplace_back(*entry);
    }
    for (const std::string& o : overrides) {
        if (o.find('=') != std::string::npos) result.push_back(o);
    }
    return result;
}

}  // namespace gw
