#include "platform/XdgUtilsDefault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace gw::XdgUtilsDefault {

namespace fs = std::filesystem;

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A variable's value, or `fallback` when it is unset or empty (the shell's ${NAME:-fallback}).
std::string environment(const char* name, const std::string& fallback) {
    std::string value = environment(name);
    return value.empty() ? fallback : value;
}

std::string home() { return environment("HOME"); }

// The fields of `text` split at every `separator`, empty ones kept, as the shell splits an
// unquoted word at a separator that is not white space.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    if (text.empty()) return fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // A last separator ends the last field: it opens no empty one.
    if (text.back() == separator) fields.pop_back();
    return fields;
}

// The words of `text` split at white space (space, tab, line feed), as the shell splits an
// unquoted word with its usual separators.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    std::string word;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty()) found.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) found.push_back(std::move(word));
    return found;
}

// "$dir/name" as the scripts write it (an empty folder is the root), with repeated slashes
// folded for showing.
fs::path inside(const std::string& dir, const std::string& name) {
    std::string joined = name.empty() ? dir : dir + "/" + name;
    std::string folded;
    for (const char c : joined) {
        if (c == '/' && !folded.empty() && folded.back() == '/') continue;
        folded += c;
    }
    if (folded.size() > 1 && folded.back() == '/') folded.pop_back();
    return folded;
}

