// Every window as a screen reader meets it over the accessibility bus: a frame or a dialog named by
// its title (minimised too), every dropdown read by its value with its shown item selected, "More
// details" saying whether it is open, and every place the focus can reach named.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "online/flightcheck/Client.h"
#include "tests/support/FlightCheckTestSetup.h"
#include "tests/ui/flightcheck/FlightCheckReportSamples.h"
#include "tests/ui/main/AssistiveTechnologyFixture.h"
#include "tests/ui/menubar/MenubarTestSupport.h"
#include "tests/ui/review/CloudCheckHoldHost.h"
#include "ui/flightcheck/FlightCheckConsent.h"
#include "ui/flightcheck/FlightCheckReportView.h"
#include "ui/flightcheck/FlightCheckWindow.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/CleanDropdown.h"
#include "ui/kit/PillButton.h"
#include "ui/menubar/MenuBarPanel.h"
#include "ui/review/HoldWindow.h"
#include "ui/setup/DefaultBrowserGuide.h"
#include "ui/setup/DefaultBrowserGuideViews.h"
#include "ui/setup/OnboardingWindow.h"

namespace gw {
namespace {

using test::AtSpiDesktop;
using test::AtSpiNode;

using namespace test::atspi;

// How long a wait for the windows may last.
constexpr int waitLimit = 10000;

// One pass of the event loop can leave behind events that its handlers posted, so ten passes let
// such chains run on. It watches no condition, so the tests call it after spinUntil() has seen the
// state they need, or where there is nothing to wait for.
void settle() {
    for (int turn = 0; turn < 10; ++turn) QApplication::processEvents();
}

// A hold whose brand sits in the subdomain: of paypal.com.secure-login.example the site is
// secure-login.example, which the headings test expects word for word. Changing this URL means
// changing that test too.
HoldPresentation lookalikeHold() {
    HoldPresentation presentation;
    presentation.holdID = QUuid::createUuid();
    // The parsed URL is dereferenced at once, so the literal must stay one that WebURL::parse()
    // accepts.
    presentation.dissected = DissectedURL::dissect(
        *WebURL::parse("https://paypal.com.secure-login.example/verify"), ThreatLists::empty().psl());
    presentation.signals = {{Signal::Kind::lookalikeBrand, "This looks like paypal.com.", std::nullopt}};
    return presentation;
}

// A new user's onboarding with one browser, its network disclosure accepted.
OnboardingWindow::Callbacks oneBrowser() {
    OnboardingWindow::Callbacks callbacks;
    callbacks.onNetworkDisclosureAccepted = [] { return true; };
    // onboardingAtBrowserChoice() takes front() of this list, so it must hold at least one
    // browser. Its display name, "Fake Browser", is also what the dropdown test expects to read.
    callbacks.browsersProvider = [] {
        return std::vector<Interception::Browser>{
            {"fake-browser", "Fake Browser", "/usr/share/applications/fake-browser.desktop"}};
    };
    return callbacks;
}

// Onboarding at its browser choice, showing the browser that had the role before.
std::unique_ptr<OnboardingWindow> onboardingAtBrowserChoice() {
    // The second query answers with the first browser of the provider, so the browser choice has a
    // value to show. The welcome page test passes std::nullopt there instead.
    auto onboarding = std::make_unique<OnboardingWindow>(
        oneBrowser(),
        OnboardingWindow::RoleQueries{[] { return false; },
                                      [] { return std::optional(oneBrowser().browsersProvider().front()); }});
    // The loop ends only at pickBrowser, so each step before it must be one that advance(), or
    // skipRoleAsk() at defaultBrowser, can leave with the callbacks of oneBrowser(). A new step
    // that needs some other answer first needs its own branch here.
    while (onboarding->step() != OnboardingStep::pickBrowser) {
        if (onboarding->step() == OnboardingStep::defaultBrowser) {
            onboarding->skipRoleAsk();
        } else {
            onboarding->advance();
        }
    }
    return onboarding;
}

// The panel as it is without a tray: a window of its own.
struct NoTrayPanel {
    // Declared before the panel, which is given its address: members are destroyed in reverse
    // order, so the host is still there while the panel goes away.
    test::RecordingPanelHost host{false};
    std::unique_ptr<MenuBarPanel> panel;
    NoTrayPanel() {
        auto item = std::make_unique<test::RecordingStatusItem>();
        // Set before the item is moved into the panel, which owns it from then on.
        // EveryWindowIsAFrameOrADialog asserts that the panel built this way is in window mode.
        item->button = false;
        panel = std::make_unique<MenuBarPanel>(&host, std::move(item));
        PanelSnapshot snapshot;
        snapshot.state = AppState::checking;
        // The state goes in before the panel is presented, so it comes up with a snapshot already
        // applied.
        panel->apply(snapshot);
        panel->present(std::nullopt);
    }
};

// Every node under `from` (itself included), shown or not, as a reader walking the tree meets it.
std::vector<AtSpiNode> everyNode(AtSpiDesktop& at, const AtSpiNode& from) {
    std::vector<AtSpiNode> found;
    // A depth-first walk, each node listed before its children; it is a std::function because the
    // lambda has to call itself by name.
    std::function<void(const AtSpiNode&, int)> visit = [&](const AtSpiNode& node, int depth) {
        // An invalid node is neither listed nor asked for its children. `from` is at depth 0, so
        // nodes down to depth 40 are kept and those at 41 are dropped, which also ends the walk if
        // the tree should lead back into itself.
        if (!node.valid() || depth > 40) return;
        found.push_back(node);
        for (const AtSpiNode& child : at.children(node)) visit(child, depth + 1);
    };
    visit(from, 0);
    return found;
}

// What a failure message says of a node.
QString describe(AtSpiDesktop& at, const AtSpiNode& node) {
    // arg() with three strings fills all the places in one pass, so a name that itself contains
    // "%1" is printed as it is.
    return QStringLiteral("%1 \"%2\" (%3)").arg(at.roleName(node), at.name(node), node.path);
}

// The places the focus can reach under `from` that have no name.
QStringList unnamedFocusStops(AtSpiDesktop& at, const AtSpiNode& from) {
    QStringList unnamed;
    for (const AtSpiNode& node : everyNode(at, from)) {
        // A name made of blanks counts as no name. everyNode() does not filter by what is on
        // screen, so a focusable node on a hidden page needs a name as well.
        if (AtSpiDesktop::has(at.states(node), focusableState) && at.name(node).trimmed().isEmpty())
            unnamed << describe(at, node);
    }
    return unnamed;
}

// Checks every combo box under `window`: read by its value through the Text or Value interface,
// its shown item the one selected item of its list, no item on screen while the list is closed.
// Answers the names of the lists with what each read.
std::map<QString, QString> readDropdowns(AtSpiDesktop& at, const AtSpiNode& window) {
    // Keyed by the list's name: if two lists under one window share a name, the later reading
    // replaces the earlier one.
    std::map<QString, QString> read;
    const std::vector<AtSpiNode> lists = at.find(
        window, [](const QString& role, const QString&) { return role == QLatin1String("combo box"); });
    for (const AtSpiNode& list : lists) {
        const QString name = at.name(list);
        // Adds the list's name to each failure below, since the same checks run for list after
        // list.
        SCOPED_TRACE(name.toStdString());
        const QStringList interfaces = at.interfaces(list);
        std::optional<QString> value;
        // The text is asked for only where the list offers the Text interface. Otherwise the value
        // stays empty, the expectation below fails with the interfaces it does offer, and the loop
        // still goes on to the remaining lists.
        if (interfaces.contains(QStringLiteral("org.a11y.atspi.Text"))) value = at.text(list);
        EXPECT_TRUE(value.has_value()) << "the list's value is read as its text; it offers "
                                       << interfaces.join(QStringLiteral(", ")).toStdString();
        read[name] = value.value_or(QString());
        std::vector<AtSpiNode> items;
        // The items are two levels down, as the children of the combo box's own children, so they
        // are gathered from each of those.
        for (const AtSpiNode& choices : at.children(list)) {
            for (const AtSpiNode& item : at.children(choices)) items.push_back(item);
        }
        QStringList selected;
        for (const AtSpiNode& item : items) {
            const quint64 states = at.states(item);
            // Names are collected rather than counted, so that the comparison after the loop
            // covers number and value together: with "Fake Browser" read, both an empty list and
            // two selected items fail.
            if (AtSpiDesktop::has(states, selectedState)) selected << at.name(item);
            EXPECT_FALSE(AtSpiDesktop::has(states, showingState))
                << "a closed list's item on screen: " << describe(at, item).toStdString();
            // Entries 2 and 3 of the box are its width and height. An item passes with no box at
            // all or with either size at zero or less, so {0, 0, 0, 0} passes and {10, 10, 200,
            // 24} fails.
            const std::optional<std::array<int, 4>> box = at.extents(item);
            EXPECT_TRUE(!box || (*box)[2] <= 0 || (*box)[3] <= 0)
                << "a closed list's item has a place: " << describe(at, item).toStdString();
        }
        // With no items the next check fails too, as nothing is selected; this one says why.
        EXPECT_FALSE(items.empty()) << "the list's choices are its children";
        EXPECT_EQ(selected, QStringList{read[name]}) << "the shown item is the one selected";
    }
    return read;
}

// Reads the main window's lists section by section, then onboarding's, into one map, and compares
// that map with the widgets and with a fixed set of names. At the end it opens one list, to see
// the opposite of what readDropdowns() demands of a closed one.
TEST_F(AssistiveTechnologyUnderX, EveryDropdownReadsItsValue) {
    std::map<QString, QString> read;
    test::AllSectionsHost host;
    auto main = showMain(host, MainSection::settings);
    const std::optional<AtSpiNode> mainWindow = window(main->window()->windowTitle());
    ASSERT_TRUE(mainWindow);
    for (const MainSection section : {MainSection::settings, MainSection::dashboard, MainSection::activity}) {
        main->select(section);
        settle();
        // merge() leaves an entry that is already in the map alone, so a list met again in a later
        // section keeps its first reading.
        read.merge(readDropdowns(at(), *mainWindow));
    }
    // What each list shows on screen is what a reader reads.
    for (CleanDropdownPopUp* list : main->window()->findChildren<CleanDropdownPopUp*>()) {
        // The count comes first because operator[] would add an empty entry for a list that was
        // not read. Such a list is passed over here; the names checked further down decide which
        // ones must have been read.
        if (read.count(list->accessibleName())) {
            EXPECT_EQ(read[list->accessibleName()], list->shownText());
        }
    }

    const std::unique_ptr<OnboardingWindow> onboarding = onboardingAtBrowserChoice();
    onboarding->window()->show();
    ASSERT_TRUE(test::spinUntil([&] { return onboarding->window()->isVisible(); }, waitLimit));
    settle();
    const std::optional<AtSpiNode> onboardingWindow = window(onboarding->window()->windowTitle());
    ASSERT_TRUE(onboardingWindow);
    std::optional<AtSpiNode> onboardingNode;
    // Onboarding's node is chosen by what it holds, the combo box with this name, and not by its
    // title. Should several top-level nodes hold one, the last is taken.
    for (const AtSpiNode& top : at().children(root())) {
        if (!at().find(top,
                       [](const QString& role, const QString& name) {
                           return role == QLatin1String("combo box") &&
                                  name == QLatin1String("Which browser should links open in?");
                       })
                 .empty())
            onboardingNode = top;
    }
    ASSERT_TRUE(onboardingNode) << "onboarding's browser list is on the bus";
    read.merge(readDropdowns(at(), *onboardingNode));
    // This value comes from the second role query in onboardingAtBrowserChoice().
    EXPECT_EQ(read[QStringLiteral("Which browser should links open in?")], QStringLiteral("Fake Browser"));

    // readDropdowns() checks the lists it finds and would not miss one that is gone. This set of
    // names is what fails when a dropdown disappears, is renamed or reads as empty.
    for (const QString& name :
         {QStringLiteral("Open links with"), QStringLiteral("Appearance"), QStringLiteral("Language"),
          QStringLiteral("Statistics range"), QStringLiteral("Keep history"),
          QStringLiteral("Which browser should links open in?")}) {
        ASSERT_TRUE(read.count(name)) << name.toStdString() << " was read";
        EXPECT_FALSE(read[name].isEmpty()) << name.toStdString();
    }

    // Opened, the list's items are on screen, the shown one still selected.
    CleanDropdownPopUp* browsers = onboarding->browserDropdown()->popup();
    browsers->showPopup();
    ASSERT_TRUE(test::spinUntil([&] { return browsers->view()->isVisible(); }, waitLimit));
    const std::vector<AtSpiNode> shownItems =
        at().find(*onboardingNode, [](const QString& role, const QString& name) {
            return role == QLatin1String("list item") && name == QLatin1String("Fake Browser");
        });
    // Asserted rather than expected, since front() below needs an item to be there.
    ASSERT_EQ(shownItems.size(), 1u) << "the open list's item is on screen";
    EXPECT_TRUE(AtSpiDesktop::has(at().states(shownItems.front()), selectedState));
    const std::optional<std::array<int, 4>> box = at().extents(shownItems.front());
    ASSERT_TRUE(box);
    EXPECT_GT((*box)[2], 0);
    EXPECT_GT((*box)[3], 0);
    // Closed while the onboarding window that owns the list still exists.
    browsers->hidePopup();
}

// Opens all the windows side by side, then compares the titles Qt gives them with the names of the
// frames and dialogs on the bus. A new kind of window belongs in the `windows` list here.
TEST_F(AssistiveTechnologyUnderX, EveryWindowIsAFrameOrADialog) {
    test::AllSectionsHost host;
    auto main = showMain(host, MainSection::dashboard);

    HoldWindow hold;
    hold.presentHold(nullptr, lookalikeHold());
    hold.bringToFront();
    ASSERT_TRUE(test::spinUntil([&] { return hold.window()->isVisible(); }, waitLimit));

    const std::unique_ptr<OnboardingWindow> onboarding = onboardingAtBrowserChoice();
    onboarding->window()->show();

    NoTrayPanel panel;
    ASSERT_TRUE(panel.panel->isWindowMode());

    DefaultBrowserGuideInterface::Callbacks guideCallbacks;
    guideCallbacks.onOpenSettings = [] { return true; };
    guideCallbacks.isDefaultNow = [] { return false; };
    guideCallbacks.onClose = [] {};
    guideCallbacks.canOpenSettings = [] { return true; };
    guideCallbacks.makeDefault = [] { return false; };
    guideCallbacks.desktopID = "app.glintwatch.Glintwatch.desktop";
    // An hour is far longer than the ten seconds of waitLimit, so this interval should not run out
    // during the test.
    DefaultBrowserGuide guide(guideCallbacks, std::chrono::hours(1));
    guide.show();

    // The Flight Check window with its real client, before a check.
    using namespace std::chrono_literals;
    // Declaration order matters: the client is built from the two peers and the window from the
    // client, so each is destroyed before what it was built from.
    test::SitePeer site;
    test::ScannerPeer scanner;
    // The offer carries this scanner's own origin and signing key ID, and the client's
    // configuration is built from the same two peers, so the two agree.
    site.setFlightCheckOffer(test::matchingOffer(scanner.origin(), scanner.reportSigningKeyID()));
    FlightCheckClient client(test::usableFlightCheckConfiguration(site, scanner), site.clientSession(3s, 5s),
                             scanner.clientSession(3s, 5s), [] { return true; });
    FlightCheckWindow flight(client, {});
    flight.show();

    Alert alert;
    alert.message = QStringLiteral("Glintwatch could not open the link.");
    alert.buttons = {QStringLiteral("OK")};
    AlertDialog dialog(alert);
    dialog.show();

    // The pointers are taken once, after each window was shown, so one that is null here stays
    // null and fails the wait below. The titles to look for come from this same list.
    const std::vector<QWidget*> windows = {main->window(),
                                           hold.window(),
                                           onboarding->window(),
                                           panel.panel->panelView()->window(),
                                           guide.window(),
                                           flight.window(),
                                           &dialog};
    ASSERT_TRUE(test::spinUntil(
        [&] {
            return std::all_of(windows.begin(), windows.end(),
                               [](QWidget* w) { return w != nullptr && w->isVisible(); });
        },
        waitLimit));
    // The hold window minimised keeps its name.
    hold.window()->showMinimized();
    ASSERT_TRUE(test::spinUntil([&] { return hold.window()->isMinimized(); }, waitLimit));
    settle();

    // A multiset, so that windows sharing a title each need a frame of their own: with a title
    // held twice and one frame of that name, 1 is less than 2 and the check fails.
    std::multiset<QString> titles;
    // Each by its title; an alert by its message, which it is named by on purpose.
    for (QWidget* each : windows)
        titles.insert(each->accessibleName().isEmpty() ? each->windowTitle() : each->accessibleName());
    std::multiset<QString> framed;
    QStringList others;
    // The result is not used: the expectations below judge what the last look left in `framed` and
    // `others`, and can then say which window is wrong.
    test::spinUntil(
        [&] {
            // Emptied on each look; otherwise one frame seen in two looks would count as two and
            // could stand in for a missing window.
            framed.clear();
            others.clear();
            for (const AtSpiNode& top : at().children(root())) {
                const QString role = at().roleName(top);
                // A tool tip may be on the bus as a top-level node of its own and is not one of
                // the windows judged here.
                if (role == QLatin1String("tool tip")) continue;
                if (role == QLatin1String("frame") || role == QLatin1String("dialog")) {
                    framed.insert(at().name(top));
                } else {
                    others << describe(at(), top);
                }
            }
            return others.isEmpty() && std::all_of(titles.begin(), titles.end(), [&](const QString& t) {
                       return framed.count(t) >= titles.count(t);
                   });
        },
        waitLimit);
    EXPECT_TRUE(others.isEmpty()) << "windows that are neither a frame nor a dialog:\n"
                                  << others.join(QLatin1Char('\n')).toStdString();
    for (const QString& title : titles) {
        EXPECT_GE(framed.count(title), titles.count(title))
            << "frames and dialogs named \"" << title.toStdString() << "\": " << framed.count(title)
            << " among "
            << QStringList(framed.begin(), framed.end()).join(QStringLiteral(", ")).toStdString();
    }
    // The check above compares the bus with the widget's own title, whatever that is. This one
    // pins the words themselves.
    EXPECT_GE(framed.count(QStringLiteral("Held for review")), 1u)
        << "the minimised hold window by its title";
}

TEST_F(AssistiveTechnologyUnderX, MoreDetailsSaysWhetherItIsOpen) {
    // The override is static, so it belongs to no single window; std::nullopt on the last line
    // takes it back for the tests that follow. With it set, opening the details does not run
    // through an animation.
    HoldWindow::setAnimationsOverride(false);
    HoldWindow hold;
    hold.presentHold(nullptr, lookalikeHold());
    hold.bringToFront();
    ASSERT_TRUE(test::spinUntil([&] { return hold.window()->isVisible(); }, waitLimit));
    settle();
    const std::optional<AtSpiNode> holdWindow = window(hold.window()->windowTitle());
    ASSERT_TRUE(holdWindow);
    const std::vector<AtSpiNode> buttons =
        at().find(*holdWindow, [](const QString& role, const QString& name) {
            return role == QLatin1String("push button") && name == QLatin1String("More details");
        });
    ASSERT_EQ(buttons.size(), 1u);
    // The same node is kept through both presses, so the button must stay the same object on the
    // bus while its states change.
    const AtSpiNode details = buttons.front();
    quint64 states = at().states(details);
    EXPECT_TRUE(AtSpiDesktop::has(states, expandableState));
    EXPECT_TRUE(AtSpiDesktop::has(states, collapsedState));
    EXPECT_FALSE(AtSpiDesktop::has(states, expandedState));

    // The press goes over the bus, as a screen reader would do it, and not through the widget. The
    // new state may show up a little later, so it is waited for.
    ASSERT_TRUE(at().doAction(details, QStringLiteral("Press")));
    EXPECT_TRUE(
        test::spinUntil([&] { return AtSpiDesktop::has(at().states(details), expandedState); }, waitLimit))
        << "pressed, it is expanded";
    // Read again because `states` still holds the value from before the press.
    states = at().states(details);
    EXPECT_TRUE(AtSpiDesktop::has(states, expandableState));
    EXPECT_FALSE(AtSpiDesktop::has(states, collapsedState));
    EXPECT_EQ(at().name(details), QStringLiteral("More details")) << "the same name either way";

    ASSERT_TRUE(at().doAction(details, QStringLiteral("Press")));
    EXPECT_TRUE(
        test::spinUntil([&] { return AtSpiDesktop::has(at().states(details), collapsedState); }, waitLimit))
        << "pressed again, it is collapsed";
    HoldWindow::setAnimationsOverride(std::nullopt);
}

// A reader hears each decision's caption with the button it explains, as its description, and
// meets none of them apart from it (after all three buttons, as a plain text); the held site's
// name and "Why it was held" are headings, the site's first.
TEST_F(AssistiveTechnologyUnderX, TheHoldWindowReadsEachCaptionWithItsButtonUnderItsHeadings) {
    HoldWindow::setAnimationsOverride(false);
    HoldWindow hold;
    hold.presentHold(nullptr, lookalikeHold());
    hold.bringToFront();
    ASSERT_TRUE(test::spinUntil([&] { return hold.window()->isVisible(); }, waitLimit));
    settle();
    const std::optional<AtSpiNode> holdWindow = window(hold.window()->windowTitle());
    ASSERT_TRUE(holdWindow);

    // Each button by the name a reader reads, and its caption, first in its description.
    struct Decision {
        QString button;
        QString caption;
    };
    const Decision decisions[] = {
        {QStringLiteral("Go back \u2014 the link does not open."), QStringLiteral("Recommended")},
        {QStringLiteral("Open Anyway"), QStringLiteral("Opens just this link")},
        {QStringLiteral("Trust This Domain"), QStringLiteral("Opens and trusts this domain")},
    };
    for (const Decision& decision : decisions) {
        // The name must match in full, so the first button is found by its whole sentence, dash
        // and full stop included.
        const std::vector<AtSpiNode> buttons = at().find(*holdWindow, [&](const QString& role, const QString& name) {
            return role == QLatin1String("push button") && name == decision.button;
        });
        ASSERT_EQ(buttons.size(), 1u) << decision.button.toStdString();
        const QString description =
            at().property(buttons.front(), QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Description"))
                .value_or(QVariant())
                .toString();
        // Only the first line of the description has to be the caption; further lines may follow
        // it. With no description the text is empty, split() still gives one empty entry, and
        // first() has something to return.
        EXPECT_EQ(description.split(QLatin1Char('\n')).first().toStdString(), decision.caption.toStdString())
            << decision.button.toStdString() << ": " << description.toStdString();
        // The role is ignored here, so a node of whatever kind that has the caption as its whole
        // name fails the check.
        EXPECT_TRUE(at().find(*holdWindow, [&](const QString&, const QString& name) { return name == decision.caption; })
                        .empty())
            << decision.caption.toStdString() << " is not read apart from its button";
    }

    QStringList headings;
    for (const AtSpiNode& heading :
         at().find(*holdWindow, [](const QString& role, const QString&) { return role == QLatin1String("heading"); }))
        headings << at().name(heading);
    // Comparing whole lists checks the order and the number of headings as well as their words, so
    // a third heading fails too.
    EXPECT_EQ(headings, (QStringList{QStringLiteral("secure-login.example"), QStringLiteral("Why it was held")}))
        << headings.join(QStringLiteral(", ")).toStdString();
    HoldWindow::setAnimationsOverride(std::nullopt);
}

TEST_F(AssistiveTechnologyUnderX, EveryFocusStopHasAName) {
    // The hold window with a Cloud Check answered, its details open.
    HoldWindow::setAnimationsOverride(false);
    // Declared before the hold window, which is given its address, so it outlives that window. The
    // other tests pass no host, as they ask for no Cloud Check.
    test::CloudCheckHoldHost holdHost;
    HoldWindow hold;
    hold.presentHold(&holdHost, lookalikeHold());
    hold.bringToFront();
    ASSERT_TRUE(test::spinUntil([&] { return hold.window()->isVisible(); }, waitLimit));
    hold.disclosureButton()->click();
    hold.cloudButton()->click();
    // The answer arrives after the click, and the walk below is meant to meet the window with the
    // result in it.
    ASSERT_TRUE(test::spinUntil([&] { return hold.cloudResult().has_value(); }, waitLimit));

    // The main window (its sidebar's status card), the panel without a tray, a Flight Check report
    // and the Flight Check disclosure.
    test::AllSectionsHost host;
    auto main = showMain(host, MainSection::dashboard);
    NoTrayPanel panel;

    // The report view renders into a layout and not a window, so a plain widget gives it one, with
    // a title to name it by in a failure.
    QWidget report;
    report.setWindowTitle(QStringLiteral("Flight Check report"));
    auto* column = new QVBoxLayout(&report);
    // The progress is derived from the same sample as the report, so the two describe one check.
    const FlightCheck::Report sample = test::fullReport();
    FlightCheckReportView::render(*column, sample, test::progressOf(sample), test::fullProvenance(), {});
    report.show();

    FlightCheck::Availability availability = test::availableScanner();
    availability.retentionSeconds = 3600;
    // The disclosure is the real alert text for this address and scanner, and it may be absent,
    // hence the assertion before it is dereferenced.
    const std::optional<Alert> consent = FlightCheckConsent::alert("https://example.com/login", availability);
    ASSERT_TRUE(consent);
    AlertDialog disclosure(*consent);
    disclosure.show();

    const std::vector<QWidget*> windows = {hold.window(), main->window(), panel.panel->panelView()->window(),
                                           &report, &disclosure};
    ASSERT_TRUE(test::spinUntil(
        [&] {
            return std::all_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); });
        },
        waitLimit));
    settle();
    // Every window the application shows.
    int shown = 0;
    // Goes by what the bus lists, not by the `windows` list, so a window that is on screen without
    // being named there is checked as well.
    for (const AtSpiNode& top : at().children(root())) {
        if (!at().showing(top)) continue;
        ++shown;
        const QStringList unnamed = unnamedFocusStops(at(), top);
        EXPECT_TRUE(unnamed.isEmpty())
            << "places the focus reaches without a name in " << at().name(top).toStdString() << ":\n"
            << unnamed.join(QLatin1Char('\n')).toStdString();
    }
    // Keeps the test from passing on an empty or partial bus: with the five windows above, fewer
    // than five shown nodes fail it.
    EXPECT_GE(shown, int(windows.size()));
    HoldWindow::setAnimationsOverride(std::nullopt);
}

