#include "platform/AssociationFile.h"

#include "platform/XdgUtilsDefault.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace gw {

namespace fs = std::filesystem;

namespace {

constexpr const char* defaultGroup = "Default Applications";
constexpr const char* addedGroup = "Added Associations";
constexpr const char* removedGroup = "Removed Associations";

// GLib's shape of a file error ("g-file-error-quark#<code>"), as GIO's own setter reported it.
Error fileError(int errnoValue) {
    return Error{"g-file-error-quark", static_cast<long long>(g_file_error_from_errno(errnoValue))};
}

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

bool acceptedByGLib(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;
    std::unique_ptr<GKeyFile, KeyFileDeleter> keys(g_key_file_new());
    return g_key_file_load_from_data(keys.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr);
}

// What GLib finds wrong on the refused line (counted from 1, 0 for none alone).
AssociationFile::Result::Fault faultAt(std::string_view text, std::size_t line, std::string_view lineText) {
    using Fault = AssociationFile::Result::Fault;
    if (line == 1 && lineText.starts_with("\xEF\xBB\xBF")) return Fault::byteOrderMark;
    if (line == 0) return Fault::notASetting;
    std::size_t end = 0;
    for (std::size_t number = 0; number < line && end < text.size(); ++number) {
        const std::size_t newline = text.find('\n', end);
        end = newline == std::string_view::npos ? text.size() : newline + 1;
    }
    std::unique_ptr<GKeyFile, KeyFileDeleter> keys(g_key_file_new());
    GError* error = nullptr;
    const std::string_view through = text.substr(0, end);
    g_key_file_load_from_data(keys.get(), through.data(), through.size(), G_KEY_FILE_NONE, &error);
    const bool beforeGroup = error != nullptr && error->domain == G_KEY_FILE_ERROR &&
                             error->code == G_KEY_FILE_ERROR_GROUP_NOT_FOUND;
    if (error != nullptr) g_error_free(error);
    return beforeGroup ? Fault::beforeAnyGroup : Fault::notASetting;
}

// The items of a key-file list, as written (escapes kept): split at each ";" no backslash escapes.
std::vector<std::string> itemsOf(std::string_view value) {
    std::vector<std::string> items;
    std::string item;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            item += value.substr(i, 2);
            ++i;
        } else if (value[i] == ';') {
            if (!item.empty()) items.push_back(std::move(item));
            item.clear();
        } else {
            item += value[i];
        }
    }
    if (!item.empty()) items.push_back(std::move(item));
    return items;
}

// The same list split at every such ";", empty pieces and the one after a last ";" included, so
// that joining them with ";" gives back the value byte for byte.
std::vector<std::string> piecesOf(std::string_view value) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            pieces.back() += value.substr(i, 2);
            ++i;
        } else if (value[i] == ';') {
            pieces.emplace_back();
        } else {
            pieces.back() += value[i];
        }
    }
    return pieces;
}

std::string listOf(const std::vector<std::string>& items) {
    std::string value;
    for (const std::string& item : items) value += item + ";";
    return value;
}

// Letters, digits and the few marks MIME types and desktop IDs use; nothing the syntax reserves.
bool plain(std::string_view text, bool slash) {
    if (text.empty() || text.size() > 255) return false;
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return g_ascii_isalnum(c) || c == '.' || c == '_' || c == '-' || c == '+' || (slash && c == '/');
    });
}

// An open descriptor, closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

fs::path folderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

