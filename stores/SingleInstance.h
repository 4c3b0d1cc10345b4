// One running Glintwatch per user. The launcher (or, without it, claim() itself) takes an exclusive
// lock in the runtime folder and listens on the instance socket; later starts hand their links or
// a show request to this process and exit. Requests are read on a worker thread, queued, and
// delivered on the Qt main thread once a handler for them is registered, so nothing sent while
// the application is still starting is lost.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/SourceApplication.h"

namespace gw {

// The links of one open-URLs event, in the order they were clicked.
struct OpenURLsEvent {
    std::vector<std::string> urls;             // at most 32; an empty entry stands for a refused oversized link
    std::uint32_t leftOutCount = 0;            // links of the same event beyond the 32, never sent
    std::optional<SourceApplication> sender;   // the application the links came from, display only
    std::string activationToken;               // the desktop's activation token, empty when none

    bool operator==(const OpenURLsEvent&) const = default;
};

class SingleInstance {
public:
    // Events received but not yet delivered; a request beyond this is answered "busy".
    static constexpr std::size_t maxQueuedEvents = 64;

    // Called once, on the main thread, before the application object exists, with the command line
    // without argument zero. With the launcher's hand-over argument first, adopts its descriptors;
    // otherwise claims the lock itself. The links that follow become the first open-URLs event.
    // Returns true when this process is the one instance. False when it must end: the request went
    // to the running instance (exitStatus() 0) or something failed (logged, reported on standard
    // error, exitStatus() 1).
    static bool claim(const std::vector<std::string>& arguments);
    static int exitStatus();
    // After claim() failed (not after a forward): what failed, as the line reported on standard
    // error without the program name; empty otherwise.
    static std::string failure();

    // Main thread, once the application object exists. Each handler runs on the main thread for
    // every request of its kind, including those that arrived before it was registered (show
    // requests that waited collapse into one).
    static void onShowRequest(std::function<void()> handler);
    static void onOpenURLs(std::function<void(const OpenURLsEvent&)> handler);

    // The lock file's descriptor while this process is the instance.
    static std::optional<int> lockDescriptor();

    // Tests: stop serving, close the descriptors and forget handlers and queued events.
    static void resetForTesting();
};

}  // namespace gw
