// The per-user runtime folder that holds the single-instance lock and socket, opened as a
// directory descriptor and checked on that descriptor (a directory, this user's, mode 0700).
// Standard library only (the launcher compiles this file).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "stores/Error.h"

namespace gw {

// What failed while claiming or reaching the single instance: a short fixed text naming the step
// ("open the runtime folder") and the error.
struct InstanceFailure {
    std::string_view stage;
    Error error;
};

class RuntimeFolder {
public:
    // The folder chosen by AppPaths::runtime() for the socket of appID, opened without following a
    // final link.
    static std::optional<RuntimeFolder> open(std::string_view appID, InstanceFailure& failure);

    RuntimeFolder(RuntimeFolder&& other) noexcept;
    RuntimeFolder& operator=(RuntimeFolder&& other) noexcept;
    RuntimeFolder(const RuntimeFolder&) = delete;
    ~RuntimeFolder();

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    RuntimeFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    int fd_;
    std::string path_;
};

}  // namespace gw
