// The Trusted Sites section's scenes: twelve trusted sites (one with a punycode label) with an
// entry selected in the detail card, and the question asked before an import adds anything.
#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <memory>

#include "stores/TrustList.h"
#include "tools/gw-shots/MainWindowStill.h"
#include "tools/gw-shots/Scene.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/CleanTextField.h"
#include "ui/main/MainWindow.h"
#include "ui/main/TrustedSitesPane.h"
#include "ui/main/TrustedSitesQuestion.h"

namespace {

// Twelve sites added over the last weeks, oldest first.
class TrustedSceneHost final : public gw::shots::SceneHost {
public:
    TrustedSceneHost() : SceneHost(options(this)) {
        const char* domains[] = {"github.com",     "wikipedia.org",  "python.org",      "kernel.org",
                                 "mozilla.org",    "debian.org",     "xn--mnchen-3ya.de", "gnome.org",
                                 "archlinux.org",  "rust-lang.org",  "bbc.co.uk",       "example-bank.com"};
        const double today = gw::TrustList::systemNow().time_since_epoch().count();
        int index = 0;
        for (const char* domain : domains) {
            now_ = gw::TrustList::Date(std::chrono::duration<double>(today - (12 - index) * 3.5 * 86400.0));
            trust().add(domain);
            ++index;
        }
    }

private:
    static Options options(TrustedSceneHost* self) {
        Options options;
        options.trustClock = [self] { return self->now_; };
        return options;
    }

    gw::TrustList::Date now_;
};

// The main window on the Trusted Sites section, its list filled by the host above.
class TrustedSitesStill : public gw::shots::MainWindowStill {
public:
    TrustedSitesStill() : MainWindowStill(std::make_unique<TrustedSceneHost>()) {
        open(
            [](gw::MainSection section) -> QWidget* {
                return section == gw::MainSection::trustedSites ? new gw::TrustedSitesPane : nullptr;
            },
            gw::MainSection::trustedSites, QSize(1180, 760));
    }

protected:
    gw::TrustedSitesPane* pane() {
        return dynamic_cast<gw::TrustedSitesPane*>(window().cachedPane(gw::MainSection::trustedSites));
    }
};

class TrustedStill final : public TrustedSitesStill {
protected:
    void stage() override {
        if (auto* pane = this->pane()) {
            // Adding a domain already on the list selects and reveals it, as a user would see.
            pane->addField()->setText(QStringLiteral("münchen.de"));
            pane->addDomain();
        }
    }
};

gw::shots::SceneBuild buildList() { return gw::shots::stillScene<TrustedStill>(); }

// An import of a list that is only too long: the refusal names the limit.
class TooLargeImportStill final : public TrustedSitesStill {
protected:
    void stage() override {
        auto* pane = this->pane();
        if (!pane || !folder_.isValid()) return;
        const std::filesystem::path file = std::filesystem::path(folder_.path().toStdString()) / "all-domains.txt";
        std::string text;
        while (text.size() <= std::size_t(gw::TrustedSitesText::kMaximumBytes)) text += "example-site.org\n";
        std::ofstream(file, std::ios::binary) << text;
        pane->importFile(file);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pane->importRunning() && std::chrono::steady_clock::now() < end) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }

private:
    QTemporaryDir folder_;
};

gw::shots::SceneBuild buildTooLargeImport() { return gw::shots::stillScene<TooLargeImportStill>(); }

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
GW_SHOTS_SCENE("trusted-import-too-large", "an import refused for being larger than an import reads, naming the limit",
               buildTooLargeImport);
GW_SHOTS_SCENE("trusted-import-confirm", "the question before an import of 37 sites, two with non-Latin letters",
               buildImportConfirm);
