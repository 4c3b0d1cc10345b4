#include "platform/BrowserRoleReading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/AssociationFile.h"
#include "platform/BrowserEntries.h"
#include "platform/BrowserRoleAtInstall.h"

namespace gw::BrowserRoleReading {

namespace fs = std::filesystem;

namespace {

constexpr const char* defaultGroup = "Default Applications";

// A regular file's bytes, or nothing (missing, unreadable, not a regular file).
std::optional<std::string> contents(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.emplace();
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) bytes.reset();
            if (got <= 0) break;
            bytes->append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return bytes;
}

bool sameFile(const fs::path& one, const fs::path& other) {
    std::error_code error;
    if (fs::equivalent(one, other, error) && !error) return true;
    return one.lexically_normal() == other.lexically_normal();
}

// The line `number` of a text (counted from 1) without its line feed, and whether xdg-utils see it
// inside [Default Applications]: the last line before it that starts with "[" in its first column
// starts "[Default Applications]".
struct SeenLine {
    std::string_view text;
    bool inDefaults = false;
};
SeenLine seenLine(std::string_view all, std::size_t number) {
    SeenLine seen;
    std::size_t at = 0;
    for (std::size_t n = 1; at <= all.size(); ++n) {
        const std::size_t newline = all.find('\n', at);
        const std::size_t end = newline == std::string_view::npos ? all.size() : newline;
        const std::string_view line = all.substr(at, end - at);
        if (n == number) {
            seen.text = line;
            return seen;
        }
        if (line.starts_with("[Default Applications]")) {
            seen.inDefaults = true;
        } else if (line.starts_with('[')) {
            seen.inDefaults = false;
        }
        if (newline == std::string_view::npos) break;
        at = newline + 1;
    }
    return seen;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\v'; }

// Why xdg-utils pass over GIO's line, from its form alone; none when they would read it.
Reading::Cause formOf(const Place& place, const std::string& type) {
    const std::optional<std::string> text = contents(place.file);
    if (!text) return Reading::Cause::none;
    const SeenLine seen = seenLine(*text, place.line);
    const std::string_view line = seen.text;
    if (!line.empty() && blank(line.front())) return Reading::Cause::spacedKey;
    if (!line.starts_with(type + "=")) {
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos && equals > 0 && blank(line[equals - 1])) return Reading::Cause::spacedKey;
    }
    if (!seen.inDefaults) return Reading::Cause::heading;
    return Reading::Cause::none;
}

// What is wrong with the name xdg-utils took from GIO's own line.
Reading::Cause nameCause(const std::string& name, const std::string& ownDesktopID) {
    if (name == ownDesktopID) return Reading::Cause::programNotFound;
    if (!name.empty() && name.back() == '\r') return Reading::Cause::carriageReturn;
    if (!name.empty() && (blank(name.front()) || blank(name.back()))) return Reading::Cause::spacedValue;
    return Reading::Cause::otherLine;
}

// Why xdg-utils do not follow the line GIO follows (`reading.gioLine`), into `reading`.
void explain(Reading& reading, const std::string& type, const std::string& ownDesktopID) {
    const XdgUtilsDefault::Answer& xdg = reading.xdg;
    const Place& gio = reading.gioLine;
    // They read a line of GIO's list and passed over it: the name it gave them is no entry they
    // can run.
    for (const XdgUtilsDefault::Answer::Passed& passed : xdg.passedOver) {
        if (!sameFile(passed.file, gio.file)) continue;
        if (passed.line.line == gio.line) {
            reading.cause = nameCause(passed.line.value, ownDesktopID);
            if (reading.cause == Reading::Cause::otherLine) reading.xdgLine = {passed.file, passed.line.line, passed.line.text};
        } else {
            reading.cause = Reading::Cause::otherLine;
            reading.xdgLine = {passed.file, passed.line.line, passed.line.text};
        }
        return;
    }
    const bool fromList = xdg.from == XdgUtilsDefault::Answer::From::list;
    const Place theirs{xdg.file, xdg.line, xdg.lineText};
    // They took an earlier line of the same list (one GLib reads past, or in another group).
    if (fromList && sameFile(xdg.file, gio.file) && xdg.line < gio.line) {
        reading.cause = Reading::Cause::otherLine;
        reading.xdgLine = theirs;
        return;
    }
    reading.cause = formOf(gio, type);
    if (reading.cause != Reading::Cause::none || !fromList) return;
    // A list before GIO's, which GLib does not read.
    reading.cause = Reading::Cause::otherLine;
    reading.xdgLine = theirs;
}

// The name the desktop shows for a desktop ID; the ID itself without ".desktop" when it has none.
std::string shownName(const std::string& desktopID) {
    if (desktopID.empty()) return {};
    std::string name = BrowserEntries::bundleID(desktopID);
    if (desktopID.find('/') == std::string::npos && desktopID.ends_with(".desktop")) {
        const BrowserEntries::AppInfo info(G_APP_INFO(g_desktop_app_info_new(desktopID.c_str())));
        if (info) name = BrowserEntries::entryName(info.get(), true).value_or(name);
    }
    return name;
}

}  // namespace

