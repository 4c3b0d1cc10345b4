// The Qt alert: a QDialog with a symbol, the message, the informative text, an optional accessory
// and the kit's pill buttons laid out right to left (the first rightmost; the one Return answers
// is the primary pill). Return and Escape answer only the buttons the alert names for them. The
// texts are as wide as the accessory, so a wide accessory does not squeeze them.
#pragma once

#include <QDialog>

#include <vector>

#include "ui/kit/Alerts.h"
#include "ui/kit/PillButton.h"

class QLabel;

namespace gw {

class AlertDialog : public QDialog {
    Q_OBJECT
public:
    AlertDialog(const Alert& alert, QWidget* parent = nullptr);

    // The buttons by index (index 0 is the first, rightmost button).
    const std::vector<PillButton*>& buttons() const { return buttons_; }
    const Alert& alert() const { return alert_; }

    // Answers with a button index once; later answers are ignored.
    void answer(int index);
    // Replaces the message while the alert is up (a count that grows while it is shown).
    void setMessage(const QString& message);

Q_SIGNALS:
    void answered(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public Q_SLOTS:
    void reject() override;

private:
    Alert alert_;
    QLabel* message_ = nullptr;
    int textWidth_ = 0;
    std::vector<PillButton*> buttons_;
    bool answered_ = false;
};

}  // namespace gw