Descriptor openFolder(const fs::path& folder) {
    return Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The list's bytes, its mode and group, the file they were read from and the folder that holds it
// (open: the write goes through the same folder, whatever happens to its path meanwhile); refusals
// as an outcome.
struct ReadList {
    std::string bytes;
    mode_t mode = 0600;
    std::optional<gid_t> group;  // an existing list's
    fs::path file;               // the list, or the regular file its link leads to
    Descriptor folder;           // the folder that holds `file`; not open when that folder is missing
    bool linked = false;         // the list is a link to `file`
    AssociationFile::Result refusal;
    bool refused = false;
};

// `ownOnly`: another user's file is refused (it is not this user's to write); without it, only
// what is not a regular file is.
ReadList readList(const fs::path& list, bool ownOnly = true) {
    ReadList read;
    read.file = list;
    const auto refuse = [&](AssociationFile::Outcome outcome, int errnoValue) {
        read.refused = true;
        read.refusal = {outcome, fileError(errnoValue)};
        read.refusal.file = read.file;
        read.refusal.systemError = errnoValue;
        return std::move(read);
    };
    const auto openIn = [&](const fs::path& file) {
        read.folder = openFolder(folderOf(file));
        if (!read.folder.valid()) return -1;
        return ::openat(read.folder.get(), file.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    };
    int fd = openIn(list);
    if (fd < 0 && errno == ELOOP) {
        // A link (a dotfile manager's): the file it leads to, through every link, is the list.
        char* real = ::realpath(list.c_str(), nullptr);
        if (real == nullptr) {
            const int why = errno;
            const bool nowhere = why == ENOENT || why == ELOOP || why == ENOTDIR;
            return refuse(nowhere ? AssociationFile::Outcome::symbolicLink : AssociationFile::Outcome::failed, why);
        }
        read.file = real;
        std::free(real);
        read.linked = true;
        fd = openIn(read.file);
        if (fd < 0 && errno == ENOENT) return refuse(AssociationFile::Outcome::symbolicLink, ENOENT);
    }
    if (fd < 0) {
        if (errno == ENOENT) return read;
        if (errno == ELOOP) return refuse(AssociationFile::Outcome::symbolicLink, ELOOP);
        return refuse(AssociationFile::Outcome::failed, errno);
    }
    Descriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (ownOnly && info.st_uid != ::geteuid())) {
        const int why = S_ISDIR(info.st_mode) ? EISDIR : EPERM;
        return refuse(AssociationFile::Outcome::notOwnFile, why);
    }
    read.mode = info.st_mode & 07777;
    read.group = info.st_gid;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return refuse(AssociationFile::Outcome::failed, errno);
        if (got == 0) break;
        // No bound: GIO reads a list of any size whole, in this very process, so one here would
        // only refuse a list the desktop reads.
        read.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return read;
}

// GIO watches the folder that holds the list, not the one its link leads to: a change of the
// link's own times tells it to read the list again. The link stays as it was.
void touchLink(const fs::path& link) {
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ::utimensat(AT_FDCWD, link.c_str(), now, AT_SYMLINK_NOFOLLOW);
}

std::function<void()>& beforeWrite() {
    static std::function<void()> hook;
    return hook;
}

// A temporary beside the file in the open `folder`, with the file's mode and group, synced,
// renamed over it (unless a link took its place meanwhile), and the folder synced. Every step goes
// through the folder's descriptor, never its path.
std::optional<Error> replaceList(int folder, const std::string& name, const std::string& bytes, mode_t mode,
                                 std::optional<gid_t> group) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%06x", g_random_int() & 0xffffffu);
        temporary = "." + name + "." + suffix;
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fileError(errno);
    int error = 0;
    for (std::size_t written = 0; written < bytes.size() && error == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : EIO;
        else written += static_cast<std::size_t>(n);
    }
    struct stat made {};
    if (error == 0 && group && ::fstat(fd, &made) == 0 && made.st_gid != *group &&
        ::fchown(fd, static_cast<uid_t>(-1), *group) != 0) {
        error = errno;  // a list that would change hands is not written
    }
    if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    struct stat now {};
    if (error == 0 && ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(now.st_mode))
        error = ELOOP;
    if (error == 0 && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return fileError(error);
    }
    ::fsync(folder);
    return std::nullopt;
}

}  // namespace

