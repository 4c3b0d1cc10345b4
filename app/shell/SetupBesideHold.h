// Onboarding and the hold window open together on a first start with a held link, or with the
// demonstration link: the hold window keeps itself above others and would hide onboarding's
// controls. Whenever one of the two is shown while the other is, both are placed beside each
// other (WindowPlacement::besideEachOther), so neither needs moving by hand.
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
