// Every window the application shows, walked whole over the accessibility bus the way a screen
// reader's review walks it, in each of its states: no element reads with the invalid role, no place
// the focus reaches is unnamed, no text reads as editable and read-only at once, and no window
// holds a frame of its own inside it. A minimised window keeps its name and leaves the screen, and
// every part that opens and closes says whether it is open as its state.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QSet>
#include <QTemporaryDir>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "online/flightcheck/Client.h"
#include "tests/support/FlightCheckTestSetup.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/flightcheck/FlightCheckReportSamples.h"
#include "tests/ui/main/AssistiveTechnologyFixture.h"
#include "tests/ui/menubar/MenubarTestSupport.h"
#include "tests/ui/review/CloudCheckHoldHost.h"
#include "ui/flightcheck/FlightCheckConsent.h"
#include "ui/flightcheck/FlightCheckWindow.h"
#include "ui/kit/AlertDialog.h"
#include "ui/kit/PillButton.h"
#include "ui/main/NoticesWindow.h"
#include "ui/menubar/MenuBarPanel.h"
#include "ui/review/CheckLinkPrompt.h"
#include "ui/review/HoldWindow.h"
#include "ui/setup/DefaultBrowserGuide.h"
#include "ui/setup/DefaultBrowserGuideViews.h"
#include "ui/setup/DirectDefaultChange.h"
#include "ui/setup/OnboardingWindow.h"
#include "ui/setup/ProblemReportView.h"
#include "ui/setup/ProblemReportWindow.h"
#include "ui/setup/Uninstaller.h"

