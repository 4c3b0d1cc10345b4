// The default-browser role, the hand-off and the handback over real GIO: every scenario runs in
// its own process with a private XDG tree whose browsers record the arguments they are given.
#include "platform/Interception.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QTimer>

#include <cctype>
#include <map>
#include <memory>

#include "BuildConfig.h"
#include "engine/WebURL.h"
#include "tests/platform/DesktopSandbox.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using desktoptest::DesktopSandbox;
using desktoptest::inFreshProcess;
using desktoptest::logged;
using desktoptest::waitUntil;

// The application ID without a suffix, the form in which browser IDs are given to and returned by
// Interception. ownEntry adds the suffix used in mimeapps.list and is built from this constant, so
// it has to come second.
const std::string own = build::appID;
const std::string ownEntry = own + ".desktop";

// Opens the link and waits for the answer; `synchronous` tells whether it came before open()
// returned.
struct HandOff {
    // Empty until the callback has run, which is how the wait in handOff knows that the answer is
    // there.
    std::optional<bool> answer;
    // Has to end at 1, as a hand-off must be answered once and not again later.
    int calls = 0;
    bool synchronous = false;
};

HandOff handOff(std::string_view link, const std::optional<std::string>& target) {
    // Shared with the callback, so an answer that comes after the wait has given up still writes
    // to live memory.
    auto result = std::make_shared<HandOff>();
    Interception::open(link, target, [result](bool opened) {
        ++result->calls;
        result->answer = opened;
    });
    // Read before the event loop turns again, so a value found here was set from within open().
    result->synchronous = result->answer.has_value();
    EXPECT_TRUE(waitUntil([&] { return result->answer.has_value(); }));
    // Any late second answer would show up here.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return *result;
}

