// A service's configuration file, read strictly: a regular file (not a link) of at most 64 KiB,
// one JSON object without repeated keys, and every member either taken by the service or refused.
// A refusal names the member (never its value, which may be a path or an origin the operator
// would rather keep out of a shared log).
//
//   auto file = ConfigurationFile::load(path);            // or ConfigurationFile::fromText
//   ConfigurationFile::Members root(*file.value, "");
//   std::string listen = root.text("listen");
//   auto tls = root.optionalObject("tls");
//   root.finish();                                        // throws on an unknown member
//
// Every taking function throws ConfigurationError when the member is missing or of the wrong form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace gw::services {

class ConfigurationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace ConfigurationFile {

inline constexpr std::size_t maximumBytes = 64 * 1024;

// The file's top-level object; throws ConfigurationError.
nlohmann::json load(const std::filesystem::path& path);

// Why a file could not be opened, from the errno of the attempt: "does not exist", "is a symbolic
// link" (a link where none is followed), "cannot be read (permission denied)", "is not a file" or
// "cannot be opened (<the system's words>)".
std::string whyNotOpened(const std::filesystem::path& path, int error);
nlohmann::json fromText(std::string_view text);

// The members of one object, taken one by one; `finish` refuses what was not taken.
class Members {
public:
    Members(const nlohmann::json& object, std::string path);

    bool has(std::string_view name) const;
    std::string text(std::string_view name);
    std::optional<std::string> optionalText(std::string_view name);
    std::int64_t integer(std::string_view name, std::int64_t minimum, std::int64_t maximum);
    std::optional<std::int64_t> optionalInteger(std::string_view name, std::int64_t minimum, std::int64_t maximum);
    bool boolean(std::string_view name);
    Members object(std::string_view name);
    std::optional<Members> optionalObject(std::string_view name);
    // A non-empty list of non-empty strings, or nothing when the member is absent.
    std::optional<std::vector<std::string>> optionalTextList(std::string_view name);
    // The names of an object whose members the caller reads itself (each value a string).
    std::vector<std::pair<std::string, std::string>> textMap(std::string_view name);

    // Throws when a member was not taken.
    void finish() const;

private:
    const nlohmann::json& take(std::string_view name);
    std::string where(std::string_view name) const;

    const nlohmann::json* object_;
    std::string path_;
    std::set<std::string> taken_;
};

}  // namespace ConfigurationFile

}  // namespace gw::services
