/*
 * Opens the per-user runtime folder as a descriptor that one object at a time owns and closes;
 * open() answers either a folder that passed its checks or nullopt with `failure` filled in.
 */
#include "platform/RuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/AppPathsText.h"
#include "platform/InstanceLock.h"

namespace gw {

std::optional<RuntimeFolder> RuntimeFolder::open(std::string_view appID, InstanceFailure& failure) {
    Error error = Error::posix(ENOENT);
    auto path = AppPathsText::runtime(&error, InstanceLock::socketFileName(appID).size());
    if (!path) {
        failure = {"use the runtime folder", error};
        return std::nullopt;
    }
    const int fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        failure = {"open the runtime folder", Error::posix(errno)};
        return std::nullopt;
    }
    struct stat st {};
    // Tested on the open descriptor, so what passed is what gets used. Mode 0750 is refused: 0750
    // & 077 leaves 050.
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        failure = {"use the runtime folder", Error::posix(EACCES)};
        return std::nullopt;
    }
    return RuntimeFolder(fd, std::move(*path));
}

RuntimeFolder::RuntimeFolder(RuntimeFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    // With -1 here the moved-from object's destructor leaves the descriptor alone, as it now
    // belongs to this one.
    other.fd_ = -1;
}

RuntimeFolder& RuntimeFolder::operator=(RuntimeFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

RuntimeFolder::~RuntimeFolder() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace gw
