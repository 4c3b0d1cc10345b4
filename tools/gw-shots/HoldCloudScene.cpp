// gw-shots hold-cloud-result: the hold window after a successful Cloud Check, with the Flight Check
// button offered, the Cloud Check button complete and the result section open in the details.
#include <cmath>

#include "app/windows/HoldHost.h"
#include "engine/DissectedURL.h"
#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "tools/gw-shots/Scene.h"
#include "ui/review/HoldWindow.h"

namespace {

// Offers both investigations and answers every Cloud Check at once with a young domain.
class ShowcaseHost final : public gw::HoldHost {
public:
    void finishHold(const QUuid&, gw::Activity::Outcome, bool) override {}
    void holdDidTrustDomain(const QUuid&) override {}
    gw::HoldCloudCheckAvailability holdCloudCheckAvailability() override {
        return gw::HoldCloudCheckAvailability::available();
    }
    gw::HoldFlightCheckAvailability holdFlightCheckAvailability() override {
        return gw::HoldFlightCheckAvailability::available();
    }
    void holdSubmitCloudCheck(const QUuid&, const std::string&,
                              std::function<void(const gw::CloudCheck::Answer&)> completion) override {
        gw::CloudCheck::Result result;
        result.registrableDomain = "paypal-account-review.com";
        result.domainAgeDays = 3;
        result.notes = {
            "The destination\u2019s domain was registered very recently (3 days ago) \u2014 brand-new domains are "
            "common in scams.",
            "Cloud Check used public registration data for this domain. The full link stayed on your computer and "
            "was not opened by our server.",
        };
        completion(gw::CloudCheck::Answer::success(result));
    }
};

gw::shots::SceneBuild cloudResult() {
    static ShowcaseHost host;
    gw::HoldWindow::setAnimationsOverride(false);
    gw::HoldPresentation hold;
    hold.holdID = QUuid::createUuid();
    const std::optional<gw::WebURL> link = gw::WebURL::parse("https://paypal-account-review.com/signin?ref=mail");
    hold.dissected = gw::DissectedURL::dissect(*link, gw::ThreatLists::empty().psl());
    hold.signals = {{gw::Signal::Kind::lookalikeBrand,
                     "The address uses the name of paypal.com but belongs to another site.",
                     std::string("paypal-account-review.com")}};
    hold.sourceApp = "Mail";
    // The window belongs to the scene's caller; the controller object lives for the process.
    auto* window = new gw::HoldWindow();
    window->presentHold(&host, hold);
    window->checkInCloud();
    gw::shots::SceneBuild scene;
    scene.widget.reset(window->window());
    scene.afterShow = [window] {
        window->rebuild();
        window->window()->setFixedSize(int(window->width()), int(std::ceil(window->expandedHeight())));
    };
    return scene;
}

}  // namespace

GW_SHOTS_SCENE("hold-cloud-result", "the hold window after a successful Cloud Check, details open", cloudResult);