AssociationFile::Line AssociationFile::classify(std::string raw, const std::string& group) {
    Line line;
    line.raw = std::move(raw);
    // GLib drops a carriage return only before a line feed: a last line's own stays in its value.
    std::size_t end = line.raw.size();
    if (end > 0 && line.raw[end - 1] == '\n') {
        --end;
        if (end > 0 && line.raw[end - 1] == '\r') --end;
    }
    std::size_t start = 0;
    while (start < end && g_ascii_isspace(line.raw[start])) ++start;
    if (start == end || line.raw[start] == '#') return line;
    if (line.raw[start] == '[') {
        const std::size_t close = line.raw.rfind(']', end - 1);
        if (close == std::string::npos || close <= start) return line;
        line.kind = Line::Kind::group;
        line.name = line.raw.substr(start + 1, close - start - 1);
        return line;
    }
    const std::size_t equals = line.raw.find('=', start);
    if (equals == std::string::npos || equals >= end) return line;
    std::size_t keyEnd = equals;
    // GLib trims the key's end and the value's start by its own idea of white space (space, tab,
    // form feed, carriage return and line feed; not the vertical tab), as it does the line's start.
    while (keyEnd > start && g_ascii_isspace(line.raw[keyEnd - 1])) --keyEnd;
    std::size_t valueAt = equals + 1;
    while (valueAt < end && g_ascii_isspace(line.raw[valueAt])) ++valueAt;
    line.kind = Line::Kind::entry;
    line.name = line.raw.substr(start, keyEnd - start);
    line.valueAt = valueAt;
    line.valueEnd = end;
    line.group = group;
    return line;
}

std::optional<AssociationFile> AssociationFile::parse(std::string_view text) {
    if (!acceptedByGLib(text)) return std::nullopt;
    AssociationFile file;
    std::string group;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t newline = text.find('\n', at);
        const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        Line line = classify(std::string(text.substr(at, next - at)), group);
        if (line.kind == Line::Kind::group) group = line.name;
        file.lines_.push_back(std::move(line));
        at = next;
    }
    return file;
}

std::optional<std::string> AssociationFile::value(std::string_view group, std::string_view key) const {
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
        if (line->kind == Line::Kind::entry && line->group == group && line->name == key) {
            return line->raw.substr(line->valueAt, line->valueEnd - line->valueAt);
        }
    }
    return std::nullopt;
}

std::size_t AssociationFile::lineOf(std::string_view group, std::string_view key, std::string* text) const {
    for (std::size_t i = lines_.size(); i-- > 0;) {
        const Line& line = lines_[i];
        if (line.kind != Line::Kind::entry || line.group != group || line.name != key) continue;
        if (text != nullptr) {
            std::string_view raw = line.raw;
            if (raw.ends_with('\n')) raw.remove_suffix(1);
            if (raw.ends_with('\r')) raw.remove_suffix(1);
            *text = std::string(raw);
        }
        return i + 1;
    }
    return 0;
}

void AssociationFile::set(std::string_view group, std::string_view key, std::string_view value) {
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
        if (line->kind != Line::Kind::entry || line->group != group || line->name != key) continue;
        line->raw.replace(line->valueAt, line->valueEnd - line->valueAt, value);
        line->valueEnd = line->valueAt + value.size();
        return;
    }
    const std::string entry = std::string(key) + "=" + std::string(value) + "\n";
    // After the last key of the group's last section, or right below its heading.
    std::optional<std::size_t> after;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Line::Kind::group && lines_[i].name == group) after = i;
        if (after && lines_[i].kind == Line::Kind::entry && lines_[i].group == group) after = i;
    }
    // A last line without a line end gets one; one ending in a carriage return gets a second before
    // the line feed, so that GLib still reads the first as part of the value.
    const auto endLine = [](Line& line) {
        if (!line.raw.empty() && line.raw.back() == '\r') line.raw += '\r';
        if (line.raw.empty() || line.raw.back() != '\n') line.raw += '\n';
    };
    if (after) {
        endLine(lines_[*after]);
        lines_.insert(lines_.begin() + std::ptrdiff_t(*after + 1), classify(entry, std::string(group)));
        return;
    }
    if (!lines_.empty()) {
        endLine(lines_.back());
        if (lines_.back().raw != "\n" && lines_.back().raw != "\r\n") lines_.push_back(classify("\n", ""));
    }
    lines_.push_back(classify("[" + std::string(group) + "]\n", ""));
    lines_.push_back(classify(entry, std::string(group)));
}