TEST(InterceptionLoop, QtMainLoopRunsTheGLibMainContext) {
    DesktopSandbox sandbox;
    inFreshProcess(sandbox, [] {
        ASSERT_NE(QAbstractEventDispatcher::instance(), nullptr);
        EXPECT_TRUE(QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib"));
        bool ran = false;
        // Adds a source to GLib's default main context. It runs only if waiting in Qt's loop also
        // turns that context, which GIO's asynchronous replies depend on.
        g_idle_add_once([](gpointer flag) { *static_cast<bool*>(flag) = true; }, &ran);
        EXPECT_TRUE(waitUntil([&] { return ran; }, 5s));
    });
}

// The entries set as http and https defaults, with the answers expected from the role queries.
struct RoleCase {
    std::string http, https;
    bool isDefault;
    // ID of the browser expected as the previous default; empty when Glintwatch holds both roles.
    std::optional<std::string> previous;
};

TEST(InterceptionRole, HeldOnlyWhenBothSchemesNameGlintwatch) {
    // The http entry names the previous browser unless it is Glintwatch, in which case the https
    // entry does. With chromium for http and firefox for https the answer is chromium; with
    // Glintwatch for http it is firefox. Holding just one of the two roles does not make
    // Glintwatch the default.
    const std::vector<RoleCase> cases = {
        {ownEntry, ownEntry, true, std::nullopt},
        {ownEntry, "firefox.desktop", false, "firefox"},
        {"firefox.desktop", ownEntry, false, "firefox"},
        {"chromium.desktop", "firefox.desktop", false, "chromium"},
    };
    for (const RoleCase& c : cases) {
        SCOPED_TRACE(c.http + " / " + c.https);
        // A new tree and process for each case, because GIO could otherwise go on using what it
        // read for the case before.
        DesktopSandbox sandbox;
        sandbox.addBrowser(own, "Glintwatch", "%U");
        sandbox.addBrowser("firefox", "Firefox Web Browser", "%u", "Name[de]=Feuerfuchs\n");
        sandbox.addBrowser("chromium", "Chromium");
        sandbox.setDefaults({{"http", c.http}, {"https", c.https}});
        inFreshProcess(sandbox, [&] {
            // With German preferred, a lookup of the localised name would give Feuerfuchs, which
            // is what makes the name check below meaningful.
            setenv("LANGUAGE", "de", 1);
            EXPECT_EQ(Interception::isDefaultBrowser(), c.isDefault);
            const auto previous = Interception::previousDefaultBrowser();
            // Only the ID is compared, and an absent browser becomes an absent ID.
            EXPECT_EQ(previous ? std::optional<std::string>(previous->bundleID) : std::nullopt, c.previous);
            if (previous && previous->bundleID == "firefox") {
                // Named from the entry's untranslated name here.
                EXPECT_EQ(previous->name, "Firefox Web Browser");
                // The url field holds the path of the desktop entry, not a web address.
                EXPECT_EQ(previous->url, sandbox.root / "data/applications/firefox.desktop");
            }
        });
    }
}

// Made the default at the user's click (a desktop without a settings app): both roles are written
// to the user's mimeapps.list and read back before it counts as done; nothing else changes.
TEST(InterceptionRole, MakingGlintwatchTheDefaultWritesBothRolesAndReadsThemBack) {
    struct Case {
        const char* name;
        // Whether Glintwatch's desktop entry is installed. Without it there is nothing that GIO
        // could be told to use.
        bool ownEntry;
        // False puts a folder where the user's mimeapps.list belongs.
        bool listWritable;
        bool made;
        const char* logLine;  // the start of the last log line
    };
    const Case cases[] = {
        {"made", true, true, true, "default-browser: Glintwatch made the default at the user's request"},
        {"no own entry", false, true, false, "default-browser: Glintwatch's desktop entry was not found"},
        {"list cannot be written", true, false, false, "default-browser: making Glintwatch the http handler failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopSandbox sandbox;
        if (c.ownEntry) sandbox.addBrowser(own, "Glintwatch", "%U");
        sandbox.addBrowser("chromium", "Chromium");
        // Chromium is the default through the system-wide list. The user's own list does not exist
        // yet, so what it holds later was written by makeDefaultBrowser.
        sandbox.setDefaults({{"http", "chromium.desktop"}, {"https", "chromium.desktop"}}, "sysconfig");
        // A folder of that name makes the write fail even for root, whom file permissions would
        // not stop.
        if (!c.listWritable) std::filesystem::create_directories(sandbox.root / "config/mimeapps.list");
        inFreshProcess(sandbox, [&] {
            ASSERT_FALSE(Interception::isDefaultBrowser());
            EXPECT_EQ(Interception::makeDefaultBrowser(), c.made);
            // Asks again instead of believing the return value: after a failure the role must not
            // have moved.
            EXPECT_EQ(Interception::isDefaultBrowser(), c.made);
            ASSERT_FALSE(desktoptest::logMessages().empty());
            // rfind with position 0 is a starts-with test, as only the beginning of the line is
            // fixed.
            EXPECT_EQ(desktoptest::logMessages().back().rfind(c.logLine, 0), 0u) << desktoptest::logMessages().back();
            if (c.made) {
                const std::string list = desktoptest::readFile(sandbox.root / "config/mimeapps.list");
                EXPECT_NE(list.find("x-scheme-handler/http=" + ownEntry), std::string::npos) << list;
                EXPECT_NE(list.find("x-scheme-handler/https=" + ownEntry), std::string::npos) << list;
                EXPECT_EQ(list.find("text/html"), std::string::npos) << "only the web link roles: " << list;
            } else {
                // A failed attempt leaves the system-wide default in force.
                EXPECT_EQ(Interception::previousDefaultBrowser()->bundleID, "chromium");
            }
        });
    }
}

TEST(InterceptionRole, OwnEntryInASystemFolderCountsByDesktopID) {
    DesktopSandbox sandbox;
    sandbox.addBrowser(own, "Glintwatch", "%U");
    // The same desktop ID in a system folder is shadowed by the user's entry; either is Glintwatch.
    sandbox.addEntry(own, "Name=Glintwatch\nExec=/bin/true %U\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n",
                     "sys");
    sandbox.setDefaults({{"http", ownEntry}, {"https", ownEntry}}, "sysconfig");
    inFreshProcess(sandbox, [] {
        // The match is made by desktop ID, so it does not matter which folder the entry came from.
        EXPECT_TRUE(Interception::isDefaultBrowser());
        // With Glintwatch in both roles there is no other browser to name.
        EXPECT_EQ(Interception::previousDefaultBrowser(), std::nullopt);
    });
}

TEST(InterceptionBrowsers, OtherBrowsersSortedByNameWithoutGlintwatchOrUnsuitableEntries) {
    DesktopSandbox sandbox;
    sandbox.addBrowser(own, "Glintwatch", "%U");
    sandbox.addBrowser("beta", "beta");
    // Sorted under its German name Feuerfuchs, so it comes before noname although its ID starts
    // with z.
    sandbox.addBrowser("zulu", "Zulu", "%u", "Name[de]=Feuerfuchs\n");
    sandbox.addBrowser("alpha", "Alpha", "%U");
    // An empty name writes no Name line at all; the list then shows the desktop ID in its place.
    sandbox.addBrowser("noname", "");
    // The field code %f stands for a local file, so this entry cannot be given a link even though
    // it claims the web schemes.
    sandbox.addBrowser("filesonly", "Files Only", "%f");
    // Makes the command exist, so that opener is not left out merely because its program is
    // missing.
    sandbox.addProgram("xdg-open");
    sandbox.addEntry("opener", "Name=Opener\nExec=xdg-open %u\nMimeType=x-scheme-handler/https;\n");
    // A suitable command with %u, but the entry handles mailto and neither web scheme.
    sandbox.addEntry("mailer", "Name=Mailer\nExec=" + sandbox.recorderCommand("mailer") +
                                   " %u\nMimeType=x-scheme-handler/mailto;\n");
    inFreshProcess(sandbox, [&] {
        setenv("LANGUAGE", "de", 1);
        std::vector<std::pair<std::string, std::string>> listed;
        for (const auto& browser : Interception::installedBrowsers()) listed.emplace_back(browser.bundleID, browser.name);
        // Upper and lower case do not affect the order: comparing bytes would put Feuerfuchs
        // before beta.
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"alpha", "Alpha"}, {"beta", "beta"}, {"zulu", "Feuerfuchs"}, {"noname", "noname"}};
        EXPECT_EQ(listed, expected);
        const auto browsers = Interception::installedBrowsers();
        ASSERT_FALSE(browsers.empty());
        EXPECT_EQ(browsers.front().url, sandbox.root / "data/applications/alpha.desktop");
    });
}

