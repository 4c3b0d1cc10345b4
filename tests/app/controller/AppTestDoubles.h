// Doubles for the application controller's tests: windows, alerts and a browser that record what
// they are asked, a threat-data loader that waits until released, and the event-loop helpers.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ThreatDataPublicKey.h"
#include "app/windows/AppAlertPresenter.h"
#include "app/controller/AppController.h"
#include "app/controller/AppEnvironment.h"
#include "app/windows/ApplicationShell.h"
#include "stores/Log.h"
#include "stores/Updates.h"
#include "threatdata/ThreatDataStore.h"

namespace gw::testing {

inline QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "app-tests";
    static char* argv[] = {name, nullptr};
    // A test program may have made its own (widget) application first.
    static QCoreApplication* instance =
        QCoreApplication::instance() != nullptr ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *instance;
}

// Runs the event loop until predicate holds (true) or the limit passes (false).
inline bool spinUntil(const std::function<bool()>& predicate, int limitMilliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > limitMilliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// A few turns of the event loop.
inline void spin(int turns = 5) {
    for (int i = 0; i < turns; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The lists of the signed seed among the build's resources (loaded once).
inline const ThreatLists& seedLists() {
    static const ThreatLists lists = ThreatData::load(std::filesystem::path("/nonexistent/threat-data"),
                                                      std::filesystem::path(GW_SHARE_DIR) / "threat-data-seed",
                                                      build::threatDataPublicKey, false);
    return lists;
}

struct RecordingAlerts final : AppAlertPresenter {
    struct Shown final : ShownAlert {
        AlertContent content;
        std::function<void(int)> onDismiss;
        std::vector<std::string> messages;  // every message it had, the first included
        bool dismissed = false;
        void setMessage(const std::string& message) override {
            content.message = message;
            messages.push_back(message);
        }
    };
    std::vector<std::shared_ptr<Shown>> alerts;

    std::shared_ptr<ShownAlert> present(const AlertContent& content, std::function<void(int)> onDismiss) override {
        auto shown = std::make_shared<Shown>();
        shown->content = content;
        shown->onDismiss = std::move(onDismiss);
        shown->messages.push_back(content.message);
        alerts.push_back(shown);
        return shown;
    }
    std::vector<std::shared_ptr<Shown>> open() const {
        std::vector<std::shared_ptr<Shown>> result;
        for (const auto& alert : alerts) {
            if (!alert->dismissed) result.push_back(alert);
        }
        return result;
    }
    void dismiss(const std::shared_ptr<Shown>& alert, int button = 0) {
        alert->dismissed = true;
        alert->onDismiss(button);
    }
};

struct RecordingShell final : ApplicationShell {
    ActivationPolicy policy = ActivationPolicy::accessory;
    bool visibleTitledWindow = false;
    bool activeWithKeyWindow = false;
    int activations = 0;
    void setActivationPolicy(ActivationPolicy value) override { policy = value; }
    void activate() override { ++activations; }
    bool hasVisibleTitledWindow() const override { return visibleTitledWindow; }
    bool isActiveWithKeyWindow() const override { return activeWithKeyWindow; }
    void observeWindowClosing(std::function<void()>) override {}
    void applyAppearance(const std::string&) override {}
};

struct RecordingHoldWindow final : HoldWindowInterface {
    std::vector<HoldPresentation> presented;
    std::vector<int> depths;
    HoldHost* host = nullptr;
    bool everPresented = false;
    int centred = 0;
    void presentHold(HoldHost* value, const HoldPresentation& hold) override {
        host = value;
        presented.push_back(hold);
    }
    void updateQueueDepth(int waiting) override { depths.push_back(waiting); }
    bool hasEverPresented() const override { return everPresented; }
    void setHasEverPresented(bool value) override { everPresented = value; }
    void centre() override { ++centred; }
    void bringToFront() override {}
    bool raiseForReview() override { return true; }
    int withdrawn = 0;
    void withdraw() override { ++withdrawn; }
};

struct RecordingPanel final : MenuBarPanelInterface {
    std::vector<PanelSnapshot> snapshots;
    int presented = 0;
    std::function<void()> onTick;
    void present(const std::optional<std::string>&) override { ++presented; }
    void apply(const PanelSnapshot& snapshot) override { snapshots.push_back(snapshot); }
    void setOnTick(std::function<void()> tick) override { onTick = std::move(tick); }
};

struct RecordingGuide final : DefaultBrowserGuideInterface {
    int shown = 0;
    void show() override { ++shown; }
};

// A browser that accepts (or refuses) every link, answering on a later turn of the event loop.
struct RecordingBrowser {
    std::vector<std::string> opened;
    std::vector<std::optional<std::string>> targets;
    // The browser that held the role before Glintwatch, handed along when no target is chosen.
    std::vector<std::optional<std::string>> previous;
    bool accepts = true;
};

// Holds the start-up load until released.
struct GatedLoader {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::atomic<bool> started{false};
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    ThreatLists wait() {
        started = true;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return released; });
        return seedLists();
    }
};

}  // namespace gw::testing
