// The Qt alert: a QDialog with a symbol, the message, the informative text, an optional accessory
// and the buttons laid out right to left (the first rightmost). Return and Escape answer only the
// buttons the alert names for them.
#pragma once

#include <QDialog>
#include <QPushButton>

#include <vector>

#include "ui/kit/Alerts.h"

namespace gw {

class AlertDialog : public QDialog {
    Q_OBJECT
public:
    AlertDialog(const Alert& alert, QWidget* parent = nullptr);

    // The buttons by index (index 0 is the first, rightmost button).
    const std::vector<QPushButton*>& buttons() const { return buttons_; }
    const Alert& alert() const { return alert_; }

    // Answers with a button index once; later answers are ignored.
    void answer(int index);

Q_SIGNALS:
    void answered(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public Q_SLOTS:
    void reject() override;

private:
    Alert alert_;
    std::vector<QPushButton*> buttons_;
    bool answered_ = false;
};

}  // namespace gw
