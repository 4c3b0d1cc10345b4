/*
 * Reads a JSON configuration and hands out its members while checking their form. load passes the
 * bytes from readBounded to fromText, which yields a JSON object; Members then wraps that object,
 * or one nested in it, and notes each name taken. finish compares those notes with the names
 * present, so it has to come after all the taking calls, optional ones included. Failures are
 * thrown as ConfigurationError.
 */
#include "services/common/ConfigurationFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/FlightCheckStrictJSON.h"

namespace gw::services::ConfigurationFile {

namespace {

std::string readBounded(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the
    // S_ISREG check then refuses it. O_NOFOLLOW concerns only the last part of the path, so links
    // among its folders are still followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) throw ConfigurationError("the configuration file " + path.string() + " " + whyNotOpened(path, errno));
    struct stat info {};
    std::string bytes;
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // path is replaced meanwhile.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
              static_cast<std::size_t>(info.st_size) <= maximumBytes;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
        std::size_t filled = 0;
        // A read may return less than asked, so it repeats until the end of the file or a full
        // buffer. For a file of 100 bytes the buffer holds 101: filled ends at 100 if nothing
        // changed, at 101 if it grew, and below 100 if it shrank; only 100 is accepted.
        while (filled < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            filled += static_cast<std::size_t>(n);
        }
        // One byte more than the size was asked for: a file that grew while read is refused.
        ok = ok && filled == static_cast<std::size_t>(info.st_size);
        bytes.resize(filled);
    }
    ::close(fd);
    if (!ok) throw ConfigurationError("the configuration file is not a regular file of at most 64 KiB");
    return bytes;
}

}  // namespace

nlohmann::json load(const std::filesystem::path& path) { return fromText(readBounded(path)); }

std::string whyNotOpened(const std::filesystem::path& path, int error) {
    struct stat info {};
    // O_NOFOLLOW answers ELOOP for a link, the same as for a loop of links.
    if (error == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return "is a symbolic link";
    switch (error) {
    case ENOENT: return "does not exist";
    case EACCES: return "cannot be read (permission denied)";
    case EISDIR: return "is not a file";
    case ENOTDIR: return "does not exist (a folder on its path is not a folder)";
    default: return "cannot be opened (" + std::string(std::strerror(error)) + ")";
    }
}

nlohmann::json fromText(std::string_view text) {
    // readBounded has its own bound; this one covers text that reaches fromText directly.
    if (text.size() > maximumBytes) throw ConfigurationError("the configuration is larger than 64 KiB");
    auto parsed = FlightCheckStrictJSON::decode(text);
    if (!parsed) throw ConfigurationError("the configuration is not strict JSON (one value, no repeated key)");
    if (!parsed->is_object()) throw ConfigurationError("the configuration is not a JSON object");
    return std::move(*parsed);
}

// Keeps a pointer to the JSON, not a copy: the object must outlive this Members and those made
// from it for nested objects. An empty path means the top level.
Members::Members(const nlohmann::json& object, std::string path) : object_(&object), path_(std::move(path)) {
    if (!object.is_object()) throw ConfigurationError((path_.empty() ? "the configuration" : path_) + " is not an object");
}

// Builds the dotted name used in errors: "listen" at the top level, "tls.key" for the member key
// under the path tls.
std::string Members::where(std::string_view name) const {
    return path_.empty() ? std::string(name) : path_ + "." + std::string(name);
}

// Asking does not count as taking: a member that is only asked about is still refused by finish.
bool Members::has(std::string_view name) const { return object_->contains(name); }

const nlohmann::json& Members::take(std::string_view name) {
    const auto found = object_->find(name);
    if (found == object_->end()) throw ConfigurationError("missing member " + where(name));
    // Noted before the caller checks the form, which does no harm since a wrong form throws
    // anyway.
    taken_.insert(std::string(name));
    return *found;
}

std::string Members::text(std::string_view name) {
    const auto& value = take(name);
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        throw ConfigurationError(where(name) + " must be a non-empty string");
    }
    return value.get<std::string>();
}

std::optional<std::string> Members::optionalText(std::string_view name) {
    // Only absence gives nothing. A member that is present but null or empty goes on to text and
    // is refused there.
    if (!has(name)) return std::nullopt;
    return text(name);
}

// Both bounds are inclusive. A floating-point number is refused even when its value is whole.
std::int64_t Members::integer(std::string_view name, std::int64_t minimum, std::int64_t maximum) {
    const auto& value = take(name);
    if (!value.is_number_integer()) throw ConfigurationError(where(name) + " must be an integer");
    const std::int64_t number = value.get<std::int64_t>();
    // Compared as unsigned first, because a value above the signed range would wrap in number:
    // 18446744073709551615 would read as -1 and could pass a minimum of -1.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(maximum)) {
        throw ConfigurationError(where(name) + " is out of range");
    }
    if (number < minimum || number > maximum) throw ConfigurationError(where(name) + " is out of range");
    return number;
}

std::optional<std::int64_t> Members::optionalInteger(std::string_view name, std::int64_t minimum, std::int64_t maximum) {
    if (!has(name)) return std::nullopt;
    return integer(name, minimum, maximum);
}

bool Members::boolean(std::string_view name) {
    const auto& value = take(name);
    if (!value.is_boolean()) throw ConfigurationError(where(name) + " must be true or false");
    return value.get<bool>();
}

// The parent notes only the name of the nested object. Unknown members inside it are refused only
// if finish is called on the returned Members too.
Members Members::object(std::string_view name) { return Members(take(name), where(name)); }

std::optional<Members> Members::optionalObject(std::string_view name) {
    if (!has(name)) return std::nullopt;
    return object(name);
}

std::optional<std::vector<std::string>> Members::optionalTextList(std::string_view name) {
    if (!has(name)) return std::nullopt;
    const auto& value = take(name);
    if (!value.is_array() || value.empty()) throw ConfigurationError(where(name) + " must be a non-empty list");
    std::vector<std::string> items;
    for (const auto& item : value) {
        if (!item.is_string() || item.get_ref<const std::string&>().empty())
            throw ConfigurationError(where(name) + " must list non-empty strings");
        items.push_back(item.get<std::string>());
    }
    return items;
}

// Takes the object as a whole, so finish does not look at the names inside it. Unlike text, it
// accepts empty strings, and an empty object gives an empty list.
std::vector<std::pair<std::string, std::string>> Members::textMap(std::string_view name) {
    const auto& value = take(name);
    if (!value.is_object()) throw ConfigurationError(where(name) + " must be an object");
    std::vector<std::pair<std::string, std::string>> members;
    for (const auto& [key, item] : value.items()) {
        if (!item.is_string()) throw ConfigurationError(where(name) + "." + key + " must be a string");
        members.emplace_back(key, item.get<std::string>());
    }
    return members;
}

// Checks this level only and throws at the first name that was not taken.
void Members::finish() const {
    for (const auto& [key, value] : object_->items()) {
        (void)value;
        if (!taken_.contains(key)) throw ConfigurationError("unknown member " + where(key));
    }
}

}  // namespace gw::services::ConfigurationFile
