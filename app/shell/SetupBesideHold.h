// Onboarding and the hold window open together with the demonstration link, or when setup is run
// again while a link is held: whichever is in front would hide the other's controls. Whenever one
// of the two is shown while the other is, both are placed beside each other
// (WindowPlacement::besideEachOther), so neither needs moving by hand.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace gw {

class SetupBesideHold final : public QObject {
public:
    void watchHold(QWidget* window) { watch(hold_, window); }
    void watchSetup(QWidget* window) { watch(setup_, window); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QPointer<QWidget>& slot, QWidget* window);

    QPointer<QWidget> hold_;
    QPointer<QWidget> setup_;
};

}  // namespace gw