void AssociationFile::remove(std::string_view group, std::string_view key) {
    std::erase_if(lines_, [&](const Line& line) {
        return line.kind == Line::Kind::entry && line.group == group && line.name == key;
    });
}

void AssociationFile::writeDefault(const std::string& type, const std::string& desktopID) {
    bool found = false;
    for (Line& line : lines_) {
        if (line.kind != Line::Kind::entry || line.group != defaultGroup || line.name != type) continue;
        found = true;
        // The line end stays; a carriage return before it is kept out of the value by a ";".
        const std::string end = line.raw.ends_with("\r\n") ? "\r\n" : line.raw.ends_with('\n') ? "\n" : "";
        const std::string value = end == "\r\n" ? desktopID + ";" : desktopID;
        line = classify(type + "=" + value + end, defaultGroup);
    }
    if (!found) set(defaultGroup, type, desktopID);
}

bool AssociationFile::xdgUtilsRead(const std::string& type, const std::string& desktopID) const {
    const std::optional<XdgUtilsDefault::ListLine> read = XdgUtilsDefault::lineIn(text(), type);
    return read && read->value == desktopID;
}

void AssociationFile::makeDefault(const std::vector<std::string>& types, const std::string& desktopID,
                                  bool associate) {
    for (const std::string& type : types) {
        const auto named = value(defaultGroup, type);
        const std::vector<std::string> defaults = named ? itemsOf(*named) : std::vector<std::string>{};
        // Named as GLib reads it and as xdg-utils read it, or written so that both do.
        if (defaults.empty() || defaults.front() != desktopID || !xdgUtilsRead(type, desktopID)) {
            writeDefault(type, desktopID);
        }
        if (!xdgUtilsRead(type, desktopID)) {
            // A group heading with white space before it is one to GLib and none to xdg-utils, which
            // then read a line in another group than GLib does: the headings start their lines.
            for (Line& line : lines_) {
                if (line.kind != Line::Kind::group || line.raw.empty() || !g_ascii_isspace(line.raw.front())) continue;
                std::size_t start = 0;
                while (start < line.raw.size() && g_ascii_isspace(line.raw[start])) ++start;
                line = classify(line.raw.substr(start), "");
            }
        }
        if (!associate) continue;

        // Added: the ID first, then the others as they were.
        const auto added = value(addedGroup, type);
        const std::vector<std::string> listed = added ? itemsOf(*added) : std::vector<std::string>{};
        std::vector<std::string> first = {desktopID};
        for (const std::string& item : listed) {
            if (item != desktopID) first.push_back(item);
        }
        if (first != listed) set(addedGroup, type, listOf(first));

        // Removed: without the ID.
        if (const auto removed = value(removedGroup, type)) {
            std::vector<std::string> kept = itemsOf(*removed);
            if (std::erase(kept, desktopID) > 0) {
                if (kept.empty()) {
                    remove(removedGroup, type);
                } else {
                    set(removedGroup, type, listOf(kept));
                }
            }
        }
    }
}

void AssociationFile::removeApplication(const std::string& desktopID) {
    std::erase_if(lines_, [&](Line& line) {
        if (line.kind != Line::Kind::entry || (line.group != defaultGroup && line.group != addedGroup))
            return false;
        std::vector<std::string> pieces =
            piecesOf(std::string_view(line.raw).substr(line.valueAt, line.valueEnd - line.valueAt));
        if (std::erase(pieces, desktopID) == 0) return false;
        if (std::all_of(pieces.begin(), pieces.end(), [](const std::string& piece) { return piece.empty(); }))
            return true;
        std::string kept;
        for (std::size_t i = 0; i < pieces.size(); ++i) kept += (i == 0 ? "" : ";") + pieces[i];
        line.raw.replace(line.valueAt, line.valueEnd - line.valueAt, kept);
        line.valueEnd = line.valueAt + kept.size();
        return false;
    });
}

