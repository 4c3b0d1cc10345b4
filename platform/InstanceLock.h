// The single-instance lock file and listening socket in the runtime folder:
// "<app ID>.single-instance.lock" (empty, never removed, held with flock until the process ends)
// and "<app ID>.sock" (bound by the lock holder right after it takes the lock).
// Standard library only (the launcher compiles this file).
#pragma once

#include <string>
#include <string_view>

#include "platform/RuntimeFolder.h"

namespace gw {

class InstanceLock {
public:
    enum class Outcome { acquired, heldElsewhere, failed };

    // How the launcher hands its descriptors to the application it becomes: the first argument is
    // this prefix followed by "<lock fd>,<socket fd>"; the links follow it.
    static constexpr std::string_view handoverArgument = "--single-instance-fds=";

    static std::string lockFileName(std::string_view appID) { return std::string(appID) + ".single-instance.lock"; }
    static std::string socketFileName(std::string_view appID) { return std::string(appID) + ".sock"; }
    static std::string socketPath(const RuntimeFolder& folder, std::string_view appID) {
        return folder.path() + "/" + socketFileName(appID);
    }

    // Opens the lock file (created 0600; a link or anything but this user's regular file is
    // refused) and tries an exclusive non-blocking flock. On acquired, lockFD holds the descriptor
    // (close-on-exec). heldElsewhere only when another open description holds the lock.
    static Outcome tryLock(const RuntimeFolder& folder, std::string_view appID, int& lockFD,
                           InstanceFailure& failure);

    // While holding the lock: removes a stale socket file and listens on a fresh one (mode 0600,
    // close-on-exec). Answers the descriptor, or -1 with failure set.
    static int listen(const RuntimeFolder& folder, std::string_view appID, InstanceFailure& failure);

    // Checks descriptors handed over by the launcher: a locked regular file of this user and a
    // listening local stream socket. Sets close-on-exec on both again.
    static bool adopt(int lockFD, int socketFD, InstanceFailure& failure);
};

}  // namespace gw
