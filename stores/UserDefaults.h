// The application's user defaults: a few interface memories kept outside settings.json, in
// $XDG_CONFIG_HOME/Glintwatch/Glintwatch.conf (QSettings, INI format).
//   "glintwatch.log.detailed"       Boolean, absent = false: per-link log lines
//   "glintwatch.main-window"        the main window's saved geometry
//   "glintwatch.dashboard.visited"  Boolean, absent = false: the dashboard was shown once
//   "AppleLanguages"                a one-element list: the interface language chosen in settings
//   "glintwatch.browser.last"       text: the browser last chosen in settings that were read or
//                                   saved, so that a settings file that cannot be read does not
//                                   take the user's browser with it
// One object per thread; the main thread is the only writer in the application. Once
// StorageClosure is closed for the removal, nothing is written any more (setters do nothing and
// sync answers false).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSettings;

namespace gw {

class UserDefaults {
public:
    static constexpr const char* detailedLogKey = "glintwatch.log.detailed";
    static constexpr const char* mainWindowKey = "glintwatch.main-window";
    static constexpr const char* dashboardVisitedKey = "glintwatch.dashboard.visited";
    static constexpr const char* languagesKey = "AppleLanguages";
    static constexpr const char* lastBrowserKey = "glintwatch.browser.last";

    // The application's own defaults file.
    UserDefaults();
    // Another file (tests).
    explicit UserDefaults(const std::filesystem::path& file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // $XDG_CONFIG_HOME/Glintwatch/Glintwatch.conf (see AppPaths::config).
    static std::filesystem::path standardFile();
    const std::filesystem::path& file() const { return file_; }

    // A stored Boolean; false when absent or not a Boolean.
    bool boolValue(std::string_view key) const;
    void setBool(std::string_view key, bool value);

    // Stored bytes (window geometry); absent when the key is absent.
    std::optional<std::string> bytesValue(std::string_view key) const;
    void setBytes(std::string_view key, std::string_view bytes);

    // A stored list of texts; absent when the key is absent.
    std::optional<std::vector<std::string>> stringList(std::string_view key) const;
    void setStringList(std::string_view key, const std::vector<std::string>& values);

    bool contains(std::string_view key) const;
    void remove(std::string_view key);

    // The interface language kept under "AppleLanguages": its first element when that is not empty.
    std::optional<std::string> languageOverride() const;
    // A language writes a one-element list; absent or empty removes the key.
    void setLanguageOverride(const std::optional<std::string>& language);

    // A stored text; absent when the key is absent or holds no text.
    std::optional<std::string> stringValue(std::string_view key) const;
    void setString(std::string_view key, std::string_view value);

    // Writes pending changes to the file; false when it could not be written.
    bool sync();

private:
    std::filesystem::path file_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace gw