namespace gw {
namespace {

using test::AtSpiDesktop;
using test::AtSpiNode;

using namespace test::atspi;

// The upper bound given to the waits on a window or on the bus; a wait ends as soon as its
// condition holds, so a large value slows failures and not passing runs.
constexpr int waitLimit = 10000;

// Handling one event often posts others, such as a layout and then a repaint, so a single pass
// would leave work behind. It waits for nothing outside the event queue; where a result takes
// time, use test::spinUntil with a condition.
void settle() {
    for (int turn = 0; turn < 10; ++turn) QApplication::processEvents();
}

HoldPresentation lookalikeHold() {
    HoldPresentation presentation;
    presentation.holdID = QUuid::createUuid();
    // The parse result is dereferenced unchecked, so the address must stay a valid one. Here
    // paypal.com is merely a prefix of subdomains: the host really ends in secure-login.example,
    // which is what the lookalike signal is about.
    presentation.dissected = DissectedURL::dissect(
        *WebURL::parse("https://paypal.com.secure-login.example/verify"), ThreatLists::empty().psl());
    presentation.signals = {{Signal::Kind::lookalikeBrand, "This looks like paypal.com.", std::nullopt}};
    return presentation;
}

// Says a server is available but drops what it is given: the completion of sendProblemReport is
// not called, so a test that sends a report through this host must not wait for an answer.
struct SilentReportHost final : ProblemReportHost {
    bool problemReportServerAvailable() const override { return true; }
    void copyReportDiagnostics() override {}
    void sendProblemReport(const std::string&, const std::string&, const ProblemReport&, Completion) override {}
    void problemReportWindowDidClose() override {}
};

ProblemReport sampleReport() { return ProblemReport({{"app", "1.0 (3)"}}, ""); }

// isDefaultNow and makeDefault answer false throughout, so the guide is never told that the change
// has happened and stays at its asking stage. The parameter alone picks between the route through
// the settings and the one made here; a case that needs another answer replaces that callback on
// the returned copy.
DefaultBrowserGuideInterface::Callbacks guideCallbacks(bool canOpenSettings) {
    DefaultBrowserGuideInterface::Callbacks callbacks;
    callbacks.onOpenSettings = [] { return true; };
    callbacks.isDefaultNow = [] { return false; };
    callbacks.onClose = [] {};
    // Captured by value, as the callbacks outlive this call and its parameter.
    callbacks.canOpenSettings = [canOpenSettings] { return canOpenSettings; };
    callbacks.makeDefault = [] { return false; };
    callbacks.desktopID = "app.glintwatch.Glintwatch.desktop";
    return callbacks;
}

// One made-up browser keeps the steps independent of what the computer running the test has
// installed.
OnboardingWindow::Callbacks oneBrowser() {
    OnboardingWindow::Callbacks callbacks;
    callbacks.onNetworkDisclosureAccepted = [] { return true; };
    callbacks.browsersProvider = [] {
        return std::vector<Interception::Browser>{
            {"fake-browser", "Fake Browser", "/usr/share/applications/fake-browser.desktop"}};
    };
    return callbacks;
}

// The Flight Check window's client against real peers of the site and the scanner.
struct FlightCheckParts {
    // The peers are declared before the client, so they are built first and destroyed last: the
    // client's sessions have their other end for as long as the client lives.
    test::SitePeer site;
    test::ScannerPeer scanner;
    std::unique_ptr<FlightCheckClient> client;
    FlightCheckParts() {
        using namespace std::chrono_literals;
        // The site's offer has to name this scanner's origin and its signing key, both known only
        // once the scanner peer exists, and it is set before the client that reads from the site
        // is made.
        site.setFlightCheckOffer(test::matchingOffer(scanner.origin(), scanner.reportSigningKeyID()));
        client = std::make_unique<FlightCheckClient>(test::usableFlightCheckConfiguration(site, scanner),
                                                     site.clientSession(3s, 5s), scanner.clientSession(3s, 5s),
                                                     [] { return true; });
    }
};

// What a reader walking one window met that it should not have.
struct Findings {
    QStringList invalid;         // elements of the invalid role
    QStringList unnamedStops;    // places the focus reaches without a name
    QStringList editableAndReadOnly;
    QStringList innerFrames;     // frames or dialogs inside a window
    // Appends without removing duplicates; lines from different windows stay apart because the
    // test puts the case's name before each line first.
    void merge(const Findings& other) {
        invalid << other.invalid;
        unnamedStops << other.unnamedStops;
        editableAndReadOnly << other.editableAndReadOnly;
        innerFrames << other.innerFrames;
    }
};

// The top-level element named `title` that is on screen (a window closed before may still be
// listed, hidden, under the same name).
std::optional<AtSpiNode> shownTop(AtSpiDesktop& at, const AtSpiNode& root, const QString& title) {
    std::optional<AtSpiNode> found;
    // The list of top-level elements is fetched again on each try, since a window may reach the
    // bus some time after Qt calls it visible. The name must match exactly and the first match on
    // screen wins; if none appears within the limit, the result is empty and the caller has to
    // check it.
    test::spinUntil(
        [&] {
            for (const AtSpiNode& top : at.children(root)) {
                if (at.name(top) == title && at.showing(top)) {
                    found = top;
                    return true;
                }
            }
            return false;
        },
        waitLimit);
    return found;
}

// Collects what one window case shows over several walks. A case calls walk after each change it
// makes; walk finds the window on the bus and visit goes down through its elements, adding to
// findings_. Both findings_ and told_ last as long as the reader, so a later walk adds only what
// earlier ones had not reported, and each case needs a reader of its own.
class Reader {
public:
    explicit Reader(AtSpiDesktop& at, const AtSpiNode& root) : at_(at), root_(root) {}

    // Walks the window, every element of it (shown or not), in the state `state` names.
    void walk(const QString& state, QWidget* window) {
        // A failed assertion here leaves walk alone, not the case that called it: the case goes on
        // to its next state, and this state is not counted.
        ASSERT_TRUE(test::spinUntil([&] { return window->isVisible(); }, waitLimit)) << state.toStdString();
        settle();
        // An accessible name set on the widget replaces the title as the name on the bus, so it
        // has to be preferred here or the search would look for a name nobody announces.
        const QString title = window->accessibleName().isEmpty() ? window->windowTitle() : window->accessibleName();
        const std::optional<AtSpiNode> top = shownTop(at_, root_, title);
        ASSERT_TRUE(top) << state.toStdString() << ": the window \"" << title.toStdString() << "\" is on the bus";
        // Starts at depth 0 with no parent role, which is what exempts the window itself from the
        // check for inner frames.
        visit(state, *top, QString(), 0);
        // Reached only when the window was found and visited, so the test can tell a case that
        // read something from one that read nothing.
        ++states_;
    }