TEST(InterceptionHandOff, DeliversTheExactLinkAsOneArgument) {
    DesktopSandbox sandbox;
    sandbox.addBrowser("firefox", "Firefox");
    inFreshProcess(sandbox, [&] {
        // Plays the token with which Glintwatch itself was started. It must not be handed on, so
        // the records of the links below are expected to hold an empty token.
        setenv("XDG_ACTIVATION_TOKEN", "stale-token-of-our-own-start", 1);
        // The links contain quotes, backticks, command substitutions, semicolons and ampersands,
        // which a shell would act on, and raw spaces, at which a command line would be split.
        const std::vector<std::string> links = {
            "https://example.com/",
            "https://example.com/search?q=two%20words&x=%22quoted%22&y='single';z=$(touch%20/tmp/gw-pwned)&w=`id`",
            "http://user@example.org:8080/a;b/c?$(reboot)=1&&;#frag'\"",
            "https://example.com/?q=\"raw quotes\"",
            "https://EXAMPLE.com/%E2%82%AC?a=b|c&d=*",
        };
        for (const std::string& link : links) {
            SCOPED_TRACE(link);
            const auto web = WebURL::parse(link);
            if (!web) {
                // Links the parser refuses never reach a browser (covered below).
                continue;
            }
            // The record is named after the browser, so the one left by the previous link would
            // otherwise be taken for this one.
            sandbox.clearRecords();
            const HandOff result = handOff(link, std::string("firefox"));
            EXPECT_EQ(result.answer, std::optional<bool>(true));
            EXPECT_EQ(result.calls, 1);
            // The result of a start comes through the event loop, unlike a refusal, which is
            // answered inside open().
            EXPECT_FALSE(result.synchronous);
            const auto args = sandbox.arguments("firefox");
            ASSERT_TRUE(args.has_value());
            // More than one argument would mean that the link was split on its way.
            ASSERT_EQ(args->size(), 1u);
            // What must arrive is the parsed form of the link; whether it equals the clicked text
            // is a separate check below.
            EXPECT_EQ(args->front(), web->url);
            // A link made only of characters RFC 3986 allows arrives byte for byte as clicked.
            if (link.find_first_of("\" `|") == std::string::npos) {
                EXPECT_EQ(args->front(), link);
            }
            EXPECT_EQ(sandbox.token("firefox"), "");
        }
        // The second link would create this file if a shell ever ran its command substitution.
        EXPECT_FALSE(std::filesystem::exists("/tmp/gw-pwned"));

        // The activation token of the event being delivered goes to the browser.
        OpenURLsEvent event;
        event.activationToken = "token-42";
        {
            // The event counts as being delivered while this object is in scope, and the hand-off
            // takes its token from there.
            Interception::DeliveringEvent delivering(event);
            sandbox.clearRecords();
            EXPECT_EQ(handOff("https://example.com/", std::string("firefox")).answer, std::optional<bool>(true));
            ASSERT_TRUE(sandbox.arguments("firefox").has_value());
            EXPECT_EQ(sandbox.token("firefox"), "token-42");
        }
    });
}

TEST(InterceptionHandOff, RefusesUnsuitableTargetsWithoutTryingAnother) {
    DesktopSandbox sandbox;
    sandbox.addBrowser(own, "Glintwatch", "%U");
    sandbox.addBrowser("firefox-esr", "Firefox ESR");  // the first fallback: must never be tried
    sandbox.addBrowser("filesonly", "Files Only", "%f");
    // The openers exist and record their runs, so a start that should not happen would leave a
    // trace.
    sandbox.addProgram("xdg-open");
    sandbox.addProgram("x-www-browser");
    sandbox.addEntry("opener", "Name=Opener\nExec=xdg-open %u\n");
    // The opener stands behind env and an assignment, so looking at the first word of the command
    // is not enough to find it.
    sandbox.addEntry("envopener", "Name=Env Opener\nExec=env A=1 x-www-browser %u\n");
    // The ID of the entry built from this looks harmless, but its command is the running program
    // itself, so a link sent there would come straight back.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    sandbox.addEntry("selfcopy", "Name=Looks Fine\nExec=" + self + " %u\n");
    inFreshProcess(sandbox, [&] {
        // The c_str() calls give the list a single element type. The path-like ID must be refused
        // as it stands, although firefox-esr itself is installed.
        for (const std::string target : {"not-installed", own.c_str(), "opener", "envopener", "selfcopy", "filesonly",
                                         "../firefox-esr", ""}) {
            SCOPED_TRACE(target);
            const HandOff result = handOff("https://example.com/", target);
            EXPECT_EQ(result.answer, std::optional<bool>(false));
            // Nothing is launched for a refused target, so the answer comes before open() returns.
            EXPECT_TRUE(result.synchronous);
            EXPECT_EQ(result.calls, 1);
            EXPECT_EQ(desktoptest::logMessages().back(), "hand-off: configured target browser is unavailable");
        }
        // Gives a launch made by mistake 200 ms to show up before the records are looked at.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        for (const char* program : {"firefox-esr", "filesonly", "xdg-open", "x-www-browser", own.c_str()}) {
            EXPECT_FALSE(sandbox.ran(program)) << program;
        }
    });
}

TEST(InterceptionHandOff, WithoutTargetTheFirstInstalledFallbackBrowserOpensTheLink) {
    DesktopSandbox sandbox;
    // Glintwatch holds the role, and no browser before it is known: the well-known list decides.
    sandbox.addBrowser(own, "Glintwatch", "%U");
    // With Glintwatch in both roles the desktop's default cannot serve as the fallback, since the
    // link would return here.
    sandbox.setDefaults({{"http", ownEntry}, {"https", ownEntry}});
    sandbox.addBrowser("chromium", "Chromium");
    sandbox.addBrowser("firefox", "Firefox");
    sandbox.addEntry("firefox-esr", "Name=Broken\nExec=xdg-open %u\n");  // unsuitable: skipped
    sandbox.addProgram("xdg-open");
    inFreshProcess(sandbox, [&] {
        const HandOff result = handOff("https://example.com/a?b=c", std::nullopt);
        EXPECT_EQ(result.answer, std::optional<bool>(true));
        const auto args = sandbox.arguments("firefox");
        ASSERT_TRUE(args.has_value());
        EXPECT_EQ(*args, std::vector<std::string>{"https://example.com/a?b=c"});
        // Chromium is installed and suitable too, but firefox comes before it in the fallback
        // list.
        EXPECT_FALSE(sandbox.ran("chromium"));
        EXPECT_FALSE(sandbox.ran("xdg-open"));
    });
}

