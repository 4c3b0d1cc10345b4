// The Trusted Sites section's scenes: twelve trusted sites (one with a punycode label) with an
// entry selected in the detail card, and the question asked before an import adds anything.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>

#include "app/MainWindowHost.h"
#include "stores/Activity.h"
#include "stores/ManagedPreferenceSource.h"
#include "stores/ManagedSettingsOverlay.h"
#include "stores/PrivateFile.h"
#include "stores/Settings.h"
#include "stores/TrustList.h"
#include "stores/Updates.h"
#include "tools/gw-shots/Scene.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/CleanTextField.h"
#include "ui/main/MainWindow.h"
#include "ui/main/TrustedSitesPane.h"
#include "ui/main/TrustedSitesQuestion.h"

namespace {

class TrustedSceneHost final : public gw::MainWindowHost {
public:
    TrustedSceneHost() {
        overlay_ = std::make_unique<gw::ManagedSettingsOverlay>(std::make_shared<gw::FixedManagedPreferenceSource>(),
                                                                gw::Settings{});
        const std::filesystem::path root = folder_.path().toStdString();
        activity_ = std::make_unique<gw::Activity>(30, true, root / "activity.json", gw::PrivateFileIO::live());
        trust_ = std::make_unique<gw::TrustList>(gw::PublicSuffixList::fallback(), root / "trusted.json",
                                                 gw::PrivateFileIO::live(), true, [this] { return now_; });
        // Twelve sites added over the last weeks, oldest first.
        const char* domains[] = {"github.com",     "wikipedia.org",  "python.org",      "kernel.org",
                                 "mozilla.org",    "debian.org",     "xn--mnchen-3ya.de", "gnome.org",
                                 "archlinux.org",  "rust-lang.org",  "bbc.co.uk",       "example-bank.com"};
        const double today = gw::TrustList::systemNow().time_since_epoch().count();
        int index = 0;
        for (const char* domain : domains) {
            now_ = gw::TrustList::Date(std::chrono::duration<double>(today - (12 - index) * 3.5 * 86400.0));
            trust_->add(domain);
            ++index;
        }
    }

    std::filesystem::path folder() const { return folder_.path().toStdString(); }

    bool isDefaultBrowser() const override { return true; }
    const gw::ManagedSettingsOverlay& settingsOverlay() const override { return *overlay_; }
    gw::Activity& activity() override { return *activity_; }
    gw::TrustList& trust() override { return *trust_; }
    const gw::ThreatLists& threatLists() const override { return lists_; }
    gw::Updates& updates() override { return updates_; }
    void handleClickedURL(const gw::WebURL&, const std::optional<gw::LinkSource>&) override {}
    void presentDemoHold(const std::string&) override {}
    void performFix(gw::AppStateFix) override {}
    void updateSettings(const std::function<void(gw::Settings&)>&) override {}
    void updateActivationPolicy() override {}
    void showOnboarding() override {}
    void showDefaultBrowserGuide() override {}
    void forward(const std::string&, std::function<void(bool)>) override {}
    void checkForUpdates() override {}

private:
    QTemporaryDir folder_;
    gw::TrustList::Date now_;
    gw::ThreatLists lists_ = gw::ThreatLists::empty();
    std::unique_ptr<gw::ManagedSettingsOverlay> overlay_;
    std::unique_ptr<gw::Activity> activity_;
    std::unique_ptr<gw::TrustList> trust_;
    gw::Updates updates_;
};

class TrustedStill final : public QWidget {
public:
    explicit TrustedStill(QSize content) : host_(std::make_unique<TrustedSceneHost>()) {
        window_ = std::make_unique<gw::MainWindow>(
            host_.get(),
            [](gw::MainSection section) -> QWidget* {
                return section == gw::MainSection::trustedSites ? new gw::TrustedSitesPane : nullptr;
            },
            host_->folder() / "defaults.conf");
        window_->select(gw::MainSection::trustedSites);
        window_->window()->centralWidget()->setFixedSize(content);
        label_ = new QLabel(this);
        resize(content);
        label_->setGeometry(QRect(QPoint(0, 0), content));
    }

    void refresh() {
        window_->show();
        for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
        window_->select(gw::MainSection::trustedSites);
        if (auto* pane = dynamic_cast<gw::TrustedSitesPane*>(window_->cachedPane(gw::MainSection::trustedSites))) {
            // Adding a domain already on the list selects and reveals it, as a user would see.
            pane->addField()->setText(QStringLiteral("münchen.de"));
            pane->addDomain();
        }
        for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
        label_->setPixmap(window_->window()->centralWidget()->grab());
    }

private:
    std::unique_ptr<TrustedSceneHost> host_;
    std::unique_ptr<gw::MainWindow> window_;
    QLabel* label_;
};

gw::shots::SceneBuild buildList() {
    auto view = std::make_unique<TrustedStill>(QSize(1180, 760));
    TrustedStill* raw = view.get();
    gw::shots::SceneBuild build;
    build.widget = std::move(view);
    build.afterShow = [raw] { raw->refresh(); };
    return build;
}

gw::shots::SceneBuild buildImportConfirm() {
    gw::shots::SceneBuild build;
    auto dialog = std::make_unique<gw::AlertDialog>(gw::TrustedSitesQuestion::importAlert(
        37, QStringLiteral("list.txt"), {"xn--mnchen-3ya.de", "xn--80ak6aa92e.com"}, false));
    dialog->setWindowModality(Qt::NonModal);
    build.widget = std::move(dialog);
    return build;
}

}  // namespace

GW_SHOTS_SCENE("trusted-sites", "the Trusted Sites section with twelve sites, one punycode, its detail shown",
               buildList);
GW_SHOTS_SCENE("trusted-import-confirm", "the question before an import of 37 sites, two with non-Latin letters",
               buildImportConfirm);