    const Findings& findings() const { return findings_; }
    AtSpiDesktop& at() { return at_; }
    const AtSpiNode& root() const { return root_; }
    int states() const { return states_; }

private:
    // Each element is told once per finding, in the first state it was found in.
    void visit(const QString& where, const AtSpiNode& node, const QString& parentRole, int depth) {
        // The depth limit ends the walk even if the tree were to lead back into itself. Elements
        // at depth 40 are still read; those below are not.
        if (!node.valid() || depth > 40) return;
        const QString role = at_.roleName(node);
        const QString name = at_.name(node);
        const quint64 states = at_.states(node);
        // All five values go in with one call to arg, so a percent sign in an element's name is
        // not taken for a placeholder. A line reads like: held: push button "" in a filler (path).
        const QString said = QStringLiteral("%1: %2 \"%3\" in a %4 (%5)").arg(where, role, name, parentRole, node.path);
        const auto tell = [&](QStringList& list, const char* kind) {
            // The kind is part of the key, so one element can be listed under two different
            // findings but only once under each, however many states it is met in.
            const QString key = QString::fromLatin1(kind) + node.path;
            if (told_.contains(key)) return;
            told_.insert(key);
            list << said;
        };
        // Matches the beginning of the role's name, so longer names that start with this word
        // count too.
        if (role.startsWith(QLatin1String("invalid"))) tell(findings_.invalid, "invalid");
        // A place on screen the focus reaches (an item of a list or table is reached inside its
        // view) is named by its own name or by the label it is labelled by.
        const bool item = role.endsWith(QLatin1String("item")) || role == QLatin1String("table cell");
        // The walk also meets hidden elements, and those cannot take the focus now, so both states
        // are required. A name of spaces alone counts as no name. The labels come last in the
        // condition, so the bus is asked for them only when the element has no name of its own.
        if (AtSpiDesktop::has(states, focusableState) && AtSpiDesktop::has(states, showingState) && !item &&
            name.trimmed().isEmpty() && at_.labelledBy(node).join(QString()).trimmed().isEmpty())
            tell(findings_.unnamedStops, "unnamed");
        if (AtSpiDesktop::has(states, editableState) && AtSpiDesktop::has(states, readOnlyState))
            tell(findings_.editableAndReadOnly, "editable");
        if (depth > 0 &&
            (role == QLatin1String("frame") || role == QLatin1String("dialog") || role == QLatin1String("window")))
            tell(findings_.innerFrames, "frame");
        // Goes on below an element even when it was itself reported, so one bad parent does not
        // hide its children; the role is passed down to say where a child was found.
        for (const AtSpiNode& child : at_.children(node)) visit(where, child, role, depth + 1);
    }

