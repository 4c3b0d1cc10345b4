#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gw {

namespace {

bool isOwnRegularFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

int flockRetrying(int fd, int operation) {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

InstanceLock::Outcome InstanceLock::tryLock(const RuntimeFolder& folder, std::string_view appID, int& lockFD,
                                            InstanceFailure& failure) {
    lockFD = -1;
    const std::string name = lockFileName(appID);
    const int fd = openat(folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        failure = {"open the single-instance lock", Error::posix(errno)};
        return Outcome::failed;
    }
    if (!isOwnRegularFile(fd)) {
        close(fd);
        failure = {"open the single-instance lock", Error::posix(EACCES)};
        return Outcome::failed;
    }
    if (flockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) return Outcome::heldElsewhere;
        failure = {"lock the single-instance lock", Error::posix(error)};
        return Outcome::failed;
    }
    lockFD = fd;
    return Outcome::acquired;
}

int InstanceLock::listen(const RuntimeFolder& folder, std::string_view appID, InstanceFailure& failure) {
    const std::string path = socketPath(folder, appID);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        failure = {"name the single-instance socket", Error::posix(ENAMETOOLONG)};
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // Only the lock holder gets here, so a socket file left behind is stale.
    if (unlinkat(folder.fd(), socketFileName(appID).c_str(), 0) != 0 && errno != ENOENT) {
        failure = {"remove the stale single-instance socket", Error::posix(errno)};
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failure = {"create the single-instance socket", Error::posix(errno)};
        return -1;
    }
    const mode_t previousMask = umask(0077);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    umask(previousMask);
    if (bound != 0) {
        close(fd);
        failure = {"bind the single-instance socket", Error::posix(bindError)};
        return -1;
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        close(fd);
        failure = {"listen on the single-instance socket", Error::posix(error)};
        return -1;
    }
    return fd;
}

bool InstanceLock::adopt(int lockFD, int socketFD, InstanceFailure& failure) {
    errno = 0;
    if (lockFD < 0 || socketFD < 0 || lockFD == socketFD || !isOwnRegularFile(lockFD) ||
        flockRetrying(lockFD, LOCK_EX | LOCK_NB) != 0) {
        failure = {"adopt the single-instance lock", Error::posix(errno == 0 ? EBADF : errno)};
        return false;
    }
    int domain = 0, type = 0, listening = 0;
    socklen_t length = sizeof(int);
    const bool isListener = getsockopt(socketFD, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX &&
                            (length = sizeof(int), getsockopt(socketFD, SOL_SOCKET, SO_TYPE, &type, &length) == 0) &&
                            type == SOCK_STREAM &&
                            (length = sizeof(int),
                             getsockopt(socketFD, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0) &&
                            listening == 1;
    if (!isListener) {
        failure = {"adopt the single-instance socket", Error::posix(ENOTSOCK)};
        return false;
    }
    if (fcntl(lockFD, F_SETFD, FD_CLOEXEC) != 0 || fcntl(socketFD, F_SETFD, FD_CLOEXEC) != 0) {
        failure = {"adopt the single-instance lock", Error::posix(errno)};
        return false;
    }
    return true;
}

}  // namespace gw
