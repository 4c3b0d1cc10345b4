/*
 * Works out which application a link came from, as a display name and, when one is found, a
 * desktop ID. A process leads through /proc to its executable on disk, whose base name is matched
 * against the Exec lines of .desktop files. fromAncestors() first climbs the parent chain past
 * shells and launch helpers, while forProcess() takes the given process as it is; both end in
 * forExecutable(), which falls back to the bare program name. The answer is nullopt when a process
 * cannot be followed to a real file or the match is our own application.
 */
#include "platform/SourceApplication.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>

#include "platform/AppPathsText.h"

namespace gw {

namespace {

constexpr int maxAncestors = 32;
constexpr std::size_t maxEntriesPerDir = 2048;
constexpr std::size_t maxDesktopFileBytes = 64 * 1024;

// Processes that only pass a link along; the application behind them is the sender.
constexpr std::array<std::string_view, 15> passThrough = {
    "sh", "bash", "dash", "zsh", "fish", "ksh", "mksh", "tcsh", "csh", "busybox",
    "xdg-open", "gio", "gio-launch-desktop", "systemd", "env"};

// The target of a /proc/<pid>/exe link as the kernel shows it (" (deleted)" included).
std::optional<std::string> readLink(const std::string& path) {
    std::string buffer(4096, '\0');
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink adds no NUL and does not tell when it cut the text, so a result that fills all 4096
    // bytes counts as too long and is dropped.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

constexpr std::string_view deletedMark = " (deleted)";

// The ancestor walk compares names without the mark, so a shell or a program of ours that was
// replaced on disk while running is still recognised. realFile() is given the text with the mark
// and refuses it.
std::string_view withoutDeletedMark(std::string_view path) {
    if (path.size() > deletedMark.size() && path.ends_with(deletedMark)) path.remove_suffix(deletedMark.size());
    return path;
}

// `path` (what `link` shows) when it is a real file on disk: absolute, not removed since, and the
// very file the link leads to. memfd:..., anon_inode:... and removed or replaced files name
// nothing a user would recognise.
std::optional<std::string> realFile(const std::string& link, std::string path) {
    if (path.empty() || path.front() != '/' || path.ends_with(deletedMark)) return std::nullopt;
    struct stat onDisk {};
    struct stat running {};
    if (stat(path.c_str(), &onDisk) != 0 || !S_ISREG(onDisk.st_mode)) return std::nullopt;
    // stat through the /proc link reaches the file being run even when its path now holds another
    // one. Equal device and inode therefore show that the path still names the running program.
    if (stat(link.c_str(), &running) != 0) return std::nullopt;
    if (onDisk.st_dev != running.st_dev || onDisk.st_ino != running.st_ino) return std::nullopt;
    return path;
}

// A small file read whole, refusing links and anything but regular files.
std::optional<std::string> readSmallFile(int dirFD, const char* name, std::size_t limit) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the S_ISREG
    // test below then refuses it.
    const int fd = openat(dirFD, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> result;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= limit) {
        std::string content(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = read(fd, content.data() + done, content.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // A file that shrank or a read that failed ends the loop early; the bytes read so far are
        // still returned.
        content.resize(done);
        result = std::move(content);
    }
    close(fd);
    return result;
}

std::optional<pid_t> parentOf(pid_t pid) {
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) return std::nullopt;
    const std::string_view stat(buffer, static_cast<std::size_t>(n));
    // "pid (comm) state ppid ..."; comm may itself contain ") ", so take the last one.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || close + 4 >= stat.size()) return std::nullopt;
    // After the last ')' come a space, the one-letter state and another space, so the parent
    // begins 4 characters on: in "812 (a) b) S 640 1" the rest is "640 1" and the answer is 640.
    std::string_view rest = stat.substr(close + 4);
    long parent = 0;
    std::size_t i = 0;
    // Ten digits are enough for the largest 32-bit pid, 2147483647, and the limit keeps a longer
    // run of digits from overflowing a 64-bit `parent`.
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 10; ++i) parent = parent * 10 + (rest[i] - '0');
    if (i == 0) return std::nullopt;
    return static_cast<pid_t>(parent);
}

std::string_view baseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The program an Exec line starts: its first word, quotes removed, "env" and assignments skipped.
std::string execProgram(std::string_view exec) {
    std::size_t i = 0;
    // Each round takes one word. For `env LANG=C "/opt/My App/run" %U` the first two are skipped
    // and the third gives "/opt/My App/run", since a space inside quotes does not end a word.
    while (true) {
        while (i < exec.size() && exec[i] == ' ') ++i;
        std::string word;
        bool quoted = false;
        for (; i < exec.size(); ++i) {
            const char c = exec[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == '\\' && quoted && i + 1 < exec.size()) {
                word.push_back(exec[++i]);
            } else if (c == ' ' && !quoted) {
                break;
            } else {
                word.push_back(c);
            }
        }
        // An empty word means that the line is used up or an empty quoted word was met;
        // forExecutable() skips an entry whose program is empty.
        if (word.empty()) return word;
        // A word with '=' counts as an assignment unless it begins with '/', so "/opt/a=b/run" is
        // still taken as a program.
        if (word == "env" || word == "/usr/bin/env" || (word.find('=') != std::string::npos && word[0] != '/')) {
            continue;
        }
        return word;
    }
}

struct DesktopEntry {
    std::string name;
    std::string program;
    bool hidden = false;
};

// Reading stops at the first group after the main one, so the Name and Exec of a "[Desktop Action
// ...]" group there do not count. The first non-empty Name and Exec win, and a translated key such
// as "Name[de]" matches none of the keys and is ignored.
DesktopEntry parseDesktopEntry(std::string_view content) {
    DesktopEntry entry;
    bool inMainGroup = false;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line[0] == '[') {
            if (inMainGroup) break;
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (key == "Name" && entry.name.empty()) {
            entry.name = std::string(value);
        } else if (key == "Exec" && entry.program.empty()) {
            entry.program = execProgram(value);
        } else if (key == "Hidden") {
            entry.hidden = value == "true";
        }
    }
    return entry;
}

std::vector<std::string> desktopFileNames(int dirFD) {
    std::vector<std::string> names;
    const int listFD = dup(dirFD);
    if (listFD < 0) return names;
    DIR* dir = fdopendir(listFD);
    if (dir == nullptr) {
        close(listFD);
        return names;
    }
    while (const dirent* item = readdir(dir)) {
        const std::string_view name = item->d_name;
        if (name.size() > 8 && name.substr(name.size() - 8) == ".desktop") names.emplace_back(name);
        // The cap counts matching names in the order readdir gives them. Sorting afterwards makes
        // the search order, and so the choice between two fitting entries, the same for the same
        // list of names.
        if (names.size() == maxEntriesPerDir) break;
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

}  // namespace

bool SourceApplication::isDesktopID(std::string_view text) {
    if (text.empty() || text.size() > maxDesktopIDBytes || text[0] == '-' || text[0] == '.') return false;
    // With '/' outside the allowed characters, these tests keep an ID from naming another folder
    // or a hidden file, or from reading as an option.
    if (text.find("..") != std::string_view::npos) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

std::string SourceApplication::displayName(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), maxNameBytes));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) continue;
        // U+0080-U+009F (C1 controls) are C2 80-C2 9F in UTF-8.
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    if (out.size() > maxNameBytes) {
        // `out[cut]` is the first byte to be left out. While it is a UTF-8 continuation byte
        // (10xxxxxx) a cut there would split a character, so the cut moves back to that
        // character's first byte and the whole character is dropped.
        std::size_t cut = maxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

bool SourceApplication::isDisplayName(std::string_view text) {
    // displayName() returns the text unchanged only when it had nothing to remove, so comparing
    // the two finds control characters without a second set of rules.
    return !text.empty() && text.size() <= maxNameBytes && displayName(text) == text;
}

std::vector<std::string> SourceApplication::applicationDirs() {
    std::vector<std::string> dirs;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // An empty or relative value is treated like an unset one, and the folder under home is used.
    if (dataHome != nullptr && dataHome[0] == '/') {
        dirs.push_back(std::string(dataHome) + "/applications");
    } else {
        dirs.push_back(AppPathsText::joined(AppPathsText::home(), ".local/share/applications"));
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    // The order of the result matters: the user's folder comes first, and forExecutable() lets an
    // earlier folder's entry shadow a later one.
    std::string_view list = dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        std::string_view dir = list.substr(0, colon);
        if (!dir.empty() && dir[0] == '/') {
            std::string path = std::string(dir) + "/applications";
            // A folder named twice is read once.
            if (std::find(dirs.begin(), dirs.end(), path) == dirs.end()) dirs.push_back(std::move(path));
        }
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return dirs;
}

std::optional<SourceApplication> SourceApplication::forExecutable(std::string_view executable, std::string_view ownAppID,
                                                                  const std::vector<std::string>& applicationDirs) {
    const std::string_view base = baseName(executable);
    if (base.empty()) return std::nullopt;

    // Each folder is opened and listed once; the two passes below work from these lists.
    struct Folder {
        int fd = -1;
        std::vector<std::string> names;
    };
    // These descriptors are plain numbers that only the loop after the search closes, so an early
    // return in between would leak them.
    std::vector<Folder> folders;
    folders.reserve(applicationDirs.size());
    for (const std::string& dirPath : applicationDirs) {
        const int dirFD = open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFD < 0) continue;
        folders.push_back(Folder{dirFD, desktopFileNames(dirFD)});
    }

    std::optional<SourceApplication> found;
    std::set<std::string> seen;  // an entry in an earlier folder shadows one with the same ID later
    // First the entries whose file name mentions the executable (cheap, the usual case), then all.
    for (int pass = 0; pass < 2 && !found; ++pass) {
        for (const Folder& folder : folders) {
            for (const std::string& file : folder.names) {
                const bool named = containsIgnoringCase(file, base);
                // Pass 0 takes the files whose name contains the executable's, pass 1 the others:
                // for "viewer", "org.x.Viewer.desktop" is read first and "mail.desktop" only if
                // nothing fitted.
                if ((pass == 0) != named || seen.count(file) != 0) continue;
                auto content = readSmallFile(folder.fd, file.c_str(), maxDesktopFileBytes);
                if (!content) continue;
                // Marked before the entry is judged, so a hidden or unfitting entry still shadows
                // a later one with the same file name. A file that could not be read does not.
                seen.insert(file);
                DesktopEntry entry = parseDesktopEntry(*content);
                // Only base names are compared, so an Exec line of "viewer" fits the executable
                // "/usr/bin/viewer".
                if (entry.hidden || entry.program.empty() || baseName(entry.program) != base) continue;
                // 8 is the length of ".desktop"; desktopFileNames() lets only longer names
                // through, so the ID is not empty.
                std::string id = file.substr(0, file.size() - 8);
                std::string name = displayName(entry.name);
                found = SourceApplication{name.empty() ? displayName(base) : name,
                                          isDesktopID(id) ? std::optional<std::string>(id) : std::nullopt};
                break;
            }
            if (found) break;
        }
    }
    for (const Folder& folder : folders) close(folder.fd);
    if (!found) found = SourceApplication{displayName(base), std::nullopt};
    // The name can be empty when the base name held nothing but control characters. Our own
    // application is told by its desktop ID here, which the fallback entry does not have.
    if (found->name.empty() || (found->desktopID && *found->desktopID == ownAppID)) return std::nullopt;
    return found;
}

std::optional<SourceApplication> SourceApplication::forProcess(pid_t pid, std::string_view ownAppID,
                                                               const std::vector<std::string>& applicationDirs) {
    // Named only when the process runs a real file on disk.
    const auto executable = executableOf(pid);
    if (!executable) return std::nullopt;
    return forExecutable(*executable, ownAppID, applicationDirs);
}

std::optional<std::string> SourceApplication::executableOf(pid_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    auto path = readLink(link);
    if (!path) return std::nullopt;
    return realFile(link, std::move(*path));
}

std::optional<SourceApplication> SourceApplication::fromAncestors(std::string_view ownAppID,
                                                                  const std::vector<std::string>& ownExecutables) {
    pid_t pid = getppid();
    // The climb ends without an answer at pid 1, or at 0, which the kernel reports for a parent
    // outside this pid namespace.
    for (int depth = 0; depth < maxAncestors && pid > 1; ++depth) {
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        auto exe = readLink(link);
        if (!exe) return std::nullopt;
        const std::string_view program = withoutDeletedMark(*exe);
        if (std::find(passThrough.begin(), passThrough.end(), baseName(program)) != passThrough.end()) {
            auto parent = parentOf(pid);
            if (!parent) return std::nullopt;
            pid = *parent;
            continue;
        }
        // Reaching a program of ours before any other means that no outside application is named
        // as the sender.
        if (std::find(ownExecutables.begin(), ownExecutables.end(), program) != ownExecutables.end()) {
            return std::nullopt;
        }
        // The sender is this process; it is named only when it runs a real file on disk.
        const auto executable = realFile(link, std::move(*exe));
        if (!executable) return std::nullopt;
        return forExecutable(*executable, ownAppID, applicationDirs());
    }
    return std::nullopt;
}

}  // namespace gw
