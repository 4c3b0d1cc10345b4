#include "stores/ManagedPreferenceSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "stores/Log.h"
#include "stores/PrivateFile.h"

namespace gw {

namespace {

using nlohmann::json;

// Why a policy file forces nothing; absent reason with values set means it was read.
struct ReadOutcome {
    std::optional<std::string> refusal;
    json values = json::object();
};

std::string shape(int errnoValue) { return Log::errorShape(Error::posix(errnoValue)); }

std::optional<std::string> checkOwnerAndMode(const struct stat& status, uid_t owner, const char* what) {
    if (status.st_uid != owner) return std::string(what) + " is not owned by the required user";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string(what) + " is writable by group or others";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ManagedPolicyFile::parse(std::string_view bytes, json& values) {
    std::vector<std::set<std::string>> openObjects;
    bool duplicated = false;
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                openObjects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!openObjects.empty()) openObjects.pop_back();
                break;
            case json::parse_event_t::key:
                if (!openObjects.empty() && parsed.is_string() &&
                    !openObjects.back().insert(parsed.get<std::string>()).second) {
                    duplicated = true;
                }
                break;
            default:
                break;
        }
        return true;
    };
    json parsedValues = json::parse(bytes, watch, /*allow_exceptions=*/false);
    if (parsedValues.is_discarded()) return "policy file is not valid JSON";
    if (!parsedValues.is_object()) return "policy file is not a JSON object";
    if (duplicated) return "policy file holds a duplicated key";
    values = std::move(parsedValues);
    return std::nullopt;
}

namespace {

ReadOutcome readPolicy(const std::filesystem::path& file, uid_t owner) {
    ReadOutcome outcome;
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folderFd.valid()) {
        const int error = errno;
        if (error == ENOENT) return outcome;
        if (error == ELOOP || error == ENOTDIR) {
            outcome.refusal = "policy folder is a symbolic link or not a folder";
        } else {
            outcome.refusal = "policy folder could not be opened — " + shape(error);
        }
        return outcome;
    }
    struct stat folderStatus {};
    if (::fstat(folderFd.get(), &folderStatus) != 0) {
        outcome.refusal = "policy folder could not be examined — " + shape(errno);
        return outcome;
    }
    if ((outcome.refusal = checkOwnerAndMode(folderStatus, owner, "policy folder"))) return outcome;

    const std::string name = file.filename().string();
    const UniqueFd fileFd(::openat(folderFd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fileFd.valid()) {
        const int error = errno;
        if (error == ENOENT) return outcome;
        if (error == ELOOP) {
            outcome.refusal = "policy file is a symbolic link";
        } else {
            outcome.refusal = "policy file could not be opened — " + shape(error);
        }
        return outcome;
    }
    struct stat fileStatus {};
    if (::fstat(fileFd.get(), &fileStatus) != 0) {
        outcome.refusal = "policy file could not be examined — " + shape(errno);
        return outcome;
    }
    if (!S_ISREG(fileStatus.st_mode)) {
        outcome.refusal = "policy file is not a regular file";
        return outcome;
    }
    if ((outcome.refusal = checkOwnerAndMode(fileStatus, owner, "policy file"))) return outcome;
    if (fileStatus.st_size < 0 || static_cast<std::size_t>(fileStatus.st_size) > ManagedPolicyFile::maximumBytes) {
        outcome.refusal = "policy file is larger than 64 KiB";
        return outcome;
    }

    // Reads to the end, one byte past the limit at most, in case the file grew since fstat.
    std::string bytes;
    char buffer[8192];
    while (bytes.size() <= ManagedPolicyFile::maximumBytes) {
        const ssize_t got = ::read(fileFd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            outcome.refusal = "policy file could not be read — " + shape(errno);
            return outcome;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (bytes.size() > ManagedPolicyFile::maximumBytes) {
        outcome.refusal = "policy file is larger than 64 KiB";
        return outcome;
    }
    outcome.refusal = ManagedPolicyFile::parse(bytes, outcome.values);
    if (outcome.refusal) outcome.values = json::object();
    return outcome;
}

}  // namespace

std::optional<json> ManagedPreferenceSource::forcedValue(std::string_view key) const {
    const json values = forcedValues();
    if (!values.is_object()) return std::nullopt;
    const auto found = values.find(std::string(key));
    if (found == values.end()) return std::nullopt;
    return *found;
}

FixedManagedPreferenceSource::FixedManagedPreferenceSource(json values)
    : values_(values.is_object() ? std::move(values) : json::object()) {}

ManagedPolicyFile::ManagedPolicyFile(std::filesystem::path file, uid_t requiredOwner)
    : file_(std::move(file)), requiredOwner_(requiredOwner) {}

json ManagedPolicyFile::forcedValues() const {
    ReadOutcome outcome = readPolicy(file_, requiredOwner_);
    if (outcome.refusal) {
        Log::info("settings: managed policy ignored — " + *outcome.refusal);
        return json::object();
    }
    return std::move(outcome.values);
}

}  // namespace gw
