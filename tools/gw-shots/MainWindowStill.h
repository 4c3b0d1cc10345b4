// What the main window's scenes share: a made-up host whose history and trusted sites live in a
// temporary folder and whose actions do nothing, and a still that shows the real main window
// offscreen and draws it into the scene once the scene is shown.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QSize>
#include <QTemporaryDir>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>

#include "app/windows/MainWindowHost.h"
#include "stores/Activity.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/Settings.h"
#include "stores/TrustList.h"
#include "stores/Updates.h"
#include "tools/gw-shots/Scene.h"
#include "ui/main/MainWindow.h"

namespace gw::shots {

class SceneHost : public MainWindowHost {
public:
    struct Options {
        Settings local;                                    // the user's own settings
        nlohmann::json policy = nlohmann::json::object();  // what the organization pins
        std::int64_t activityRetentionDays = 30;
        bool isDefaultBrowser = true;
        bool roleLost = false;  // held the role earlier; another browser has it now
        bool removing = false;  // being uninstalled: the role was handed back
        int heldLinks = 0;      // links held for review, on show or waiting
        ThreatLists lists = ThreatLists::empty();
        TrustList::Clock trustClock = TrustList::systemNow;
    };

    explicit SceneHost(Options options);

    std::filesystem::path folder() const { return folder_.path().toStdString(); }

    bool isDefaultBrowser() const override { return isDefault_; }
    bool defaultBrowserRoleLost() const override { return roleLost_ && !isDefault_; }
    bool removalUnderway() const override { return removing_; }
    const ManagedSettingsOverlay& settingsOverlay() const override { return *overlay_; }
    Activity& activity() override { return *activity_; }
    TrustList& trust() override { return *trust_; }
    const ThreatLists& threatLists() const override { return lists_; }
    Updates& updates() override { return updates_; }
    void handleClickedURL(WebURL, const std::optional<LinkSource>&) override {}
    void presentDemoHold(const std::string&) override {}
    int heldLinks() const override { return heldLinks_; }
    void performFix(AppStateFix) override {}
    void updateSettings(const std::function<void(Settings&)>&) override {}
    void updateActivationPolicy() override {}
    void showOnboarding() override {}
    void showDefaultBrowserGuide() override {}
    void forward(const std::string&, std::function<void(bool)>) override {}
    void checkForUpdates() override {}

private:
    QTemporaryDir folder_;
    bool isDefault_;
    bool roleLost_ = false;
    bool removing_ = false;
    int heldLinks_ = 0;
    ThreatLists lists_;
    std::unique_ptr<ManagedSettingsOverlay> overlay_;
    std::unique_ptr<Activity> activity_;
    std::unique_ptr<TrustList> trust_;
    Updates updates_;
};

// The main window drawn into the scene: shown offscreen beside it and grabbed after the scene shows.
class MainWindowStill : public QWidget {
public:
    // Runs after the scene is shown: shows the window, selects its section again once it has
    // settled, stages the moment, lets it settle again and draws it.
    void refresh();

protected:
    explicit MainWindowStill(std::unique_ptr<SceneHost> host) : host_(std::move(host)) {}

    // Builds the window (after the host holds its data) at `section`, its content `content` large.
    void open(MainWindow::PaneFactory panes, MainSection section, QSize content);

    // The moment the scene shows, staged once the window has settled (nothing by default).
    virtual void stage() {}
    // What is drawn: the window's content.
    virtual QPixmap picture();

    SceneHost& host() const { return *host_; }
    MainWindow& window() const { return *window_; }
    int turnsAfterStage_ = 5;

private:
    std::unique_ptr<SceneHost> host_;
    std::unique_ptr<MainWindow> window_;
    QLabel* label_ = nullptr;
};

// A scene of a still: refreshed after it is shown.
template <typename Still, typename... Arguments>
SceneBuild stillScene(Arguments&&... arguments) {
    auto view = std::make_unique<Still>(std::forward<Arguments>(arguments)...);
    Still* raw = view.get();
    SceneBuild build;
    build.widget = std::move(view);
    build.afterShow = [raw] { raw->refresh(); };
    return build;
}

}  // namespace gw::shots