TEST(InterceptionHandOff, RefusedLinksAndNoBrowserAtAll) {
    DesktopSandbox sandbox;
    sandbox.addBrowser("alpha", "Alpha");  // not on the fallback list
    inFreshProcess(sandbox, [&] {
        // The long link has 20 + 16365 = 16385 bytes, one more than 16384. Two others have a
        // scheme that is not http or https, and the last has no host.
        for (const std::string& link : {std::string("mailto:someone@example.com"), std::string("file:///etc/passwd"),
                                       "https://example.com/" + std::string(16365, 'a'), std::string("https://")}) {
            // The target is installed and suitable, so the refusal is due to the link alone.
            const HandOff result = handOff(link, std::string("alpha"));
            EXPECT_EQ(result.answer, std::optional<bool>(false));
            EXPECT_TRUE(result.synchronous);
            EXPECT_EQ(desktoptest::logMessages().back(), "hand-off: refused a non-web, malformed or oversized URL");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        EXPECT_FALSE(sandbox.ran("alpha"));
    });
    // No browser but Glintwatch itself and a generic opener.
    DesktopSandbox empty;
    empty.addBrowser(own, "Glintwatch", "%U");
    empty.addProgram("xdg-open");
    // Claims both web schemes, yet a generic opener must not become the fallback: it would pass
    // the link to the default browser, which is Glintwatch.
    empty.addEntry("opener", "Name=Opener\nExec=xdg-open %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    empty.setDefaults({{"http", ownEntry}, {"https", ownEntry}});
    inFreshProcess(empty, [&] {
        // Glintwatch is not accepted as the recorded earlier browser either.
        EXPECT_EQ(Interception::fallbackBrowser(own), std::nullopt);
        const HandOff result = handOff("https://example.com/", std::nullopt);
        EXPECT_EQ(result.answer, std::optional<bool>(false));
        EXPECT_TRUE(result.synchronous);
        EXPECT_EQ(desktoptest::logMessages().back(), "hand-off: no target browser and no fallback browser — link not opened");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        EXPECT_FALSE(empty.ran("xdg-open"));
        EXPECT_FALSE(empty.ran(own));
    });
}

// Before a browser is chosen a link goes to the browser that held the role before Glintwatch (as
// the caller recorded it, else the desktop's default while that is another browser), else to the
// first well-known browser installed, else to the first installed web browser by name.
TEST(InterceptionHandOff, WithoutTargetTheBrowserThatHeldTheRoleBeforeOpensTheLink) {
    struct Case {
        const char* name;
        std::vector<std::string> browsers;  // installed besides Glintwatch
        std::string defaultEntry;           // the desktop's default for both schemes
        // The browser that the caller recorded as holding the role before; empty when nothing was
        // recorded.
        std::optional<std::string> previous;
        std::string opens;
    };
    // Each reason for choosing a browser gets its turn. The ID gone is not installed, so the
    // desktop's default zeta wins, even over the well-known firefox. alpha would come first by
    // name, but firefox is well known. Of zeta and beta neither is, so the name decides and beta
    // opens the link.
    const Case cases[] = {
        {"the recorded browser before", {"zeta", "firefox"}, ownEntry, "zeta", "zeta"},
        {"the desktop's default, another browser", {"zeta", "firefox"}, "zeta.desktop", std::nullopt, "zeta"},
        {"a recorded browser no longer installed", {"zeta", "firefox"}, "zeta.desktop", "gone", "zeta"},
        {"the well-known list while Glintwatch holds the role", {"alpha", "firefox"}, ownEntry, std::nullopt,
         "firefox"},
        {"the first installed browser by name", {"zeta", "beta"}, ownEntry, std::nullopt, "beta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopSandbox sandbox;
        sandbox.addBrowser(own, "Glintwatch", "%U");
        // The name is the ID with its first letter in upper case, as in zeta and Zeta, so sorting
        // by name gives the same order as sorting by ID.
        for (const std::string& id : c.browsers) sandbox.addBrowser(id, std::string(1, char(std::toupper(id[0]))) + id.substr(1));
        sandbox.setDefaults({{"http", c.defaultEntry}, {"https", c.defaultEntry}});
        inFreshProcess(sandbox, [&] {
            // Asked on its own first; open() must then come to the same browser.
            EXPECT_EQ(Interception::fallbackBrowser(c.previous), std::optional<std::string>(c.opens));
            auto result = std::make_shared<std::optional<bool>>();
            // No target is given, which is what brings the recorded browser in the last argument
            // into play.
            Interception::open("https://example.com/page", std::nullopt, [result](bool opened) { *result = opened; },
                               c.previous);
            ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
            EXPECT_EQ(*result, std::optional<bool>(true));
            const auto args = sandbox.arguments(c.opens);
            ASSERT_TRUE(args.has_value());
            EXPECT_EQ(*args, std::vector<std::string>{"https://example.com/page"});
            // Leaves time for a second browser to start by mistake.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            for (const std::string& id : c.browsers) {
                if (id == c.opens) continue;
                EXPECT_FALSE(sandbox.ran(id)) << id;
            }
            EXPECT_FALSE(sandbox.ran(own));
        });
    }
}

TEST(InterceptionHandOff, ALaunchGIOReportsAsFailedIsAFailedHandOff) {
    DesktopSandbox sandbox;
    // A terminal browser with no terminal on the search path: GIO cannot start it.
    sandbox.addBrowser("lynx", "Lynx", "%u", "Terminal=true\n");
    // Entering the sandbox makes its bin folder the whole search path, so a terminal installed on
    // the host is not found.
    inFreshProcess(sandbox, [&] {
        const HandOff result = handOff("https://example.com/", std::string("lynx"));
        EXPECT_EQ(result.answer, std::optional<bool>(false));
        EXPECT_EQ(result.calls, 1);
        const std::string line = desktoptest::logMessages().back();
        // The error's domain is fixed but its code is left open, so only the start of the line is
        // compared.
        EXPECT_EQ(line.rfind("hand-off: target browser failed — g-io-error-quark#", 0), 0u) << line;
        EXPECT_FALSE(sandbox.ran("lynx"));
    });
}

// A browser that records its pid, working directory, launched-entry variable and arguments, then
// becomes a long-running program whose open descriptors can be read from /proc.
void addDescriptorProbe(DesktopSandbox& sandbox, const std::string& id, const std::string& extra) {
    const auto script = sandbox.root / "bin" / id;
    // The record starts with four lines (pid, working directory, entry path, and the pid variable
    // or the word unset), then has one line per argument. It is moved into place when complete, so
    // a reader never sees part of it. exec keeps the pid, so the recorded one then belongs to
    // sleep, which ends after 30 seconds even if the test fails early. Programs have absolute
    // paths because the search path holds only the sandbox's bin folder.
    desktoptest::writeFile(script,
                           "#!/bin/sh\n"
                           "out=\"$1\"; shift\n"
                           "{ printf '%s\\n' \"$$\" \"$(pwd)\" \"${GIO_LAUNCHED_DESKTOP_FILE-}\" "
                           "\"${GIO_LAUNCHED_DESKTOP_FILE_PID-unset}\"; printf '%s\\n' \"$@\"; } > \"$out.tmp\"\n"
                           "/bin/mv \"$out.tmp\" \"$out\"\n"
                           "exec /bin/sleep 30\n",
                           std::filesystem::perms(0755));
    // %i expands to two arguments, --icon and the Icon value, and %u to the link. The script takes
    // the output path off first, so three arguments are recorded.
    sandbox.addEntry(id, "Name=Probe\nIcon=probe-icon\nExec=" + script.string() + " " +
                             (sandbox.root / "out" / id).string() +
                             " %i %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n" + extra);
}

// Splits at line breaks and keeps empty lines, so an empty variable still holds its place in the
// record. Text after the last line break is dropped.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

TEST(InterceptionHandOff, TheBrowserInheritsOnlyStandardDescriptorsAndIsReaped) {
    DesktopSandbox sandbox;
    // Named by Path in the entry and expected below as the browser's working directory.
    const auto workDir = sandbox.root / "work";
    std::filesystem::create_directories(workDir);
    addDescriptorProbe(sandbox, "probe", "Path=" + workDir.string() + "\n");
    inFreshProcess(sandbox, [&] {
        // Stand-ins for the single-instance lock and socket, deliberately not close-on-exec.
        const std::string lockPath = (sandbox.root / "instance.lock").string();
        const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(lock, 0);
        // A flock belongs to the open file, not to the process. A browser that inherited this
        // descriptor would keep the lock held after Glintwatch had quit.
        ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
        // An inherited listening socket would go on queueing connections that nobody serves.
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = (sandbox.root / "instance.sock").string();
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        // Both variables play leftovers of Glintwatch's own launch. The browser must find its own
        // entry's path in the first and must not see the second at all.
        setenv("GIO_LAUNCHED_DESKTOP_FILE", "/somewhere/glintwatch.desktop", 1);
        setenv("GIO_LAUNCHED_DESKTOP_FILE_PID", "1", 1);

        const std::string link = "https://example.com/a b?c=\"d\"&e=$(id)|f;`g`";
        const HandOff result = handOff(link, std::string("probe"));
        EXPECT_EQ(result.answer, std::optional<bool>(true));
        EXPECT_FALSE(result.synchronous);
        ASSERT_TRUE(desktoptest::waitUntil([&] { return sandbox.ran("probe"); }));
        const auto record = lines(desktoptest::readFile(sandbox.root / "out/probe"));
        // Four fixed lines plus the arguments --icon, probe-icon and the link.
        ASSERT_EQ(record.size(), 7u);
        const std::string pid = record[0];
        EXPECT_EQ(record[1], workDir.string());
        EXPECT_EQ(record[2], (sandbox.root / "data/applications/probe.desktop").string());
        EXPECT_EQ(record[3], "unset");
        EXPECT_EQ(std::vector<std::string>(record.begin() + 4, record.end()),
                  (std::vector<std::string>{"--icon", "probe-icon", WebURL::parse(link)->url}));

        const std::string proc = "/proc/" + pid;
        // The record appears while the process is still a shell, so the test waits for the exec
        // into sleep before it looks at descriptors.
        ASSERT_TRUE(desktoptest::waitUntil([&] {
            // With an error code, a link that cannot be read gives an empty path instead of an
            // exception, and the wait goes on.
            std::error_code error;
            return std::filesystem::read_symlink(proc + "/exe", error).filename() == "sleep";
        }));
        // sleep opens and closes files of its own while it starts (the locale's), so the list is
        // read until it settles; an inherited descriptor would stay in it for good.
        std::vector<std::string> descriptors;
        const auto onlyStandardOnes = [&] {
            descriptors.clear();
            std::error_code error;
            for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", error))
                descriptors.push_back(fd.path().filename().string());
            // A folder is listed in no particular order, so the names are sorted before they are
            // compared.
            std::sort(descriptors.begin(), descriptors.end());
            return descriptors == std::vector<std::string>{"0", "1", "2"};
        };
        EXPECT_TRUE(waitUntil(onlyStandardOnes, 10s)) << ::testing::PrintToString(descriptors);
        for (const char* fd : {"0", "1", "2"})
            EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/" + fd), "/dev/null") << fd;

        // Once it exits, the child is collected: no zombie stays behind.
        ASSERT_EQ(::kill(std::stoi(pid), SIGTERM), 0);
        // A zombie keeps its folder in /proc until its parent has collected it, so the folder's
        // disappearance shows that the child was reaped.
        EXPECT_TRUE(desktoptest::waitUntil([&] { return !std::filesystem::exists(proc); }, 10s));
        ::close(listener);
        ::close(lock);
    });
}

TEST(InterceptionHandOff, AStartThatFailsIsAFailedHandOff) {
    DesktopSandbox sandbox;
    // The entry is valid and its command exists. Only the working directory is missing, so the
    // failure comes up when the process is being started.
    addDescriptorProbe(sandbox, "probe", "Path=" + (sandbox.root / "no-such-folder").string() + "\n");
    inFreshProcess(sandbox, [&] {
        const HandOff result = handOff("https://example.com/", std::string("probe"));
        EXPECT_EQ(result.answer, std::optional<bool>(false));
        // Unlike a refused target, a failed start is reported after open() has returned.
        EXPECT_FALSE(result.synchronous);
        EXPECT_EQ(result.calls, 1);
        EXPECT_EQ(desktoptest::logMessages().back(), "hand-off: target browser failed — NSPOSIXErrorDomain#2 (ENOENT)");
        EXPECT_FALSE(sandbox.ran("probe"));
    });
}

TEST(InterceptionSource, TheSenderOfTheEventBeingDelivered) {
    // Nothing is being delivered yet. No sandbox or child process is needed, because the sender
    // comes from events set up in this process.
    EXPECT_EQ(Interception::currentSourceApplication(), std::nullopt);
    OpenURLsEvent mail;
    // The control character is removed and the rest of the name kept, which gives Mail Reader.
    mail.sender = SourceApplication{"Mail\x07 Reader", std::string("org.gnome.Evolution")};
    OpenURLsEvent self;
    // Glintwatch as its own sender is reported as no sender.
    self.sender = SourceApplication{"Glintwatch", own};
    OpenURLsEvent anonymous;
    anonymous.sender = SourceApplication{"Terminal", std::nullopt};
    OpenURLsEvent nameless;
    // Nothing remains of this name without its control characters, and a sender without a name is
    // not reported even if it has an ID.
    nameless.sender = SourceApplication{"\x01\x02", std::string("x")};
    OpenURLsEvent none;
    {
        Interception::DeliveringEvent outer(mail);
        EXPECT_EQ(Interception::currentSourceApplication(),
                  std::optional(SourceApplication{"Mail Reader", std::string("org.gnome.Evolution")}));
        {
            // The innermost event decides alone: its unusable sender does not make the query fall
            // back to the mail event around it.
            Interception::DeliveringEvent inner(self);
            EXPECT_EQ(Interception::currentSourceApplication(), std::nullopt);
        }
        for (const OpenURLsEvent* event : {&nameless, &none}) {
            Interception::DeliveringEvent inner(*event);
            EXPECT_EQ(Interception::currentSourceApplication(), std::nullopt);
        }
        {
            Interception::DeliveringEvent inner(anonymous);
            EXPECT_EQ(Interception::currentSourceApplication(), std::optional(SourceApplication{"Terminal", std::nullopt}));
        }
        // The inner events have ended, so the outer one is current again.
        EXPECT_EQ(Interception::currentSourceApplication()->desktopID, std::optional<std::string>("org.gnome.Evolution"));
    }
    EXPECT_EQ(Interception::currentSourceApplication(), std::nullopt);
}

// Role operations over an in-memory table, with every call recorded.
struct FakeRoles {
    std::map<std::string, std::optional<std::string>> handlers;  // scheme -> desktop ID
    std::map<std::string, std::string> installed;                // bundle ID -> desktop ID
    // These answers are independent of the handlers: a setter that reports success changes nothing
    // in the table by itself.
    std::map<std::string, bool> setterAnswers;                   // scheme -> answer; missing: never answers
    // Plays a desktop on which a change becomes visible late. When empty, the handlers never move.
    std::optional<int> switchOnRead;                             // the handlers move to the target on this read
    std::string switchTo;
    // Counts pairs of queries, as only the http query raises it.
    int reads = 0;
    std::vector<std::string> setterCalls;
    std::vector<std::chrono::milliseconds> pauses;

    // The lambdas hold self, which must point to this same object, so the table stays alive for
    // callbacks that run late.
    BrowserRoleOperations operations(std::shared_ptr<FakeRoles> self) const {
        BrowserRoleOperations ops;
        ops.ownBundleID = own;
        ops.ownApplicationURL = ownEntry;
        ops.applicationURL = [self](const std::string& id) -> std::optional<std::string> {
            const auto found = self->installed.find(id);
            if (found == self->installed.end()) return std::nullopt;
            return found->second;
        };
        ops.handlerURL = [self](const std::string& scheme) {
            if (scheme == "http") ++self->reads;
            // The move happens before the lookup, so with a value of 4 the fourth http query
            // already returns the target, and so does the https query after it.
            if (self->switchOnRead && self->reads >= *self->switchOnRead) {
                self->handlers["http"] = self->switchTo;
                self->handlers["https"] = self->switchTo;
            }
            return self->handlers[scheme];
        };
        ops.setDefault = [self](const std::string& app, const std::string& scheme, std::function<void(bool)> done) {
            self->setterCalls.push_back(scheme + "=" + app);
            const auto answer = self->setterAnswers.find(scheme);
            // The answer comes inside the call. Without an entry for the scheme done is never
            // called, which leaves the procedure to its time-out.
            if (answer != self->setterAnswers.end()) done(answer->second);
        };
        ops.pause = [self](std::chrono::milliseconds duration, std::function<void()> then) {
            self->pauses.push_back(duration);
            // The length is only recorded. The continuation runs at a following turn of the event
            // loop, so time-outs of three seconds cost the test no time.
            QTimer::singleShot(0, QCoreApplication::instance(), std::move(then));
        };
        return ops;
    }
};

struct HandbackCase {
    std::string name;
    std::optional<std::string> http, https;
    // ID of the browser to hand the roles to; empty when none was chosen.
    std::optional<std::string> to;
    std::map<std::string, bool> setterAnswers;
    std::optional<int> switchOnRead;  // counted from the first read of the procedure
    int attempts;
    bool expected;
    std::string finalLine;
    // Expected setter calls in order, written as scheme=entry; empty when the procedure must end
    // before it sets anything.
    std::vector<std::string> setterCalls;
};

TEST(InterceptionHandback, ProcedureOverSubstituteOperations) {
    const std::string ff = "firefox.desktop";
    const std::vector<std::string> bothSet = {"http=" + ff, "https=" + ff};
    // The first six cases end before a setter is called. In the others verification decides, not
    // the setters: a failed http setter still ends well when the third read after it shows
    // firefox, while two successful setters end in failure when no read does.
    const std::vector<HandbackCase> cases = {
        {"neither role held", ff, "chromium.desktop", std::nullopt, {}, {}, 10, true,
         "default-browser: handback not needed; Glintwatch owns no web role", {}},
        {"no https handler", ff, std::nullopt, "firefox", {}, {}, 10, false,
         "default-browser: could not verify current HTTP/HTTPS handlers", {}},
        {"no target chosen", ff, ownEntry, std::nullopt, {}, {}, 10, false,
         "default-browser: stored handback target is unavailable", {}},
        {"empty target", ownEntry, ownEntry, "", {}, {}, 10, false,
         "default-browser: stored handback target is unavailable", {}},
        {"target is Glintwatch", ownEntry, ownEntry, own, {}, {}, 10, false,
         "default-browser: stored handback target is unavailable", {}},
        {"target not installed", ownEntry, ownEntry, "gone", {}, {}, 10, false,
         "default-browser: stored handback target is unavailable", {}},
        {"http setter fails, third read verifies", ownEntry, ownEntry, "firefox", {{"http", false}, {"https", true}}, 4,
         10, true, "default-browser: verified HTTP and HTTPS handback", bothSet},
        {"setter hangs, never verified", ownEntry, ownEntry, "firefox", {{"https", true}}, {}, 10, false,
         "default-browser: handback timed out or failed and live verification failed", bothSet},
        {"setters succeed, never verified", ownEntry, ownEntry, "firefox", {{"http", true}, {"https", true}}, {}, 10,
         false, "default-browser: handback setters completed but live verification failed", bothSet},
        {"zero attempts read once", ownEntry, ownEntry, "firefox", {{"http", true}, {"https", true}}, {}, 0, false,
         "default-browser: handback setters completed but live verification failed", bothSet},
    };
    DesktopSandbox sandbox;
    // One process serves all the cases, since the substitute table takes the place of GIO and the
    // sandbox mainly provides the private log.
    inFreshProcess(sandbox, [&] {
        for (const HandbackCase& c : cases) {
            SCOPED_TRACE(c.name);
            auto roles = std::make_shared<FakeRoles>();
            roles->handlers["http"] = c.http;
            roles->handlers["https"] = c.https;
            roles->installed = {{"firefox", ff}, {"glintwatch-copy", ownEntry}};
            roles->setterAnswers = c.setterAnswers;
            roles->switchOnRead = c.switchOnRead;
            roles->switchTo = ff;
            std::optional<bool> answer;
            int answers = 0;
            // 3000 ms is the time-out of a setter and 150 ms the delay between reads. The counts
            // below tell the pauses apart by length, so the two values must differ.
            Interception::restoreDefaultBrowser(c.to, 3000ms, c.attempts, 150ms, roles->operations(roles), [&](bool ok) {
                ++answers;
                answer = ok;
            });
            // Even a result that is known at once has to come through the event loop, never from
            // within the call.
            EXPECT_FALSE(answer.has_value()) << "answered before returning";
            ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 5s));
            // Leaves room for a second answer, which the count below would reveal.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            EXPECT_EQ(answer, std::optional<bool>(c.expected));
            EXPECT_EQ(answers, 1);
            EXPECT_EQ(desktoptest::logMessages().back(), c.finalLine);
            EXPECT_EQ(roles->setterCalls, c.setterCalls);
            if (c.setterCalls.empty()) continue;
            // Two setter time-outs, then a pause between reads but none after the last.
            const int attempts = std::max(c.attempts, 1);
            // One read is made before the setters. A switch on read 4 leaves 4 - 1 = 3 reads after
            // them with 2 delays in between. Without a switch all 10 attempts are used, which
            // makes 11 reads in total and 9 delays. Zero attempts still read once, without a
            // delay.
            const int readsAfterSetters = c.switchOnRead ? *c.switchOnRead - 1 : attempts;
            EXPECT_EQ(roles->reads, 1 + readsAfterSetters);
            const auto timeouts = std::count(roles->pauses.begin(), roles->pauses.end(), 3000ms);
            const auto delays = std::count(roles->pauses.begin(), roles->pauses.end(), 150ms);
            // One for each scheme, even when the setter answers at once.
            EXPECT_EQ(timeouts, 2);
            EXPECT_EQ(delays, readsAfterSetters - 1);
        }
    });
}

