/*
 * Collects counts of refused links and turns them into a single alert. Both add and becomeReady
 * lead to scheduleIfNeeded, which posts present to the event loop; while an alert is up, add
 * rewrites its message instead. Dismissal zeroes the count, so the next refusal starts a new
 * alert.
 */
#include "app/controller/IngressRefusals.h"

#include <QPointer>
#include <QTimer>

#include <utility>

#include "stores/Localization.h"

namespace gw {

IngressRefusals::IngressRefusals(std::shared_ptr<AppAlertPresenter> alerts, std::function<void(bool)> alertChanged,
                                 QObject* parent)
    : QObject(parent), alerts_(std::move(alerts)), alertChanged_(std::move(alertChanged)) {}

void IngressRefusals::add(std::int64_t count) {
    accounting_.add(count);
    if (accounting_.count == 0) return;
    if (alert_) {
        alert_->setMessage(TP("%d links were not opened", accounting_.count));
        return;
    }
    scheduleIfNeeded();
}

void IngressRefusals::becomeReady() {
    ready_ = true;
    scheduleIfNeeded();
}

void IngressRefusals::scheduleIfNeeded() {
    // For example, add(3) before readiness only counts; becomeReady schedules, and an add(2)
    // before present runs stops at scheduled_, so the one alert says 5.
    if (!ready_ || accounting_.count < 1 || alert_ || scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] { present(); });
}

void IngressRefusals::present() {
    // Cleared before the checks, or an early return would block every later alert.
    scheduled_ = false;
    if (accounting_.count < 1 || alert_ || !alerts_) return;
    AlertContent content;
    content.style = AlertContent::Style::warning;
    content.message = TP("%d links were not opened", accounting_.count);
    content.informativeText =
        T("Glintwatch received more links than it could safely process at once. It did not open, save, or send "
          "those links anywhere. Finish any links already held for review, then try the affected links again a "
          "few at a time.");
    content.buttons = {T("OK")};
    // The presenter keeps the callback and may run it after this object is gone; the guarded
    // pointer is null by then.
    QPointer<IngressRefusals> weak(this);
    // The alert counts as shown from here on, so refusals arriving meanwhile update it.
    alert_ = alerts_->present(content, [weak](int) {
        if (!weak) return;
        weak->accounting_.count = 0;
        weak->alert_.reset();
        if (weak->alertChanged_) weak->alertChanged_(false);
    });
    if (!alert_) return;  // dismissed at once
    if (alertChanged_) alertChanged_(true);
}

}  // namespace gw
