// gw-shots hold-knownbad, hold-ip-details, hold-pasted and hold-lookalike-details-1280x800: the hold
// window with made-up holds. The first is a known-bad link with three reasons, Trust This Domain
// and two more holds waiting; the second an address-only host with its details open; the third a
// link pasted into Check a Link; the fourth a look-alike host with its details open, placed on a
// smaller laptop's screen.
#include <QApplication>

#include <cmath>

#include "engine/DissectedURL.h"
#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "tools/gw-shots/Scene.h"
#include "ui/review/HoldWindow.h"

namespace {

gw::DissectedURL dissect(const char* text) {
    const std::optional<gw::WebURL> link = gw::WebURL::parse(text);
    return gw::DissectedURL::dissect(*link, gw::ThreatLists::empty().psl());
}

// The window belongs to the scene's caller from here on; the controller object is kept for the
// life of the process, like the application's own.
gw::shots::SceneBuild present(gw::HoldPresentation hold, bool openDetails) {
    gw::HoldWindow::setAnimationsOverride(false);
    auto* window = new gw::HoldWindow();
    window->presentHold(nullptr, hold);
    gw::shots::SceneBuild scene;
    scene.widget.reset(window->window());
    // The picture shows the whole window at its content's height, as a screen with room for it
    // would, whatever the window's place on the offscreen screen.
    scene.afterShow = [window, openDetails] {
        if (openDetails) window->toggleDetails();
        const double height = openDetails ? window->expandedHeight() : window->collapsedHeight();
        window->window()->setFixedSize(int(window->width()), int(std::ceil(height)));
    };
    return scene;
}

gw::shots::SceneBuild knownBad() {
    gw::HoldPresentation hold;
    hold.holdID = QUuid::createUuid();
    hold.dissected = dissect("https://secure-paypal-login.com/account/verify?session=8f2c61");
    hold.signals = {
        {gw::Signal::Kind::knownBad, "secure-paypal-login.com is on the signed list of known-bad sites.",
         std::string("secure-paypal-login.com")},
        {gw::Signal::Kind::lookalikeBrand, "The address uses the name of paypal.com but belongs to another site.",
         std::string("secure-paypal-login.com")},
        {gw::Signal::Kind::userInfoTrick,
         "The link hides its real destination behind text that looks like an address.", std::nullopt},
    };
    hold.sourceApp = "Mail";
    hold.queuedCount = 2;
    return present(hold, false);
}

// A link clicked four minutes ago that waited behind others: the context line says how long.
gw::shots::SceneBuild waited() {
    gw::HoldPresentation hold;
    hold.holdID = QUuid::createUuid();
    hold.dissected = dissect("https://paypal.com.secure-login.example/account/verify");
    hold.signals = {{gw::Signal::Kind::lookalikeBrand,
                     "The address uses the name of paypal.com but belongs to another site.",
                     std::string("secure-login.example")}};
    hold.sourceApp = "Thunderbird";
    hold.heldAt = QDateTime::currentDateTime().addSecs(-(4 * 60 + 10));
    return present(hold, false);
}

gw::shots::SceneBuild ipDetails() {
    gw::HoldPresentation hold;
    hold.holdID = QUuid::createUuid();
    hold.dissected = dissect("http://192.168.40.12:8080/login.php?next=%2Faccount&id=4471");
    hold.signals = {
        {gw::Signal::Kind::ipHost, "The link goes to a bare network address instead of a named site.",
         std::string("192.168.40.12")},
    };
    hold.sourceApp = "Chat";
    return present(hold, true);
}

// A link pasted into Check a Link: the context line says so rather than naming an application.
gw::shots::SceneBuild pasted() {
    gw::HoldPresentation hold;
    hold.holdID = QUuid::createUuid();
    hold.dissected = dissect("https://paypal.com.account-review.example/signin");
    hold.signals = {
        {gw::Signal::Kind::lookalikeBrand, "The address uses the name of paypal.com but belongs to another site.",
         std::string("account-review.example")},
    };
    hold.sourceApp = "Checked by hand";
    hold.checkedByHand = true;
    return present(hold, false);
}

// A look-alike host with its details open on a 1280 × 800 screen: the window as it is placed and
// sized there, scrolling what does not fit.
gw::shots::SceneBuild lookalikeDetailsOnSmallScreen() {
    gw::HoldPresentation hold;
    hold.holdID = QUuid::createUuid();
    hold.dissected = dissect("http://xn--pple-43d.com/login");
    hold.signals = {
        {gw::Signal::Kind::confusableCharacters,
         "The address contains letters from another alphabet that look like the letters of a familiar name.",
         std::string("xn--pple-43d.com")},
        {gw::Signal::Kind::lookalikeBrand, "The address uses the name of apple.com but belongs to another site.",
         std::string("xn--pple-43d.com")},
    };
    hold.sourceApp = "Mail";
    hold.queuedCount = 1;
    gw::HoldWindow::setAnimationsOverride(false);
    auto* window = new gw::HoldWindow();
    window->presentHold(nullptr, hold);
    gw::shots::SceneBuild scene;
    scene.widget.reset(window->window());
    scene.afterShow = [window] {
        window->centre();
        window->toggleDetails();
    };
    return scene;
}

}  // namespace

GW_SHOTS_SCENE("hold-pasted", "the hold window for a link pasted into Check a Link", pasted);
GW_SHOTS_SCENE("hold-knownbad", "the hold window: a known-bad link, three reasons, two more waiting", knownBad);
GW_SHOTS_SCENE("hold-waited", "the hold window for a link clicked four minutes ago", waited);
GW_SHOTS_SCENE("hold-ip-details", "the hold window: a network-address host with its details open", ipDetails);
GW_SHOTS_SCENE_ON_SCREEN("hold-lookalike-details-1280x800",
                         "the hold window: a look-alike host with its details open on a 1280 × 800 screen",
                         lookalikeDetailsOnSmallScreen, 1280, 800);
