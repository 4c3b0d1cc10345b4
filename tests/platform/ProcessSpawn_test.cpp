#include "platform/ProcessSpawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace gw {
namespace {

namespace fs = std::filesystem;

void endChild(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// The child's open descriptors, as the kernel lists them, with what each points at.
std::vector<std::pair<int, std::string>> descriptorsOf(pid_t pid) {
    std::vector<std::pair<int, std::string>> result;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        result.emplace_back(std::stoi(entry.path().filename().string()), fs::read_symlink(entry.path(), ec).string());
    }
    std::sort(result.begin(), result.end());
    return result;
}

TEST(ProcessSpawn, ChildInheritsOnlyStandardDescriptorsOnDevNull) {
    // Descriptors a launcher hands over: one left open across exec on purpose, one close-on-exec.
    const int inheritable = open("/dev/zero", O_RDONLY);
    const int closeOnExec = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(inheritable, 3);
    ASSERT_GE(closeOnExec, 3);

    const SpawnedProcess child = ProcessSpawn::spawn({"/bin/sleep", "30"}, ProcessSpawn::environmentWith({}), false);
    ASSERT_TRUE(child.started()) << child.error;
    // posix_spawn returns once the new program is running; sleep then opens and closes files of
    // its own while it starts (the locale's), so the table is read until it settles. An inherited
    // descriptor would stay in it for good.
    auto fds = descriptorsOf(child.pid);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         fds.size() != 3 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        fds = descriptorsOf(child.pid);
    }
    endChild(child.pid);
    close(inheritable);
    close(closeOnExec);

    ASSERT_EQ(fds.size(), 3U);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fds[i].first, i);
        EXPECT_EQ(fds[i].second, "/dev/null");
    }
}

TEST(ProcessSpawn, ArgumentsArriveUnchangedWithoutAShell) {
    const fs::path dir = fs::temp_directory_path() / ("gw-spawn-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path out = dir / "args";
    const std::string link = "https://x.test/a b?q=\"';$(touch pwned)`id`|cat&x=%20#frag";
    // printf writes each argument on its own line; a shell would have split or run the link.
    const SpawnedProcess child = ProcessSpawn::spawn(
        {"/usr/bin/env", "sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", out.string(), link, "second"},
        ProcessSpawn::environmentWith({}), false);
    ASSERT_TRUE(child.started());
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::ifstream in(out);
    std::string first;
    std::string second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, link);
    EXPECT_EQ(second, "second");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    fs::remove_all(dir);
}

TEST(ProcessSpawn, MissingProgramIsAnErrorNotAChild) {
    const SpawnedProcess missing = ProcessSpawn::spawn({"/nonexistent/browser", "https://x.test/"}, {}, false);
    EXPECT_FALSE(missing.started());
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_FALSE(ProcessSpawn::spawn({}, {}, false).started());
    EXPECT_FALSE(ProcessSpawn::spawn({"no-such-program-anywhere"}, {"PATH=/usr/bin:/bin"}, true).started());
}

TEST(ProcessSpawn, EnvironmentOverridesReplaceAndRemove) {
    setenv("GW_SPAWN_KEEP", "1", 1);
    setenv("GW_SPAWN_DROP", "1", 1);
    setenv("GW_SPAWN_SET", "old", 1);
    const auto env = ProcessSpawn::environmentWith({"GW_SPAWN_SET=new", "GW_SPAWN_DROP", "GW_SPAWN_ADDED=yes"});
    auto has = [&](const std::string& e) { return std::find(env.begin(), env.end(), e) != env.end(); };
    EXPECT_TRUE(has("GW_SPAWN_KEEP=1"));
    EXPECT_TRUE(has("GW_SPAWN_SET=new"));
    EXPECT_FALSE(has("GW_SPAWN_SET=old"));
    EXPECT_TRUE(has("GW_SPAWN_ADDED=yes"));
    EXPECT_TRUE(std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.rfind("GW_SPAWN_DROP", 0) == 0; }));
}

}  // namespace
}  // namespace gw