    // Held by reference, so the desktop must outlive the reader; the fixture's desktop lasts for
    // the whole program.
    AtSpiDesktop& at_;
    AtSpiNode root_;
    Findings findings_;
    QSet<QString> told_;
    int states_ = 0;
};

// One window of the application, opened and walked in each of its states.
struct WindowCase {
    const char* name;
    std::function<void(Reader&)> open;
};

// Each case builds its hosts and windows inside its own function, so they are gone when it returns
// and the next case starts without them. Within a case, a host, client or folder is declared
// before the window that uses it, because locals are destroyed in reverse order. An assertion that
// fails in a case ends that case and not the test.
const std::vector<WindowCase>& windowCases() {
    static const std::vector<WindowCase> cases = {
        {"the hold window, its details open and a Cloud Check answered",
         [](Reader& reader) {
             test::CloudCheckHoldHost host;
             HoldWindow hold;
             hold.presentHold(&host, lookalikeHold());
             hold.bringToFront();
             // Three walks of one window by the same reader: the second and third report only
             // elements not already told under the same finding, for instance those that appear
             // with the details or the answer.
             reader.walk(QStringLiteral("held"), hold.window());
             hold.disclosureButton()->click();
             reader.walk(QStringLiteral("more details"), hold.window());
             hold.cloudButton()->click();
             // The click only starts the check; its answer comes later, and walking before it
             // arrives would read the window without the result.
             ASSERT_TRUE(test::spinUntil([&] { return hold.cloudResult().has_value(); }, waitLimit));
             reader.walk(QStringLiteral("Cloud Check result"), hold.window());
         }},
        {"the main window on every section",
         [](Reader& reader) {
             test::AllSectionsHost host;
             auto main = host.makeWindow();
             main->show();
             main->window()->resize(1180, 760);
             // A section's pane stays once made: the last walk meets every section's, on screen
             // or not.
             for (const MainSection section : allMainSections) {
                 // Selecting a section and letting events run gives its pane the time to be made
                 // and laid out before the next is chosen.
                 main->select(section);
                 settle();
             }
             reader.walk(QStringLiteral("every section"), main->window());

         }},
        {"onboarding at every step",
         [](Reader& reader) {
             // The two role queries are fixed, so the steps do not depend on which browser is the
             // default on this computer.
             OnboardingWindow onboarding(oneBrowser(), OnboardingWindow::RoleQueries{[] { return false; },
                                                                                    [] { return std::nullopt; }});
             onboarding.window()->show();
             // The loop normally ends at the ready step; the count of eight keeps a step that does
             // not move on from holding the test for ever.
             for (int turn = 0; turn < 8; ++turn) {
                 settle();
                 // The steps share the window's parts: read at the first and where the list of
                 // what is sent shows, every part has been met.
                 if (onboarding.step() == OnboardingStep::welcome || onboarding.step() == OnboardingStep::consent ||
                     onboarding.step() == OnboardingStep::ready)
                     reader.walk(QString::fromLatin1(OnboardingSteps::name(onboarding.step())), onboarding.window());
                 if (onboarding.step() == OnboardingStep::ready) break;
                 // This step asks for the default-browser role, and skipping the ask moves past it
                 // without touching the computer's setting; the other steps go on by advance.
                 if (onboarding.step() == OnboardingStep::defaultBrowser) {
                     onboarding.skipRoleAsk();
                 } else {
                     onboarding.advance();
                 }
             }
         }},
        {"the default-browser guide, through the settings and made here",
         [](Reader& reader) {
             DefaultBrowserGuide throughSettings(guideCallbacks(true), std::chrono::hours(1));
             throughSettings.show();
             reader.walk(QStringLiteral("through the settings"), throughSettings.window());
             // Hidden before the next guide opens, so that shownTop, which passes over elements
             // not on screen, cannot take this window for the next one should their titles be
             // equal.
             throughSettings.window()->hide();
             DefaultBrowserGuide madeHere(guideCallbacks(false), std::chrono::hours(1));
             madeHere.show();
             reader.walk(QStringLiteral("made here"), madeHere.window());
             madeHere.window()->hide();
             // Offered while the guide is open, after the settings could not be opened.
             DefaultBrowserGuideInterface::Callbacks unopened = guideCallbacks(true);
             // Settings that count as available but fail to open: canOpenSettings still answers
             // true, so the guide begins with the settings route, and pressing its main button is
             // what brings up the direct one.
             unopened.onOpenSettings = [] { return false; };
             DefaultBrowserGuide afterSettings(unopened, std::chrono::hours(1));
             afterSettings.show();
             afterSettings.primaryButton()->click();
             ASSERT_TRUE(test::spinUntil([&] { return afterSettings.directRoute()->isVisible(); }, waitLimit));
             reader.walk(QStringLiteral("offered after the settings"), afterSettings.window());
         }},
        {"the Flight Check window with a report, and its consent",
         [](Reader& reader) {
             FlightCheckParts parts;
             FlightCheckWindow flight(*parts.client, {});
             flight.show();
             reader.walk(QStringLiteral("before a check"), flight.window());
             const FlightCheck::Report sample = test::fullReport();
             // The finished report is put into the window directly, so this state needs no check
             // to run against the peers.
             flight.apply(test::progressOf(sample));
             reader.walk(QStringLiteral("a report"), flight.window());
             FlightCheck::Availability availability = test::availableScanner();
             // The consent is built from this availability, so the time of keeping is fixed here:
             // 3600 seconds, one hour.
             availability.retentionSeconds = 3600;
             const std::optional<Alert> consent = FlightCheckConsent::alert("https://example.com/login", availability);
             // There may be no alert to show, so it is checked before the dialog dereferences it.
             ASSERT_TRUE(consent);
             AlertDialog dialog(*consent);
             dialog.show();
             reader.walk(QStringLiteral("its consent"), &dialog);
         }},
        {"the uninstaller's offer of the command",
         [](Reader& reader) {
             AlertDialog dialog(Uninstaller::settingsNotOpenedAlert("app.glintwatch.Glintwatch.desktop"));
             dialog.show();
             reader.walk(QStringLiteral("the command"), &dialog);
             // The command reads as a text that cannot be changed.
             const QString command = DirectDefaultChange::terminalCommand("app.glintwatch.Glintwatch.desktop");
             // Looked up again because walk does not hand out the element it found.
             const std::optional<AtSpiNode> top = shownTop(reader.at(), reader.root(), dialog.accessibleName());
             ASSERT_TRUE(top);
             // Searches by role and by the whole command as the name; exactly one match is
             // required, so the state checks below are certain to be about that line.
             const std::vector<AtSpiNode> fields = reader.at().find(
                 *top, [&](const QString& role, const QString& name) { return role == "text" && name == command; });
             ASSERT_EQ(fields.size(), 1u) << "the command's line";
             const quint64 states = reader.at().states(fields.front());
             EXPECT_TRUE(AtSpiDesktop::has(states, readOnlyState)) << states;
             EXPECT_FALSE(AtSpiDesktop::has(states, editableState)) << states;
             // The name alone is not enough: a reader goes through a field by its text, which is
             // asked for separately and must hold the same command.
             EXPECT_EQ(reader.at().text(fields.front()), std::optional<QString>(command)) << "read by its text";
         }},
        {"Report a Problem, closed and with what is included open",
         [](Reader& reader) {
             SilentReportHost host;
             ProblemReportWindow report(&host, sampleReport(), std::nullopt, std::nullopt);
             report.show();
             reader.walk(QStringLiteral("closed"), report.window());
             report.page()->disclosureButton()->click();
             // The click is followed by a wait for the page itself to say it is open, so that the
             // second walk meets the included parts.
             ASSERT_TRUE(test::spinUntil([&] { return report.page()->disclosed(); }, waitLimit));
             reader.walk(QStringLiteral("open"), report.window());
         }},
        {"the panel without a tray, Check a Link and the notices",
         [](Reader& reader) {
             test::RecordingPanelHost host{false};
             auto item = std::make_unique<test::RecordingStatusItem>();
             // Set before the item is moved into the panel; afterwards the local pointer is empty.
             item->button = false;
             MenuBarPanel panel(&host, std::move(item));
             PanelSnapshot snapshot;
             snapshot.state = AppState::checking;
             panel.apply(snapshot);
             panel.present(std::nullopt);
             // The view is a part inside the panel, so the top-level widget that holds it is what
             // the bus lists and what has to be walked.
             reader.walk(QStringLiteral("panel"), panel.panelView()->window());
             CheckLinkPrompt prompt(CheckLinkPrompt::Purpose::localCheck, [](const WebURL&) {}, [] {});
             prompt.show();
             reader.walk(QStringLiteral("Check a Link"), prompt.window());
             QTemporaryDir folder;
             ASSERT_TRUE(folder.isValid());
             const std::filesystem::path notices = std::filesystem::path(folder.path().toStdString()) / "notices.txt";
             // Written before the window is given the path. The folder removes itself when it goes
             // out of scope, which is after the window, declared later, has gone.
             test::writeFile(notices, "Third-party notices\n\nA library, under its licence.\n");
             NoticesWindow window(notices);
             window.present();
             reader.walk(QStringLiteral("notices"), &window);
         }},
    };
    return cases;
}

TEST_F(AssistiveTechnologyUnderX, NoObjectHasAnInvalidRole) {
    // This switch belongs to the class and not to one window, so it holds for every hold window in
    // the process until it is reset at the end of the test. Without animations, a walk does not
    // meet a window halfway through a change.
    HoldWindow::setAnimationsOverride(false);
    Findings all;
    for (const WindowCase& each : windowCases()) {
        SCOPED_TRACE(each.name);
        Reader reader(at(), root());
        each.open(reader);
        // A case that stopped before its first walk has no findings either; without this it would
        // look the same as a window with nothing wrong.
        EXPECT_GT(reader.states(), 0);
        // A copy, since the reader gives its findings as const and the lines are changed next.
        // Each gets the case's name in front, as in: the main window on every section / every
        // section: and then the element.
        Findings found = reader.findings();
        for (QStringList* list : {&found.invalid, &found.unnamedStops, &found.editableAndReadOnly, &found.innerFrames})
            for (QString& line : *list) line.prepend(QString::fromLatin1(each.name) + QStringLiteral(" / "));
        all.merge(found);
        // Runs the events left by the windows just destroyed before the next case opens its own.
        settle();
    }
    HoldWindow::setAnimationsOverride(std::nullopt);
    // The four lists are checked after all cases have run and without stopping at the first
    // failure, so one run shows everything found in every window.
    EXPECT_TRUE(all.invalid.isEmpty()) << "elements of the invalid role:\n"
                                       << all.invalid.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(all.unnamedStops.isEmpty()) << "places the focus reaches without a name:\n"
                                            << all.unnamedStops.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(all.editableAndReadOnly.isEmpty()) << "texts both editable and read-only:\n"
                                                   << all.editableAndReadOnly.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(all.innerFrames.isEmpty()) << "frames inside a window:\n"
                                           << all.innerFrames.join(QLatin1Char('\n')).toStdString();
}

// A window shown, then minimised, then shown again: what each test of the table opens.
struct MinimisedCase {
    // The function makes the window, calls the check it is given and then lets the window go, so
    // the widget pointer is valid during the check and must not be kept after it.
    const char* name;
    std::function<void(const std::function<void(QWidget*)>&)> open;
};

// A minimised window keeps its name (its title, as the title bar would say it) and is no longer
// on screen; shown again, it is.
TEST_F(AssistiveTechnologyUnderX, AMinimisedWindowKeepsItsNameAndLeavesTheScreen) {
    const std::vector<MinimisedCase> cases = {
        {"the main window",
         [](const auto& check) {
             test::AllSectionsHost host;
             auto main = host.makeWindow();
             main->show();
             check(main->window());
         }},
        {"the hold window",
         [](const auto& check) {
             HoldWindow hold;
             // Presented without a host: this case minimises and restores the window and presses
             // nothing in it.
             hold.presentHold(nullptr, lookalikeHold());
             hold.bringToFront();
             check(hold.window());
         }},
        {"onboarding",
         [](const auto& check) {
             OnboardingWindow onboarding(oneBrowser(), OnboardingWindow::RoleQueries{[] { return false; },
                                                                                    [] { return std::nullopt; }});
             onboarding.window()->show();
             check(onboarding.window());
         }},
        {"the Flight Check window",
         [](const auto& check) {
             FlightCheckParts parts;
             FlightCheckWindow flight(*parts.client, {});
             flight.show();
             check(flight.window());
         }},
        {"Report a Problem",
         [](const auto& check) {
             SilentReportHost host;
             ProblemReportWindow report(&host, sampleReport(), std::nullopt, std::nullopt);
             report.show();
             check(report.window());
         }},
    };
    for (const MinimisedCase& each : cases) {
        SCOPED_TRACE(each.name);
        each.open([&](QWidget* window) {
            // The assertions in this function return from it alone, so a window that fails does
            // not keep the remaining cases from running.
            ASSERT_TRUE(test::spinUntil([&] { return window->isVisible(); }, waitLimit));
            const QString title = window->windowTitle();
            // This element is kept and asked again after each change, so the test follows the same
            // object and not another that happens to have the same name.
            const std::optional<AtSpiNode> shown = shownTop(at(), root(), title);
            ASSERT_TRUE(shown) << "shown, by its title \"" << title.toStdString() << "\"";

            window->showMinimized();
            ASSERT_TRUE(test::spinUntil([&] { return window->isMinimized(); }, waitLimit));
            // Qt reporting the window as minimised does not mean its events have all been handled;
            // they are run before the states are read from the bus.
            settle();
            EXPECT_EQ(at().name(*shown), title) << "minimised, it keeps its name";
            const quint64 states = at().states(*shown);
            EXPECT_FALSE(AtSpiDesktop::has(states, showingState)) << "minimised, it is not on screen";
            EXPECT_FALSE(AtSpiDesktop::has(states, visibleState)) << "minimised, it is not visible";

            // Polled, unlike the states above, because the window returns to the screen in its own
            // time. The name is then read once more to show that the round trip left it alone.
            window->showNormal();
            EXPECT_TRUE(test::spinUntil([&] { return at().showing(*shown); }, waitLimit)) << "shown again";
            EXPECT_EQ(at().name(*shown), title);
        });
    }
}

// A part of a window that opens and closes says so as its state, as expandable and expanded or
// collapsed, not in words of its description; pressed through its action, the state follows.
TEST_F(AssistiveTechnologyUnderX, EveryDisclosureSaysWhetherItIsOpenAsItsState) {
    // As above, the switch is shared by the whole process. The assertions below sit in a function
    // of their own, so failing ones still let the test reach the line that resets it.
    HoldWindow::setAnimationsOverride(false);
    struct Disclosure {
        const char* name;
        std::function<void(const std::function<void(QWidget* window, QAbstractButton* button)>&)> open;
    };
    const std::vector<Disclosure> cases = {
        {"the hold window's More details",
         [](const auto& check) {
             HoldWindow hold;
             hold.presentHold(nullptr, lookalikeHold());
             hold.bringToFront();
             check(hold.window(), hold.disclosureButton());
         }},
        {"Report a Problem's See what's included",
         [](const auto& check) {
             SilentReportHost host;
             ProblemReportWindow report(&host, sampleReport(), std::nullopt, std::nullopt);
             report.show();
             check(report.window(), report.page()->disclosureButton());
         }},
    };
    for (const Disclosure& each : cases) {
        SCOPED_TRACE(each.name);
        each.open([&](QWidget* window, QAbstractButton* button) {
            ASSERT_NE(button, nullptr);
            ASSERT_TRUE(test::spinUntil([&] { return window->isVisible(); }, waitLimit));
            settle();
            // Read before the press and used for the search afterwards too, so the button has to
            // keep its label when it opens; a label that changed with the state would not be found
            // again.
            const QString name = button->text().trimmed();
            const std::optional<AtSpiNode> top = shownTop(at(), root(), window->windowTitle());
            ASSERT_TRUE(top);
            // The button is found afresh each time: a window may make it again as it opens.
            const auto disclosure = [&]() -> std::optional<AtSpiNode> {
                const std::vector<AtSpiNode> found = at().find(*top, [&](const QString& role, const QString& n) {
                    return role == QLatin1String("push button") && n == name;
                });
                // None or more than one match counts as not found. While the window remakes its
                // parts this can be so for a moment, and the wait after the press then tries
                // again.
                if (found.size() != 1) return std::nullopt;
                return found.front();
            };
            std::optional<AtSpiNode> node = disclosure();
            ASSERT_TRUE(node) << "one button named \"" << name.toStdString() << "\"";
            quint64 states = at().states(*node);
            // A closed part must be both expandable and collapsed: the first says that it can open
            // at all, the second how it stands now. Expanded at the same time would contradict it.
            EXPECT_TRUE(AtSpiDesktop::has(states, expandableState));
            EXPECT_TRUE(AtSpiDesktop::has(states, collapsedState));
            EXPECT_FALSE(AtSpiDesktop::has(states, expandedState));
            // The first letter is left out so that the word matches with a capital or without. An
            // element with no description yields an empty text, which passes.
            EXPECT_FALSE(at().property(*node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Description"))
                             .value_or(QVariant())
                             .toString()
                             .contains(QStringLiteral("ollapsed")))
                << "the state is not told in words";

            // Goes through the action offered on the bus, as a screen reader would, and not
            // through the widget's click, so it also shows that the button can be pressed from
            // outside.
            ASSERT_TRUE(at().doAction(*node, QStringLiteral("Press")));
            EXPECT_TRUE(test::spinUntil(
                [&] {
                    // Assigned to the outer variable, so the checks after the wait use the element
                    // as it is after the change. It can be empty if the wait runs out, which is
                    // why it is asserted before being dereferenced.
                    node = disclosure();
                    return node && AtSpiDesktop::has(at().states(*node), expandedState);
                },
                waitLimit))
                << "pressed, it is expanded";
            ASSERT_TRUE(node);
            // Read afresh, as the earlier value is from before the press. The part must still be
            // expandable, and no longer collapsed, for the two states to exclude each other.
            states = at().states(*node);
            EXPECT_TRUE(AtSpiDesktop::has(states, expandableState));
            EXPECT_FALSE(AtSpiDesktop::has(states, collapsedState));
        });
    }
    HoldWindow::setAnimationsOverride(std::nullopt);
}

}  // namespace
}  // namespace gw
