// Gives the allocator's freed pages back to the system once the application has been quiet for a
// while. Handling a link allocates and frees (the forwarded request, the check, the history write
// on its own thread), and so does a window that closes; malloc keeps what was freed for reuse, so
// without a trim a run of clicks leaves the process larger for good. Main thread only.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace gw {

class IdleTrim : public QObject {
public:
    using Trim = std::function<void()>;

    static constexpr std::chrono::milliseconds kQuiet{2000};

    // `trim` runs once `quiet` has passed without a call to activity(); by default malloc_trim(0),
    // which returns the free pages of every arena.
    explicit IdleTrim(std::chrono::milliseconds quiet = kQuiet, Trim trim = {}, QObject* parent = nullptr);

    // Something was handled: the trim waits for the quiet period to begin again.
    void activity();
    bool pending() const { return timer_.isActive(); }

    static void trimAllocator();

private:
    Trim trim_;
    QTimer timer_;
};

}  // namespace gw
