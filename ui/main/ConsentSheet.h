// The list of every request Glintwatch can send, as a window-modal sheet over the main window:
// an opening sentence, one row per kind of request (from NetworkDisclosure), a closing note and
// Done. Return and Escape close it; it has no close button. Built anew each time it opens.
#pragma once

#include <QDialog>

#include <functional>

namespace gw {

class PillButton;
struct NetworkDisclosureItem;

class ConsentSheetWindow final : public QDialog {
    Q_OBJECT
public:
    // `onDismiss` runs for Done, Return and Escape.
    ConsentSheetWindow(QWidget* parent, std::function<void()> onDismiss);

    PillButton* doneButton() const { return done_; }
    QWidget* list() const { return list_; }

    // The row of one kind of request: its icon, short name and detail.
    static QWidget* consentRow(const NetworkDisclosureItem& item);

public Q_SLOTS:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void dismiss();
    std::function<void()> onDismiss_;
    PillButton* done_ = nullptr;
    QWidget* list_ = nullptr;
};

}  // namespace gw