bool isRegularFile(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isFolder(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool readable(const fs::path& path) { return ::access(path.c_str(), R_OK) == 0; }

// A file's bytes, or nothing when it cannot be read. Lists and entries are small; a named pipe
// or a device is never opened for good (the scripts would hang on one, this process must not).
std::optional<std::string> contents(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ::close(fd);
            if (got < 0) return std::nullopt;
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// The lines of a text as awk reads them: split at line feeds only, a last line without one kept.
template <typename Each>
void eachLine(std::string_view text, Each&& each) {
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t newline = text.find('\n', at);
        const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        const std::string_view line = text.substr(at, (newline == std::string_view::npos ? text.size() : newline) - at);
        if (!each(++number, line)) return;
        at = next;
    }
}

// The desktops XDG_CURRENT_DESKTOP names, in lower case, then the empty one (the plain list).
std::vector<std::string> desktopPrefixes() {
    std::vector<std::string> prefixes;
    for (std::string desktop : split(environment("XDG_CURRENT_DESKTOP"), ':')) {
        if (desktop.empty()) {
            prefixes.emplace_back();
            continue;
        }
        std::transform(desktop.begin(), desktop.end(), desktop.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        prefixes.push_back(desktop + "-");
    }
    prefixes.emplace_back();
    return prefixes;
}

std::string dataHome() { return environment("XDG_DATA_HOME", home() + "/.local/share"); }
std::string dataDirs() { return environment("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/"); }

// `which NAME`: a name with a "/" is taken as it is, any other is looked for on PATH (an empty
// element is the current folder); the first regular, executable file.
std::optional<fs::path> which(const std::string& name) {
    const auto runs = [](const fs::path& path) { return isRegularFile(path) && ::access(path.c_str(), X_OK) == 0; };
    if (name.find('/') != std::string::npos) {
        if (runs(name)) return fs::path(name);
        return std::nullopt;
    }
    std::string path = environment("PATH");
    for (std::string element : split(path, ':')) {
        if (element.empty()) element = ".";
        const fs::path candidate = fs::path(element) / name;
        if (!name.empty() && runs(candidate)) return candidate;
    }
    return std::nullopt;
}

// `read first rest`: the first word of the line, split at spaces and tabs; a backslash makes the
// character after it an ordinary one and goes.
std::string firstWord(std::string_view line) {
    std::string word;
    bool started = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            if (i + 1 < line.size()) word += line[++i];
            started = true;
        } else if (c == ' ' || c == '\t') {
            if (started) break;
        } else {
            word += c;
            started = true;
        }
    }
    return word;
}

// The first word of the entry's first line that starts "Exec=" or "Exec[…]=", in any group.
std::string execProgram(const std::string& entry) {
    std::string first;
    eachLine(entry, [&](std::size_t, std::string_view line) {
        if (!line.starts_with("Exec")) return true;
        std::size_t at = 4;
        if (at < line.size() && line[at] == '[') {
            const std::size_t close = line.find(']', at);
            if (close == std::string_view::npos || line.substr(at + 1, close - at - 1).find_first_of("]=") !=
                                                        std::string_view::npos)
                return true;
            at = close + 1;
        }
        if (at >= line.size() || line[at] != '=') return true;
        first = firstWord(line.substr(at + 1));
        return false;
    });
    return first;
}

// The subfolders of a folder, sorted as the shell's "*/" lists them.
std::vector<fs::path> subfolders(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) {
        if (item.path().filename().string().starts_with('.')) continue;
        // The entry's own type where the folder gives it; a link is followed.
        std::error_code typeError;
        if (item.is_directory(typeError)) found.push_back(item.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The "*.desktop" files of a folder, sorted as the shell lists them.
std::vector<fs::path> desktopFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) {
        const std::string name = item.path().filename().string();
        if (!name.starts_with('.') && name.ends_with(".desktop")) files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string basename(const std::string& name) {
    std::string trimmed = name;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos || trimmed.size() == 1 ? trimmed : trimmed.substr(slash + 1);
}

// desktop_file_to_binary: the entry of that name in the first data folder that has one (a
// vendor's subfolder tried first for a name with "-"), and the program its Exec line starts.
std::optional<fs::path> entryFile(const std::string& desktopID) {
    const std::string desktop = basename(desktopID);
    for (const std::string& dir : split(dataHome() + ":" + dataDirs(), ':')) {
        if (!((!dir.empty() && isFolder(inside(dir, "applications"))) || isFolder(inside(dir, "applnk"))))
            continue;
        std::optional<fs::path> found;
        if (const std::size_t dash = desktop.find('-'); dash != std::string::npos) {
            const std::string vendor = desktop.substr(0, desktop.rfind('-'));
            const std::string app = desktop.substr(dash + 1);
            for (const char* kind : {"applications", "applnk"}) {
                const fs::path candidate = inside(dir, std::string(kind) + "/" + vendor + "/" + app);
                if (readable(candidate)) {
                    found = candidate;
                    break;
                }
            }
        }
        // The folder itself, then its subfolders (listed only when needed: an applications folder
        // holds hundreds of entries).
        for (const char* kind : {"applications", "applnk"}) {
            if (found) break;
            if (readable(inside(dir, kind) / desktop)) {
                found = inside(dir, kind) / desktop;
                break;
            }
            for (const fs::path& sub : subfolders(inside(dir, kind))) {
                if (readable(sub / desktop)) {
                    found = sub / desktop;
                    break;
                }
            }
        }
        if (found) return found;
    }
    return std::nullopt;
}

std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    if (error) return std::nullopt;
    return real;
}

// The answer of the lists in `folder`, or nothing when none names a runnable entry.
bool readLists(const fs::path& folder, const std::string& type, Answer& answer) {
    for (const std::string& prefix : desktopPrefixes()) {
        const fs::path list = inside(folder.string(), prefix + "mimeapps.list");
        if (!isRegularFile(list)) continue;
        const std::optional<std::string> text = contents(list);
        if (!text) continue;
        std::optional<ListLine> line = lineIn(*text, type);
        if (!line || line->value.empty()) continue;
        if (runnable(line->value)) {
            answer.from = Answer::From::list;
            answer.desktopID = line->value;
            answer.file = list;
            answer.line = line->line;
            answer.lineText = line->text;
            return true;
        }
        answer.passedOver.push_back({list, std::move(*line)});
    }
    return false;
}

// The first "TYPE=" line of the folder's defaults.list, then of its mimeinfo.cache: the text
// after its first "=" up to the next "=" or ";", white space trimmed.
bool readCaches(const fs::path& folder, const std::string& type, const std::string& prefix, Answer& answer) {
    const std::string wanted = type + "=";
    for (const char* name : {"defaults.list", "mimeinfo.cache"}) {
        const fs::path file = folder / (prefix + name);
        const std::optional<std::string> text = contents(file);
        if (!text) continue;
        std::optional<std::string> found;
        eachLine(*text, [&](std::size_t, std::string_view line) {
            if (line.find(wanted) == std::string_view::npos) return true;
            // grep names the file before the line: the first "=" may be a folder's.
            std::string tagged = file.string() + ":" + std::string(line);
            std::size_t start = tagged.find('=');
            std::string field = tagged.substr(start + 1);
            field = field.substr(0, field.find('='));
            field = field.substr(0, field.find(';'));
            const std::vector<std::string> parts = words(field);
            std::string joined;
            for (const std::string& part : parts) joined += (joined.empty() ? "" : " ") + part;
            found = joined;
            return false;
        });
        if (!found) continue;
        // Only the first matching line of the two files counts, empty or not.
        if (found->empty()) return false;
        answer.from = Answer::From::cache;
        answer.desktopID = *found;
        answer.file = file;
        return true;
    }
    return false;
}

// search_desktop_file: the entries of a folder and its subfolders (depth first, each level's files
// before its subfolders, in name order) that mention "TYPE;" anywhere.
void entriesListing(const fs::path& folder, const std::string& type, std::vector<fs::path>& found) {
    const std::string wanted = type + ";";
    for (const fs::path& file : desktopFiles(folder)) {
        const std::optional<std::string> text = contents(file);
        if (text && text->find(wanted) != std::string::npos) found.push_back(file);
    }
    for (const fs::path& sub : subfolders(folder)) entriesListing(sub, type, found);
}

// The entry's InitialPreference as the script compares it: 0 without one, nothing when it is no
// single number (the comparison then fails).
std::optional<long> initialPreference(const fs::path& file) {
    const std::optional<std::string> text = contents(file);
    if (!text) return std::nullopt;
    std::vector<std::string> values;
    eachLine(*text, [&](std::size_t, std::string_view line) {
        if (line.find("InitialPreference=") == std::string_view::npos) return true;
        const std::size_t equals = line.find('=');
        std::string_view value = line.substr(equals + 1);
        value = value.substr(0, value.find('='));
        values.emplace_back(value);
        return true;
    });
    if (values.empty()) return 0;
    if (values.size() > 1) return std::nullopt;
    const std::string number = "0" + values.front();
    if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 18) return std::nullopt;
    return std::stol(number);
}

// defapp_fallback: of the entries that list the type, the first with the highest InitialPreference.
std::string fallbackEntry(const std::string& type) {
    std::string all = dataHome() + ":" + dataDirs();
    std::replace(all.begin(), all.end(), ':', ' ');
    long preference = -1;
    std::string chosen;
    for (const std::string& dir : words(all)) {
        std::vector<fs::path> listing;
        entriesListing(inside(dir, "applications"), type, listing);
        for (const fs::path& file : listing) {
            const std::optional<long> value = initialPreference(file);
            if (value && *value > preference) {
                preference = *value;
                chosen = file.filename().string();
            }
        }
    }
    return chosen;
}

// detectDE, as far as the answers here depend on it: KDE, Xfce and GNOME 2 ask programs of their
// own for some of them.
std::string desktopEnvironment() {
    const std::string current = environment("XDG_CURRENT_DESKTOP");
    std::string de;
    if (current == "Cinnamon" || current == "X-Cinnamon") de = "cinnamon";
    else if (current == "ENLIGHTENMENT") de = "enlightenment";
    else if (current.starts_with("GNOME")) de = "gnome";
    else if (current == "KDE") de = "kde";
    else if (current == "DEEPIN" || current == "Deepin" || current == "deepin") de = "deepin";
    else if (current == "LXDE") de = "lxde";
    else if (current == "LXQt") de = "lxqt";
    else if (current == "MATE") de = "mate";
    else if (current == "XFCE") de = "xfce";
    else if (current == "X-Generic") de = "generic";
    if (de.empty()) {
        if (!environment("KDE_FULL_SESSION").empty()) de = "kde";
        else if (!environment("GNOME_DESKTOP_SESSION_ID").empty()) de = "gnome";
        else if (!environment("MATE_DESKTOP_SESSION_ID").empty()) de = "mate";
    }
    if (de.empty()) {
        const std::string session = environment("DESKTOP_SESSION");
        if (session == "gnome") de = "gnome";
        else if (session == "LXDE" || session == "Lubuntu") de = "lxde";
        else if (session == "MATE") de = "mate";
        else if (session == "xfce" || session == "xfce4" || session == "Xfce Session") de = "xfce";
    }
    if (de == "gnome" && !which("gnome-default-applications-properties")) de = "gnome3";
    return de;
}

// KDE's xdg-mime asks the trader of its session's version when it is installed.
bool asksKdeTrader() {
    if (desktopEnvironment() != "kde") return false;
    const std::string version = environment("KDE_SESSION_VERSION");
    if (version.empty()) return which("ktradertest").has_value();
    if (version == "4") return which("ktraderclient").has_value();
    if (version == "5") return which("ktraderclient5").has_value();
    return false;
}

// binary_to_desktop_file: the first visible entry whose Exec program is the same file as the
// program `name` finds; its file name.
std::optional<std::string> entryRunning(const std::string& name) {
    const std::optional<fs::path> found = which(name);
    const std::optional<fs::path> binary = found ? resolved(*found) : std::nullopt;
    if (!binary) return std::nullopt;
    const std::string base = binary->filename().string();
    for (const std::string& dir : split(dataHome() + ":" + dataDirs(), ':')) {
        if (dir.empty()) continue;
        if (!isFolder(inside(dir, "applications")) && !isFolder(inside(dir, "applnk"))) continue;
        std::vector<fs::path> files;
        for (const char* kind : {"applications", "applnk"}) {
            std::vector<fs::path> folders = {inside(dir, kind)};
            for (const fs::path& sub : subfolders(inside(dir, kind))) folders.push_back(sub);
            for (const fs::path& folder : folders) {
                const std::vector<fs::path> here = desktopFiles(folder);
                files.insert(files.end(), here.begin(), here.end());
            }
        }
        for (const fs::path& file : files) {
            if (!readable(file)) continue;
            const std::optional<std::string> entry = contents(file);
            if (!entry) continue;
            bool mentions = false;
            bool hidden = false;
            eachLine(*entry, [&](std::size_t, std::string_view line) {
                if (line.starts_with("Exec") && line.find(base, 4) != std::string_view::npos) mentions = true;
                if (line == "NoDisplay=true" || line == "Hidden=true" || line.starts_with("NoDisplay=true") ||
                    line.starts_with("Hidden=true"))
                    hidden = true;
                return true;
            });
            if (!mentions || hidden) continue;
            const std::optional<fs::path> runs = which(execProgram(*entry));
            if (runs && resolved(*runs) == binary) return file.filename().string();
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ListLine> lineIn(std::string_view text, std::string_view type) {
    const std::string prefix = std::string(type) + "=";
    bool inDefaults = false;
    std::optional<ListLine> found;
    eachLine(text, [&](std::size_t number, std::string_view line) {
        if (line.starts_with("[Default Applications]")) {
            inDefaults = true;
        } else if (line.starts_with('[')) {
            inDefaults = false;
        } else if (inDefaults && line.starts_with(prefix)) {
            std::string_view value = line.substr(prefix.size());
            value = value.substr(0, value.find(';'));
            found = ListLine{number, std::string(line), std::string(value)};
            return false;
        }
        return true;
    });
    return found;
}

std::optional<fs::path> program(const std::string& desktopID) {
    const std::optional<fs::path> entry = entryFile(desktopID);
    if (!entry) return std::nullopt;
    const std::optional<std::string> text = contents(*entry);
    if (!text) return std::nullopt;
    const std::optional<fs::path> found = which(execProgram(*text));
    if (!found) return std::nullopt;
    return resolved(*found);
}

bool runnable(const std::string& desktopID) { return program(desktopID).has_value(); }

Answer queryDefault(const std::string& type) {
    Answer answer;
    // Where xdg-utils are not installed, nothing asks them.
    if (!which("xdg-mime") || asksKdeTrader()) {
        answer.known = false;
        return answer;
    }
    std::vector<fs::path> folders;
    for (const std::string& dir : split(environment("XDG_CONFIG_HOME", home() + "/.config"), ':')) folders.push_back(inside(dir, ""));
    for (const std::string& dir : split(environment("XDG_CONFIG_DIRS", "/etc/xdg"), ':')) folders.push_back(inside(dir, ""));
    for (const std::string& dir : split(dataHome(), ':')) folders.push_back(inside(dir, "applications"));
    for (const std::string& dir : split(dataDirs(), ':')) folders.push_back(inside(dir, "applications"));
    for (const fs::path& folder : folders) {
        if (readLists(folder, type, answer)) return answer;
    }
    // The data folders once more, split at white space as well, for the caches.
    std::string all = dataHome() + ":" + dataDirs();
    std::replace(all.begin(), all.end(), ':', ' ');
    const std::string menuPrefix = environment("XDG_MENU_PREFIX");
    for (const std::string& dir : words(all)) {
        for (const std::string& prefix : {menuPrefix, std::string()}) {
            if (readCaches(inside(dir, "applications"), type, prefix, answer)) return answer;
        }
    }
    answer.from = Answer::From::fallback;
    answer.desktopID = fallbackEntry(type);
    return answer;
}

Answer defaultWebBrowser() {
    const std::string de = desktopEnvironment();
    if (!which("xdg-settings") || de == "kde" || de == "xfce" || de == "gnome" || de == "deepin") {
        Answer answer;
        answer.known = false;
        return answer;
    }
    const bool generic = de.empty() || de == "generic" || de == "lxqt" || de == "enlightenment";
    if (const std::string browser = environment("BROWSER"); generic && !browser.empty()) {
        if (std::optional<std::string> entry = entryRunning(browser.substr(0, browser.find(':')))) {
            Answer answer;
            answer.from = Answer::From::browserVariable;
            answer.desktopID = std::move(*entry);
            return answer;
        }
    }
    return queryDefault("x-scheme-handler/http");
}

}  // namespace gw::XdgUtilsDefault