std::vector<std::string> AssociationFile::items(std::string_view value) { return itemsOf(value); }

std::string AssociationFile::text() const {
    std::string text;
    for (const Line& line : lines_) text += line.raw;
    return text;
}

fs::path AssociationFile::userList() {
    return fs::path(g_get_user_config_dir()) / "mimeapps.list";
}

template <typename Edit>
AssociationFile::Result AssociationFile::rewrite(const fs::path& list, Edit&& edit) {
    ReadList read = readList(list);
    if (read.refused) return read.refusal;
    const auto result = [&](Outcome outcome, std::optional<Error> error, int systemError = 0) {
        Result made{outcome, std::move(error)};
        made.file = read.file;
        made.systemError = systemError;
        return made;
    };
    auto file = parse(read.bytes);
    if (!file) {
        Result refused = result(Outcome::notParsed, Error{"g-key-file-error-quark", G_KEY_FILE_ERROR_PARSE});
        refused.line = refusedLine(read.bytes, &refused.lineText);
        refused.fault = faultAt(read.bytes, refused.line, refused.lineText);
        return refused;
    }
    edit(*file);
    const std::string text = file->text();
    if (text == read.bytes) return result(Outcome::unchanged, std::nullopt);
    if (!read.folder.valid()) {
        // A new list in a folder that is not there yet.
        if (!list.parent_path().empty() && g_mkdir_with_parents(list.parent_path().c_str(), 0700) != 0) {
            return result(Outcome::failed, fileError(errno), errno);
        }
        read.folder = openFolder(folderOf(list));
        if (!read.folder.valid()) return result(Outcome::failed, fileError(errno), errno);
    }
    if (beforeWrite()) beforeWrite()();
    if (auto error = replaceList(read.folder.get(), read.file.filename().string(), text, read.mode, read.group)) {
        const bool loop = error->code == G_FILE_ERROR_LOOP;
        return result(loop ? Outcome::symbolicLink : Outcome::failed, error, loop ? ELOOP : 0);
    }
    if (read.linked) touchLink(list);
    return result(Outcome::written, std::nullopt);
}

AssociationFile::Result AssociationFile::setDefault(const fs::path& list,
                                                    const std::vector<std::string>& types,
                                                    const std::string& desktopID, bool associate) {
    const bool plainTypes =
        std::all_of(types.begin(), types.end(), [](const std::string& type) { return plain(type, true); });
    if (!plainTypes || !plain(desktopID, false)) return {Outcome::failed, fileError(EINVAL)};
    return rewrite(list, [&](AssociationFile& file) { file.makeDefault(types, desktopID, associate); });
}

AssociationFile::Naming AssociationFile::linesNaming(const fs::path& list, const std::string& desktopID,
                                                     fs::path* file) {
    ReadList read = readList(list, false);
    if (file != nullptr) *file = read.file;
    Naming naming;
    if (read.refused) {
        const Outcome outcome = read.refusal.outcome;
        naming.checked = outcome == Outcome::symbolicLink || outcome == Outcome::notOwnFile;
        if (!naming.checked) naming.systemError = read.refusal.systemError;
        return naming;
    }
    naming.lines = linesNaming(std::string_view(read.bytes), desktopID);
    return naming;
}

std::vector<std::size_t> AssociationFile::linesNaming(std::string_view text, const std::string& desktopID) {
    std::vector<std::size_t> lines;
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t newline = text.find('\n', at);
        const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        ++number;
        const Line line = classify(std::string(text.substr(at, next - at)), "");
        at = next;
        if (line.kind != Line::Kind::entry) continue;
        const auto items = itemsOf(std::string_view(line.raw).substr(line.valueAt, line.valueEnd - line.valueAt));
        const bool names = std::any_of(items.begin(), items.end(), [&](std::string item) {
            while (!item.empty() && g_ascii_isspace(item.back())) item.pop_back();
            return item == desktopID;
        });
        if (names) lines.push_back(number);
    }
    return lines;
}

