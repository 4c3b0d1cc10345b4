// glintwatch: the small program the desktop runs for every clicked link ("glintwatch URL...").
// It links nothing but the C++ runtime so that it starts in about a millisecond. The first one
// takes the single-instance lock, listens on the socket and becomes the application by exec'ing
// glintwatch-app with both descriptors; every later one forwards its links (or a show request)
// to the running application and exits. "--probe" goes straight to the application; "--help" and
// "--version" are answered here and reach nobody. The autostart entry's "--at-login" start shows
// no window, and does nothing at all when a copy runs already.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "BuildConfig.h"
#include "platform/CommandLineHelp.h"
#include "platform/InstanceClaim.h"
#include "platform/InstanceFrame.h"
#include "platform/InstanceLock.h"
#include "platform/SourceApplication.h"
#include "stores/LoginItem.h"

#ifndef GW_LAUNCHER_WAIT_MS
#define GW_LAUNCHER_WAIT_MS 5000
#endif

namespace {

bool writeAll(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void report(std::string_view message) {
    std::string line = "glintwatch: ";
    line.append(message);
    line.push_back('\n');
    writeAll(STDERR_FILENO, line);
}

// The body as notification services read it: markup characters escaped.
std::string escapedForMarkup(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped.push_back(c);
        }
    }
    return escaped;
}

constexpr std::string_view startFailureTitle = "Glintwatch can\u2019t start";

// A GVariant text literal of a string, so that gdbus reads it as exactly this text.
std::string variantString(std::string_view text) {
    std::string literal = "'";
    for (const char c : text) {
        if (c == '\\' || c == '\'') literal.push_back('\\');
        literal.push_back(c);
    }
    literal.push_back('\'');
    return literal;
}

// A start that fails must not end with a line on standard error nobody reads: the desktop's
// notification service is asked to show it, through gdbus (this program links no D-Bus library).
// An argument list, no shell; nothing but 0-2 is inherited; the launcher does not wait for it.
void notifyFailure(std::string_view title, std::string_view message) {
    if (message.empty()) return;
    // One sentence: "cannot start ..." becomes "Cannot start ....".
    std::string body(message);
    if (body.front() >= 'a' && body.front() <= 'z') body.front() = static_cast<char>(body.front() - 'a' + 'A');
    if (body.back() != '.') body.push_back('.');
    std::vector<std::string> arguments{"gdbus",
                                       "call",
                                       "--session",
                                       "--timeout=5",
                                       "--dest=org.freedesktop.Notifications",
                                       "--object-path=/org/freedesktop/Notifications",
                                       "--method=org.freedesktop.Notifications.Notify",
                                       "--",  // the arguments follow; "-1" is not an option
                                       variantString("Glintwatch"),
                                       "0",
                                       variantString(""),
                                       variantString(title),
                                       variantString(escapedForMarkup(body)),
                                       "[]",
                                       "{}",
                                       "-1"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    (void)posix_spawnp(&pid, "gdbus", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
}

std::string selfPath() {
    std::string buffer(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

// "<launcher dir>/../libexec/glintwatch/glintwatch-app"; a test copy of the launcher names its own.
std::string applicationPath(const std::string& self) {
#ifdef GW_LAUNCHER_APP_PATH
    (void)self;
    return GW_LAUNCHER_APP_PATH;
#else
    const std::size_t slash = self.rfind('/');
    if (slash == std::string::npos) return {};
    return self.substr(0, slash) + "/../libexec/glintwatch/glintwatch-app";
#endif
}

std::string activationToken() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return {};
}

int execApplication(const std::string& app, std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(app.c_str(), argv.data());
    const std::string failure = "cannot start " + app + ": " + std::strerror(errno);
    report(failure);
    notifyFailure(startFailureTitle, failure);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A desktop may start us with standard descriptors closed; fill them so that the lock and the
    // socket never take their numbers (and nothing the application prints lands in them).
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) < 0) return 1;
    }
    if (const auto request = gw::CommandLineHelp::requested(std::vector<std::string_view>(argv, argv + argc));
        request != gw::CommandLineHelp::Request::none) {
        return writeAll(STDOUT_FILENO, gw::CommandLineHelp::answer(request)) ? 0 : 1;
    }
    const std::string self = selfPath();
    const std::string app = applicationPath(self);
    if (app.empty()) {
        report("cannot find the application beside the launcher");
        notifyFailure(startFailureTitle, "cannot find the application beside the launcher");
        return 1;
    }

    std::vector<std::string> arguments(argv, argv + argc);
    for (const std::string& argument : arguments) {
        if (argument == "--probe") return execApplication(app, arguments);
    }
    std::vector<std::string> links;
    bool atLogin = false;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        if (arguments[index] == gw::LoginItem::startArgument) {
            atLogin = true;
        } else {
            links.push_back(arguments[index]);
        }
    }
    // Only a start without links is a start at login.
    atLogin = atLogin && links.empty();

    const std::string_view appID = gw::build::appID;
    auto makeFrame = [&] {
        if (atLogin) return std::string();  // nothing to ask of a copy that runs already
        auto sender = gw::SourceApplication::fromAncestors(appID, {self, app});
        return gw::InstanceFrame::forLinks(appID, links, std::move(sender), activationToken()).encode();
    };
    const auto claim = gw::InstanceClaim::run(appID, makeFrame, std::chrono::milliseconds(GW_LAUNCHER_WAIT_MS));

    switch (claim.outcome) {
    case gw::InstanceClaim::Outcome::forwarded: return 0;
    case gw::InstanceClaim::Outcome::notDelivered:
    {
        if (atLogin) return 0;
        const std::string explanation =
            gw::InstanceClaim::explain(claim.sent, !links.empty(), claim.reportedNotDelivered > 0);
        report(explanation);
        notifyFailure("Glintwatch didn\u2019t open the link", explanation);
        return 1;
    }
    case gw::InstanceClaim::Outcome::failed:
        // Not a reason to drop the links quietly: the application, started without the lock, claims
        // again by itself and, when that fails too, reports it on standard error and in a window.
        arguments[0] = app;
        return execApplication(app, arguments);
    case gw::InstanceClaim::Outcome::owner: break;
    }

    // Exactly these two descriptors survive the exec; the application marks them close-on-exec again.
    if (fcntl(claim.lockFD, F_SETFD, 0) != 0 || fcntl(claim.socketFD, F_SETFD, 0) != 0) {
        const std::string failure = std::string("cannot hand over the single-instance lock: ") + std::strerror(errno);
        report(failure);
        notifyFailure(startFailureTitle, failure);
        return 1;
    }
    std::vector<std::string> appArguments{app, std::string(gw::InstanceLock::handoverArgument) +
                                                    std::to_string(claim.lockFD) + "," +
                                                    std::to_string(claim.socketFD)};
    if (atLogin) appArguments.emplace_back(gw::LoginItem::startArgument);
    appArguments.insert(appArguments.end(), links.begin(), links.end());
    return execApplication(app, appArguments);
}
