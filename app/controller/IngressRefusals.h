// Links refused at ingress for lack of room (above the per-event cap, the cold-start queue or the
// hold queue), and the one alert that tells the user about them: "%d links were not opened". The
// alert waits until launching has reached the point where it may be shown; refusals that arrive
// while it is on screen update its count, and dismissing it forgets them. Main thread only.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/controller/URLIngressRefusalAccounting.h"
#include "app/windows/AppAlertPresenter.h"

namespace gw {

class IngressRefusals final : public QObject {
    Q_OBJECT

public:
    // `alertChanged(shown)` runs after the alert came on screen (true) or was dismissed (false).
    IngressRefusals(std::shared_ptr<AppAlertPresenter> alerts, std::function<void(bool shown)> alertChanged,
                    QObject* parent = nullptr);

    // Counts refused links (ignored unless positive) and shows or updates the alert.
    void add(std::int64_t count);
    // Launching has reached the point where the alert may be shown; refusals owed from before are
    // reported now.
    void becomeReady();

    std::int64_t unreported() const { return accounting_.count; }
    bool alertShown() const { return alert_ != nullptr; }

private:
    void scheduleIfNeeded();
    void present();

    std::shared_ptr<AppAlertPresenter> alerts_;
    std::function<void(bool)> alertChanged_;
    URLIngressRefusalAccounting accounting_;
    std::shared_ptr<ShownAlert> alert_;
    bool scheduled_ = false;
    bool ready_ = false;
};

}  // namespace gw