std::optional<Place> defaultLine(const std::string& type, const std::string& desktopID) {
    for (const fs::path& list : BrowserRoleAtInstall::associationLists()) {
        const std::optional<std::string> text = contents(list);
        if (!text) continue;
        const std::optional<AssociationFile> file = AssociationFile::parse(*text);
        if (!file) continue;
        Place place;
        place.file = list;
        place.line = file->lineOf(defaultGroup, type, &place.text);
        if (place.line == 0) continue;
        for (const std::string& named : AssociationFile::items(*file->value(defaultGroup, type))) {
            if (named == desktopID) return place;
        }
    }
    return std::nullopt;
}

Reading read(const std::string& ownDesktopID) {
    for (const char* scheme : {"http", "https"}) {
        Reading reading;
        reading.scheme = scheme;
        const BrowserEntries::AppInfo handler = BrowserEntries::handlerFor(scheme);
        reading.gioNames = BrowserEntries::desktopID(handler.get());
        if (reading.gioNames != ownDesktopID) {
            reading.verdict = Reading::Verdict::notChosen;
            return reading;
        }
        const std::string type = std::string("x-scheme-handler/") + scheme;
        const std::optional<Place> line = defaultLine(type, ownDesktopID);
        if (!line) {
            reading.verdict = Reading::Verdict::fallback;
            return reading;
        }
        reading.gioLine = *line;
        reading.xdg = XdgUtilsDefault::queryDefault(type);
        if (!reading.xdg.known || reading.xdg.desktopID == ownDesktopID) continue;
        reading.verdict = Reading::Verdict::readersDiffer;
        reading.xdgName = shownName(reading.xdg.desktopID);
        explain(reading, type, ownDesktopID);
        return reading;
    }
    // xdg-settings answers from xdg-mime's http default (read above), except where it follows
    // $BROWSER.
    const XdgUtilsDefault::Answer settings = XdgUtilsDefault::defaultWebBrowser();
    if (settings.known && settings.from == XdgUtilsDefault::Answer::From::browserVariable &&
        settings.desktopID != ownDesktopID) {
        Reading reading;
        reading.verdict = Reading::Verdict::readersDiffer;
        reading.cause = Reading::Cause::browserVariable;
        reading.scheme = "http";
        reading.gioNames = ownDesktopID;
        reading.gioLine = defaultLine("x-scheme-handler/http", ownDesktopID).value_or(Place{});
        reading.xdg = settings;
        reading.xdgName = shownName(settings.desktopID);
        return reading;
    }
    Reading reading;
    reading.verdict = Reading::Verdict::ours;
    return reading;
}

}  // namespace gw::BrowserRoleReading
