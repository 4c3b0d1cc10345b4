#include "platform/AssociationFile.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace gw {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maximumListBytes = 1 << 20;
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

// The list's bytes, its mode and whether it exists; refusals as an outcome.
struct ReadList {
    std::string bytes;
    mode_t mode = 0600;
    AssociationFile::Result refusal;
    bool refused = false;
};

ReadList readList(const fs::path& list) {
    ReadList read;
    const auto refuse = [&](AssociationFile::Outcome outcome, int errnoValue) {
        read.refused = true;
        read.refusal = {outcome, fileError(errnoValue)};
        return read;
    };
    const int fd = ::open(list.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return read;
        if (errno == ELOOP) return refuse(AssociationFile::Outcome::symbolicLink, ELOOP);
        return refuse(AssociationFile::Outcome::failed, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        const int why = S_ISDIR(info.st_mode) ? EISDIR : EPERM;
        ::close(fd);
        return refuse(AssociationFile::Outcome::notOwnFile, why);
    }
    read.mode = info.st_mode & 07777;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return refuse(AssociationFile::Outcome::failed, error);
        }
        if (got == 0) break;
        read.bytes.append(buffer, static_cast<std::size_t>(got));
        if (read.bytes.size() > maximumListBytes) {
            ::close(fd);
            return refuse(AssociationFile::Outcome::failed, EFBIG);
        }
    }
    ::close(fd);
    return read;
}

// A temporary beside the list, synced, renamed over it (unless a link took its place meanwhile),
// and the folder synced.
std::optional<Error> replaceList(const fs::path& list, const std::string& bytes, mode_t mode) {
    const fs::path folder = list.parent_path();
    std::string pattern = (folder / ("." + list.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fileError(errno);
    int error = 0;
    for (std::size_t written = 0; written < bytes.size() && error == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : EIO;
        else written += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    struct stat now {};
    if (error == 0 && ::lstat(list.c_str(), &now) == 0 && S_ISLNK(now.st_mode)) error = ELOOP;
    if (error == 0 && ::rename(pattern.c_str(), list.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(pattern.c_str());
        return fileError(error);
    }
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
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
    while (keyEnd > start && (line.raw[keyEnd - 1] == ' ' || line.raw[keyEnd - 1] == '\t')) --keyEnd;
    std::size_t valueAt = equals + 1;
    while (valueAt < end && (line.raw[valueAt] == ' ' || line.raw[valueAt] == '\t')) ++valueAt;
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

void AssociationFile::makeDefault(const std::vector<std::string>& types, const std::string& desktopID) {
    for (const std::string& type : types) {
        const auto named = value(defaultGroup, type);
        const std::vector<std::string> defaults = named ? itemsOf(*named) : std::vector<std::string>{};
        if (defaults.empty() || defaults.front() != desktopID) set(defaultGroup, type, desktopID);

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
    auto file = parse(read.bytes);
    if (!file) return {Outcome::notParsed, Error{"g-key-file-error-quark", G_KEY_FILE_ERROR_PARSE}};
    edit(*file);
    const std::string text = file->text();
    if (text == read.bytes) return {Outcome::unchanged, std::nullopt};
    if (!list.parent_path().empty() && g_mkdir_with_parents(list.parent_path().c_str(), 0700) != 0) {
        return {Outcome::failed, fileError(errno)};
    }
    if (auto error = replaceList(list, text, read.mode)) {
        return {error->code == G_FILE_ERROR_LOOP ? Outcome::symbolicLink : Outcome::failed, error};
    }
    return {Outcome::written, std::nullopt};
}

AssociationFile::Result AssociationFile::setDefault(const fs::path& list,
                                                    const std::vector<std::string>& types,
                                                    const std::string& desktopID) {
    const bool plainTypes =
        std::all_of(types.begin(), types.end(), [](const std::string& type) { return plain(type, true); });
    if (!plainTypes || !plain(desktopID, false)) return {Outcome::failed, fileError(EINVAL)};
    return rewrite(list, [&](AssociationFile& file) { file.makeDefault(types, desktopID); });
}

AssociationFile::Result AssociationFile::removeFrom(const fs::path& list, const std::string& desktopID) {
    if (!plain(desktopID, false)) return {Outcome::failed, fileError(EINVAL)};
    return rewrite(list, [&](AssociationFile& file) { file.removeApplication(desktopID); });
}

std::string_view AssociationFile::describe(Outcome outcome) {
    switch (outcome) {
        case Outcome::written: return "was updated";
        case Outcome::unchanged: return "names that default already";
        case Outcome::symbolicLink: return "is a symbolic link, so it was left as it is";
        case Outcome::notParsed: return "has lines GLib cannot read, so it was left as it is";
        case Outcome::notOwnFile: return "is not a regular file of this user, so it was left as it is";
        case Outcome::failed: return "could not be read or written";
    }
    return "could not be read or written";
}

}  // namespace gw