TEST(InterceptionHandback, GlintwatchKeepsTheRoleWhenTheTargetIsNotChosen) {
    auto roles = std::make_shared<FakeRoles>();
    DesktopSandbox sandbox;
    inFreshProcess(sandbox, [&] {
        roles->handlers["http"] = "chromium.desktop";
        // One role is enough to make a handback necessary. Without a target it has to fail and
        // leave the handlers alone instead of picking a browser itself.
        roles->handlers["https"] = ownEntry;
        std::optional<bool> answer;
        Interception::restoreDefaultBrowser(std::nullopt, 3000ms, 10, 150ms, roles->operations(roles),
                                            [&](bool ok) { answer = ok; });
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 5s));
        EXPECT_EQ(answer, std::optional<bool>(false));
        EXPECT_TRUE(roles->setterCalls.empty());
        EXPECT_EQ(roles->handlers["http"], std::optional<std::string>("chromium.desktop"));
    });
}

TEST(InterceptionHandback, LiveSetsBothSchemesAndVerifiesThem) {
    DesktopSandbox sandbox;
    sandbox.addBrowser(own, "Glintwatch", "%U");
    sandbox.addBrowser("firefox", "Firefox");
    sandbox.addBrowser("chromium", "Chromium");
    // Makes the opener's command exist, so the refusal below is not due to a missing program.
    sandbox.addProgram("xdg-open");
    sandbox.addEntry("opener", "Name=Opener\nExec=xdg-open %u\nMimeType=x-scheme-handler/https;\n");
    sandbox.setDefaults({{"http", ownEntry}, {"https", ownEntry}});
    inFreshProcess(sandbox, [&] {
        // No substitute operations are passed, so the procedure works on GIO and the sandbox's
        // files.
        auto restore = [](const std::optional<std::string>& to) {
            std::optional<bool> answer;
            Interception::restoreDefaultBrowser(to, 3000ms, 10, 20ms, std::nullopt, [&](bool ok) { answer = ok; });
            EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, 10s));
            return answer;
        };
        ASSERT_TRUE(Interception::isDefaultBrowser());
        // A generic opener is no handback target.
        EXPECT_EQ(restore(std::string("opener")), std::optional<bool>(false));
        EXPECT_TRUE(logged("default-browser: stored handback target is unavailable"));
        // The refusal leaves both roles as they were.
        EXPECT_TRUE(Interception::isDefaultBrowser());

        EXPECT_EQ(restore(std::string("firefox")), std::optional<bool>(true));
        EXPECT_EQ(desktoptest::logMessages().back(), "default-browser: verified HTTP and HTTPS handback");
        EXPECT_FALSE(Interception::isDefaultBrowser());
        EXPECT_EQ(Interception::previousDefaultBrowser()->bundleID, "firefox");
        // The file is checked as well as the answers from GIO, because it is where the user's
        // defaults are kept.
        const std::string list = desktoptest::readFile(sandbox.root / "config/mimeapps.list");
        EXPECT_NE(list.find("x-scheme-handler/http=firefox.desktop"), std::string::npos) << list;
        EXPECT_NE(list.find("x-scheme-handler/https=firefox.desktop"), std::string::npos) << list;

        // Now Glintwatch holds neither role.
        EXPECT_EQ(restore(std::nullopt), std::optional<bool>(true));
        EXPECT_EQ(desktoptest::logMessages().back(), "default-browser: handback not needed; Glintwatch owns no web role");
    });
}

