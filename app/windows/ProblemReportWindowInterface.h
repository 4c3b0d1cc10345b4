// The problem-report window as the application controller keeps it (it exists while it is open,
// and the application stays regular while it exists), and the controller's face toward it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/reports/ProblemReport.h"

namespace gw {

// What the form asks of the controller. The form never talks to the network itself.
class ProblemReportHost {
public:
    virtual ~ProblemReportHost() = default;
    // Nothing when the report was sent, otherwise the message to show.
    using Completion = std::function<void(const std::optional<std::string>& message)>;
    // Sends one report (the accepted network disclosure first); the completion runs once, later,
    // on the main thread.
    virtual void sendProblemReport(const std::string& email, const std::string& description,
                                   const ProblemReport& report, Completion completion) = 0;
    // The window is closing (Cancel, its close button, or after the success alert).
    virtual void problemReportWindowDidClose() = 0;
    // Whether this build names a server that reports can be sent to; the form says so at its top
    // when not, and offers Copy Diagnostics in place of a Send that could only fail.
    virtual bool problemReportServerAvailable() const { return true; }
    // "Copy Diagnostics" from the form.
    virtual void copyReportDiagnostics() {}
};

class ProblemReportWindowInterface {
public:
    virtual ~ProblemReportWindowInterface() = default;
    // Fresh reports for the open form (ignored while a send is under way); what the user typed
    // and chose stays.
    virtual void update(const ProblemReport& reportSansLog, const std::optional<ProblemReport>& reportWithLog) = 0;
    // Brings the window forward (centred and focused the first time).
    virtual void show() = 0;
};

}  // namespace gw
