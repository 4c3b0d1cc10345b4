// Spoken status and error texts for screen readers. Announce::post hands a text to the process's
// Announcer, whose sink does the speaking: on Linux an accessible alert the screen reader reads
// out; tests install a sink that records.
#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace gw {

class Announcer {
public:
    // Priorities: progress and success are medium, failures high.
    static constexpr int mediumPriority = 50;
    static constexpr int highPriority = 90;

    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void announce(const QString& text, QWidget* window, int priority) = 0;
    };

    // The Linux sink: an alert raised on a hidden accessible label of the window.
    static std::unique_ptr<Sink> accessibleAlertSink();

    // The process's announcer, with the accessible-alert sink until another is set.
    static Announcer& shared();

    explicit Announcer(std::unique_ptr<Sink> sink);
    void setSink(std::unique_ptr<Sink> sink);

    // Nothing happens without a window, for a window that is hidden or minimised, or for an empty
    // text; otherwise the sink speaks the text at high priority for errors, else medium.
    void post(const QString& text, QWidget* window, bool isError);

private:
    std::unique_ptr<Sink> sink_;
};

namespace Announce {

// Announcer::shared().post(text, window, isError).
void post(const QString& text, QWidget* window, bool isError = false);

}  // namespace Announce

}  // namespace gw
