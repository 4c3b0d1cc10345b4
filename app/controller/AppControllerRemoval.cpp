// Removal hooks: what the uninstaller asks of the running application. Each hook holds the
// controller weakly; once it is gone the hooks answer false or do nothing (the browser-settings
// hook needs no controller and still works).
#include <QPointer>
#include <memory>

#include "app/controller/AppController.h"
#include "platform/Notifications.h"

namespace gw {

namespace {

using Step = std::function<void(std::function<void()> next)>;

// Runs asynchronous steps one after the other, never two at once, then `finished`.
void runInOrder(std::shared_ptr<std::vector<Step>> steps, std::size_t index, std::function<void()> finished) {
    if (index >= steps->size()) {
        if (finished) finished();
        return;
    }
    Step step = (*steps)[index];
    step([steps, index, finished = std::move(finished)]() mutable {
        runInOrder(steps, index + 1, std::move(finished));
    });
}

// A stop of an outside service; an absent one is already stopped.
Step serviceStop(const AppEnvironment::Stop& stop) {
    return [stop](std::function<void()> next) {
        if (!stop) {
            next();
            return;
        }
        // The service calls back once; a second call would start the rest twice.
        auto once = std::make_shared<std::function<void()>>(std::move(next));
        stop([once] {
            if (!*once) return;
            auto call = std::move(*once);
            *once = nullptr;
            call();
        });
    };
}

}  // namespace

void AppController::installRemovalHooks() {
    RemovalHooks& hooks = environment_.removalHooks ? *environment_.removalHooks : RemovalHooks::installed();
    QPointer<AppController> weak(this);
    hooks.handBackDefaultBrowser = [weak](std::function<void(bool)> done) {
        if (!weak) {
            if (done) done(false);
            return;
        }
        weak->handBackDefaultBrowser(std::move(done));
    };
    hooks.openBrowserSettings = [open = environment_.openBrowserSettings] { return open && open(); };
    hooks.beginRemovalAttempt = [weak] { return weak && weak->beginRemovalAttempt(); };
    hooks.cancelRemovalAttempt = [weak] {
        if (weak) weak->cancelRemovalAttempt();
    };
    hooks.prepareForRemoval = [weak](std::function<void()> done) {
        if (!weak) {
            if (done) done();
            return;
        }
        weak->prepareForRemoval(std::move(done));
    };
    hooks.trustedSitesExportText = [weak]() -> std::optional<std::string> {
        if (!weak || weak->trust_->entries().empty()) return std::nullopt;
        return weak->trust_->exportText();
    };
    // Last, so that the names of the hooks above (and the link order that lists them) stay as they were.
    hooks.handBackTarget = [weak]() -> std::optional<std::string> {
        if (!weak || !weak->environment_.handBackTarget) return std::nullopt;
        const auto target = weak->environment_.handBackTarget(weak->settingsOverlay_->effective().targetBrowserBundleID);
        if (!target || target->empty()) return std::nullopt;
        return *target + ".desktop";
    };
}

void AppController::handBackDefaultBrowser(std::function<void(bool)> done) {
    if (!environment_.restoreDefaultBrowser) {
        if (done) done(false);
        return;
    }
    environment_.restoreDefaultBrowser(settingsOverlay_->effective().targetBrowserBundleID,
                                       [done = std::move(done)](bool verified) {
                                           if (done) done(verified);
                                       });
}

bool AppController::beginRemovalAttempt() {
    if (!updates_->beginRemovalAttempt()) return false;
    removalUnderway_ = true;
    if (notifications_) notifications_->withdrawAll();
    return true;
}

void AppController::cancelRemovalAttempt() {
    updates_->cancelRemovalAttempt();
    removalUnderway_ = false;
    // The main window no longer says Glintwatch is being uninstalled.
    refreshMainWindow();
}

void AppController::prepareForRemoval(std::function<void()> done) {
    // Whatever was posted meanwhile does not outlive the application either.
    removalUnderway_ = true;
    if (notifications_) notifications_->withdrawAll();
    // 1. From now on the start-up load drops its result, the threat-data updater never starts and
    // an accepted disclosure starts nothing.
    networkServicesStopping_ = true;
    // 2. The start-up load, when it is still running, is cancelled (its result will be dropped).
    std::shared_ptr<LoadTask> load = localThreatDataTask_;
    if (load) load->cancelled = true;
    // 3. The Flight Check window cancels its work, forgets what it holds and closes.
    if (flightCheckWindow_) flightCheckWindow_->stop();

    QPointer<AppController> weak(this);
    auto steps = std::make_shared<std::vector<Step>>();
    // 4.-7. The online clients and the threat-data updater, each awaited in turn.
    // Stopping Cloud Check is immediate: a check still waiting for the server ends unavailable.
    if (cloudCheck_) cloudCheck_->stop();
    steps->push_back(serviceStop(environment_.stopCloudCheck));
    // The Flight Check client deletes its live remote jobs (within its own short deadline) and
    // then refuses everything.
    steps->push_back([weak](std::function<void()> next) {
        if (!weak || !weak->flightCheck_) {
            next();
            return;
        }
        weak->flightCheck_->stop(std::move(next));
    });
    steps->push_back(serviceStop(environment_.stopFlightCheckClient));
    steps->push_back(serviceStop(environment_.stopThreatDataUpdater));
    // Stopping the problem-report client is immediate too: a send in flight ends "not available".
    if (problemReportClient_) problemReportClient_->stop();
    steps->push_back(serviceStop(environment_.stopProblemReportClient));
    // 8. The cancelled load has ended, so no threat data can be applied after this.
    steps->push_back([weak, load](std::function<void()> next) {
        if (!load || load->ended) {
            if (weak && weak->localThreatDataTask_ == load) weak->localThreatDataTask_.reset();
            next();
            return;
        }
        load->endWaiters.push_back([weak, load, next = std::move(next)] {
            if (weak && weak->localThreatDataTask_ == load) weak->localThreatDataTask_.reset();
            next();
        });
    });
    // 9. Software updates end for good.
    steps->push_back([weak](std::function<void()> next) {
        if (weak) weak->updates_->stopForRemoval();
        next();
    });
    // 10. History persistence ends: no further history write happens.
    steps->push_back([weak](std::function<void()> next) {
        if (!weak) {
            next();
            return;
        }
        weak->activity_->stopPersistence(std::move(next));
    });
    runInOrder(steps, 0, std::move(done));
}

}  // namespace gw