TEST(InterceptionHandback, LiveSetterErrorsAreLoggedByShape) {
    DesktopSandbox sandbox;
    sandbox.addBrowser(own, "Glintwatch", "%U");
    sandbox.addBrowser("firefox", "Firefox");
    // The system-wide defaults name Glintwatch; the user's mimeapps.list cannot be written.
    sandbox.setDefaults({{"http", ownEntry}, {"https", ownEntry}}, "sysconfig");
    // The folder stands where the file would be written, so both setters fail whatever the
    // permissions are.
    std::filesystem::create_directories(sandbox.root / "config/mimeapps.list");
    inFreshProcess(sandbox, [&] {
        // Has to hold first, since the handback would otherwise end as not needed without calling
        // a setter.
        ASSERT_TRUE(Interception::isDefaultBrowser());
        std::optional<bool> answer;
        Interception::restoreDefaultBrowser(std::string("firefox"), 3000ms, 3, 10ms, std::nullopt,
                                            [&](bool ok) { answer = ok; });
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10s));
        EXPECT_EQ(answer, std::optional<bool>(false));
        const auto messages = desktoptest::logMessages();
        // One line for each scheme and the closing one.
        ASSERT_GE(messages.size(), 3u);
        const std::string prefix = "default-browser: http handback failed — g-file-error-quark#";
        // Searched through the whole log, so the test does not depend on which scheme fails first.
        // The code after the error domain is left open.
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
            return m.rfind(prefix, 0) == 0;
        }));
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
            return m.rfind("default-browser: https handback failed — ", 0) == 0;
        }));
        EXPECT_EQ(messages.back(), "default-browser: handback timed out or failed and live verification failed");
    });
}

}  // namespace
}  // namespace gw
