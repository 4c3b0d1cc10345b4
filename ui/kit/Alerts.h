// Alerts and save panels behind small interfaces, so windows ask through them and tests script
// the answers without a modal loop ever running.
//
// An alert has a message, an optional informative text, an optional accessory widget and its
// buttons in a fixed order: the first button is the rightmost. The answer is the index of the
// chosen button. Return answers `returnButton` and Escape `escapeButton`, each only when set;
// closing the window answers like Escape and is refused without an escape button.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace gw {

struct Alert {
    enum class Style { informational, warning, critical };
    // Window-modal blocks the parent window only (a sheet); application-modal blocks every window.
    enum class Modality { window, application };

    Style style = Style::warning;
    QString message;
    QString informativeText;
    QStringList buttons;                    // first is rightmost
    std::optional<int> returnButton = 0;    // index answered by Return
    std::optional<int> escapeButton;        // index answered by Escape and by closing
    QPointer<QWidget> accessory;            // shown under the texts; the alert takes ownership
    Modality modality = Modality::window;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows the alert over `parent` (may be null) and calls `done` once with the chosen index.
    // Never blocks in a nested event loop.
    virtual void present(const Alert& alert, QWidget* parent, std::function<void(int)> done) = 0;
};

struct SaveRequest {
    QString title;
    QString suggestedName;
    QString defaultSuffix;  // without the dot, e.g. "json"
    QStringList nameFilters;
    QString directory;      // the folder the panel opens in; empty: the toolkit's choice
};

class SavePanel {
public:
    virtual ~SavePanel() = default;
    // Asks for a place to save; `done` gets the chosen path, or nothing when cancelled.
    virtual void present(const SaveRequest& request, QWidget* parent,
                         std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

namespace Dialogs {

// The presenters windows use: the Qt dialogs unless replaced (tests).
AlertPresenter& alerts();
SavePanel& savePanel();
void setAlerts(std::shared_ptr<AlertPresenter> presenter);
void setSavePanel(std::shared_ptr<SavePanel> panel);

// The Qt implementations.
std::shared_ptr<AlertPresenter> dialogAlerts();
std::shared_ptr<SavePanel> fileDialogSavePanel();

}  // namespace Dialogs

// Answers alerts from a script, for tests: each presented alert is recorded and answered with the
// next scripted index (the return button, else 0, when the script is empty).
class ScriptedAlertPresenter : public AlertPresenter {
public:
    struct Presented {
        Alert alert;
        QPointer<QWidget> parent;
    };
    void script(std::vector<int> answers);
    void present(const Alert& alert, QWidget* parent, std::function<void(int)> done) override;
    const std::vector<Presented>& presented() const { return presented_; }

private:
    std::vector<int> answers_;
    std::vector<Presented> presented_;
};

// Answers save panels from a script, for tests.
class ScriptedSavePanel : public SavePanel {
public:
    void script(std::vector<std::optional<std::filesystem::path>> answers);
    void present(const SaveRequest& request, QWidget* parent,
                 std::function<void(std::optional<std::filesystem::path>)> done) override;
    const std::vector<SaveRequest>& presented() const { return presented_; }

private:
    std::vector<std::optional<std::filesystem::path>> answers_;
    std::vector<SaveRequest> presented_;
};

}  // namespace gw