// The welcome page's brand (its logo and the wordmark beside it) is decoration: a reader walking
// the window meets no element without a role.
TEST_F(AssistiveTechnologyUnderX, TheWelcomePageHasNoElementWithoutARole) {
    // Left at its first step and with no earlier browser, as the welcome page comes before any
    // choice.
    OnboardingWindow onboarding(
        oneBrowser(), OnboardingWindow::RoleQueries{[] { return false; }, [] { return std::nullopt; }});
    ASSERT_EQ(onboarding.step(), OnboardingStep::welcome);
    onboarding.window()->show();
    ASSERT_TRUE(test::spinUntil([&] { return onboarding.window()->isVisible(); }, waitLimit));
    settle();
    std::optional<AtSpiNode> top;
    // A visible window may reach the bus a little later, so the search is repeated. The node is
    // known by the sentence on the welcome page, and only a node that is showing counts.
    ASSERT_TRUE(test::spinUntil(
        [&] {
            for (const AtSpiNode& child : at().children(root())) {
                if (at().showing(child) &&
                    !at().find(child,
                               [](const QString&, const QString& name) {
                                   return name == QLatin1String("Every link, checked before it opens");
                               })
                         .empty())
                    top = child;
            }
            return top.has_value();
        },
        waitLimit))
        << "onboarding is on the bus";
    QStringList without;
    // The walk starts at the window's own node and takes in hidden elements too. Those without a
    // role are gathered first, so that one failure names them all.
    for (const AtSpiNode& node : everyNode(at(), *top)) {
        const QString role = at().roleName(node);
        // AT-SPI reads an element without a role as "invalid role" (or "unknown").
        if (role.startsWith(QLatin1String("invalid")) || role == QLatin1String("unknown") || role.isEmpty())
            without << describe(at(), node);
    }
    EXPECT_TRUE(without.isEmpty()) << without.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace gw
