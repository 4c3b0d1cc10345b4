// How the application controller shows alerts. Presenting returns at once; the alert is modal to
// the application, and its dismissal is reported later on the main thread with the index of the
// button chosen (0 = the first button). While it is shown its message can be changed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gw {

struct AlertContent {
    enum class Style { informational, warning, critical };
    Style style = Style::warning;
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;  // localized titles, first is the default; empty = "OK"
};

class ShownAlert {
public:
    virtual ~ShownAlert() = default;
    // Replaces the message and redraws; the alert stays up.
    virtual void setMessage(const std::string& message) = 0;
};

class AppAlertPresenter {
public:
    virtual ~AppAlertPresenter() = default;
    // onDismiss runs once, on the main thread, after the user answered.
    virtual std::shared_ptr<ShownAlert> present(const AlertContent& content, std::function<void(int)> onDismiss) = 0;
};

}  // namespace gw