AssociationFile::Result AssociationFile::removeFrom(const fs::path& list, const std::string& desktopID) {
    if (!plain(desktopID, false)) return {Outcome::failed, fileError(EINVAL)};
    return rewrite(list, [&](AssociationFile& file) { file.removeApplication(desktopID); });
}

// GLib reads line by line and stops at the first line it refuses, so the shortest refused run of
// whole lines from the start ends with it.
std::size_t AssociationFile::refusedLine(std::string_view text, std::string* shown) {
    std::vector<std::size_t> ends;  // where each line ends, its line feed included
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t newline = text.find('\n', at);
        at = newline == std::string_view::npos ? text.size() : newline + 1;
        ends.push_back(at);
    }
    std::size_t low = 0;
    std::size_t high = ends.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (acceptedByGLib(text.substr(0, ends[middle]))) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == ends.size()) return 0;
    const std::size_t start = low == 0 ? 0 : ends[low - 1];
    std::string_view line = text.substr(start, ends[low] - start);
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    *shown = std::string(line);
    return low + 1;
}

void AssociationFile::setBeforeWriteForTesting(std::function<void()> hook) {
    beforeWrite() = std::move(hook);
}

AssociationFile::Result AssociationFile::check(const fs::path& list) {
    return rewrite(list, [](AssociationFile&) {});
}

std::string_view AssociationFile::describe(Outcome outcome) {
    switch (outcome) {
        case Outcome::written: return "was updated";
        case Outcome::unchanged: return "names that default already";
        case Outcome::symbolicLink: return "is a symbolic link that leads to no file, so it was left as it is";
        case Outcome::notParsed: return "has lines GLib cannot read, so it was left as it is";
        case Outcome::notOwnFile: return "is not a regular file of this user, so it was left as it is";
        case Outcome::failed: return "could not be read or written";
    }
    return "could not be read or written";
}


std::string AssociationFile::shownLine(std::string_view line) {
    constexpr std::size_t most = 60;
    std::string shown;
    std::size_t at = 0;
    for (; at < line.size() && shown.size() < most; ++at) {
        const auto byte = static_cast<unsigned char>(line[at]);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += line[at];
        }
    }
    if (at < line.size()) {
        // Cut before a character that did not fit whole, never inside one.
        if ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) {
            while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
            if (!shown.empty()) shown.pop_back();
        }
        shown += "\u2026";
    }
    return shown;
}

std::string AssociationFile::explain(const Result& result) {
    const std::string system = result.systemError != 0 ? std::strerror(result.systemError) : "";
    switch (result.outcome) {
        case Outcome::written:
        case Outcome::unchanged:
            return "can be written";
        case Outcome::notParsed:
            if (result.fault == Result::Fault::byteOrderMark)
                return "starts with a byte-order mark, which GLib does not read, so the desktop ignores the whole file";
            if (result.fault == Result::Fault::beforeAnyGroup)
                return "has a line before any [group] heading (line " + std::to_string(result.line) + ": \"" +
                       shownLine(result.lineText) + "\"), so the desktop ignores the whole file";
            return "has a line GLib cannot read (line " + std::to_string(result.line) + ": \"" +
                   shownLine(result.lineText) + "\"), so the desktop ignores the whole file";
        case Outcome::symbolicLink:
            return result.systemError == ELOOP ? "is a symbolic link that leads round in a loop"
                                               : "is a symbolic link to a file that does not exist";
        case Outcome::notOwnFile:
            return result.systemError == EISDIR ? "is a folder, not a file" : "is not a regular file of this user";
        case Outcome::failed:
            return "could not be read or written (" + (system.empty() ? std::string("an unknown error") : system) + ")";
    }
    return "could not be read or written";
}

}  // namespace gw
