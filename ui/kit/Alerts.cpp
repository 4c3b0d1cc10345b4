#include "ui/kit/Alerts.h"

#include <QFileDialog>

#include "ui/kit/AlertDialog.h"
#include "ui/kit/FileDialogState.h"
#include "ui/kit/WindowPlacement.h"

namespace gw {

namespace {

class DialogAlertPresenter final : public AlertPresenter {
public:
    void present(const Alert& alert, QWidget* parent, std::function<void(int)> done) override {
        // Over the window it was asked from, else over the window the user is in; asked from no
        // shown window, it blocks every window, as it would with no owner.
        QWidget* owner = WindowPlacement::dialogOwner(parent);
        Alert shown = alert;
        if (owner != nullptr && (parent == nullptr || owner != parent->window())) shown.modality = Alert::Modality::application;
        auto* dialog = new AlertDialog(shown, owner);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &AlertDialog::answered, dialog, [done](int index) {
            if (done) done(index);
        });
        // Shown modally without a nested event loop; open() would make it modal to its parent only.
        if (dialog->windowModality() == Qt::ApplicationModal) {
            dialog->show();
        } else {
            dialog->open();
        }
    }
};

class FileDialogSavePanel final : public SavePanel {
public:
    void present(const SaveRequest& request, QWidget* parent,
                 std::function<void(std::optional<std::filesystem::path>)> done) override {
        FileDialogState::prepare();
        auto* dialog = new QFileDialog(WindowPlacement::dialogOwner(parent), request.title);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        if (!request.defaultSuffix.isEmpty()) dialog->setDefaultSuffix(request.defaultSuffix);
        if (!request.nameFilters.isEmpty()) dialog->setNameFilters(request.nameFilters);
        if (!request.directory.isEmpty()) dialog->setDirectory(request.directory);
        if (!request.suggestedName.isEmpty()) dialog->selectFile(request.suggestedName);
        auto answeredOnce = std::make_shared<bool>(false);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done, answeredOnce](int result) {
            if (*answeredOnce) return;
            *answeredOnce = true;
            std::optional<std::filesystem::path> chosen;
            if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                chosen = std::filesystem::path(dialog->selectedFiles().constFirst().toStdString());
            if (done) done(chosen);
        });
        dialog->open();
    }
};

std::shared_ptr<AlertPresenter>& alertSlot() {
    static std::shared_ptr<AlertPresenter> presenter;
    return presenter;
}

std::shared_ptr<SavePanel>& saveSlot() {
    static std::shared_ptr<SavePanel> panel;
    return panel;
}

}  // namespace

namespace Dialogs {

AlertPresenter& alerts() {
    if (!alertSlot()) alertSlot() = dialogAlerts();
    return *alertSlot();
}

SavePanel& savePanel() {
    if (!saveSlot()) saveSlot() = fileDialogSavePanel();
    return *saveSlot();
}

void setAlerts(std::shared_ptr<AlertPresenter> presenter) { alertSlot() = std::move(presenter); }
void setSavePanel(std::shared_ptr<SavePanel> panel) { saveSlot() = std::move(panel); }

std::shared_ptr<AlertPresenter> dialogAlerts() { return std::make_shared<DialogAlertPresenter>(); }
std::shared_ptr<SavePanel> fileDialogSavePanel() { return std::make_shared<FileDialogSavePanel>(); }

}  // namespace Dialogs

void ScriptedAlertPresenter::script(std::vector<int> answers) { answers_ = std::move(answers); }

void ScriptedAlertPresenter::present(const Alert& alert, QWidget* parent, std::function<void(int)> done) {
    presented_.push_back(Presented{alert, parent});
    int answer = alert.returnButton.value_or(0);
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.erase(answers_.begin());
    }
    if (done) done(answer);
}

void ScriptedSavePanel::script(std::vector<std::optional<std::filesystem::path>> answers) { answers_ = std::move(answers); }

void ScriptedSavePanel::present(const SaveRequest& request, QWidget*,
                                std::function<void(std::optional<std::filesystem::path>)> done) {
    presented_.push_back(request);
    std::optional<std::filesystem::path> answer;
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.erase(answers_.begin());
    }
    if (done) done(answer);
}

}  // namespace gw
