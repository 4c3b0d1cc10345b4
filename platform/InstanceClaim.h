// Claiming the single instance at the start of a process: take the lock and listen, or hand the
// request (links or a show request) to the process that holds it. Shared by the launcher and by
// SingleInstance when the application is started without the launcher.
// Standard library only (the launcher compiles this file).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/InstanceClient.h"
#include "platform/RuntimeFolder.h"

namespace gw {

class InstanceClaim {
public:
    enum class Outcome {
        owner,         // this process holds the lock; lockFD and socketFD are open (close-on-exec)
        forwarded,     // another process holds it and accepted the request
        notDelivered,  // another process holds it but did not accept the request (see sent)
        failed,        // something other than another instance stopped the claim (see failure)
    };

    struct Result {
        Outcome outcome = Outcome::failed;
        int lockFD = -1;
        int socketFD = -1;
        InstanceClient::Result sent = InstanceClient::Result::noAnswer;
        // Links the running instance kept refusing as busy, whose count it accepted to report to
        // the user (the ingress-refusal alert).
        std::uint32_t reportedNotDelivered = 0;
        InstanceFailure failure{};
    };

    static constexpr std::chrono::milliseconds defaultWait{5000};

    // makeFrame builds the encoded request; it runs only when another process holds the lock. While
    // nobody answers, the lock is tried again, so a start that races a dying owner becomes the owner.
    // A "busy" answer is retried with growing pauses until shortly before the deadline; links still
    // refused then are counted to the running instance (a notice it takes even when busy), so the
    // user is told that they were not opened.
    static Result run(std::string_view appID, const std::function<std::string()>& makeFrame,
                      std::chrono::milliseconds wait = defaultWait);

    // One line for standard error saying why a request did not arrive (no trailing newline).
    static std::string explain(InstanceClient::Result sent, bool withLinks, bool reported = false);
};

}  // namespace gw
