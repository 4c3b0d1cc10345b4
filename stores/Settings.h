// The user's own choices and settings.json, the file that keeps them between runs.
//
// The reader is forgiving: every key has a default and a rule, a wrong or missing value falls back
// to its default on its own. A file that cannot be read as settings at all (not a JSON object, cut
// short, over its limit, not a regular file, another user's, an input error) is left exactly where
// it is, and is moved aside as settings.json.corrupt-<UTC time> only before new settings are saved
// in its place. The diagnostic report reads the file without repairing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "stores/PrivateFile.h"

namespace gw {

// A desktop-file ID without ".desktop" (how another application is named on Linux, e.g.
// "firefox-esr" or "org.mozilla.firefox"): 1 to 255 bytes of ASCII letters, digits, ".", "_" and
// "-", without "..", not beginning with "-" or ".".
bool isDesktopFileID(std::string_view identifier);

struct LoadedSettings;

struct Settings {
    std::optional<std::string> targetBrowserBundleID;  // browser that receives links let through
    bool paused = false;                               // checking paused: links go straight through
    bool holdShorteners = true;                        // hold links whose only findings are shorteners
    bool showSourceApp = true;                         // record the sending application in the history
    std::int64_t historyRetentionDays = 0;             // 0 (history off), 7, 30 or 90
    bool suggestCloudCheck = true;                     // the hold window offers Cloud Check
    std::string appearance = "system";                 // "system", "light" or "dark"
    std::optional<std::string> languageOverride;       // interface language; absent = the system's
    bool loginItemOffered = false;
    bool networkDisclosureAccepted = false;  // every online request waits for this
    bool onboardingCompleted = false;
    bool notifyCloudCheckDone = false;

    bool operator==(const Settings&) const = default;

    // <Application Support>/Glintwatch/settings.json (only the path; the writer creates the folder).
    static std::filesystem::path url();

    // Reads the file. With repairStorage, stale write temporaries are removed first and a readable
    // file is set to 0600; without it nothing on disk changes. A file that cannot be read is never
    // touched here. Never fails: every problem ends in defaults.
    static LoadedSettings load(const std::filesystem::path& file, bool repairStorage);

    // Moves an unread file aside as <name>.corrupt-<UTC time of now>, never replacing anything,
    // before new settings are written in its place. True when nothing is left at the file's name
    // (keptAs then names the copy, or is empty when there was no file).
    static bool setAside(const std::filesystem::path& file,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
                         std::filesystem::path* keptAs = nullptr);

    // The file's content read as settings: absent when it is not a JSON object (a corrupt file).
    static std::optional<Settings> fromFileBytes(std::string_view bytes);

    // The repair rules applied to a parsed JSON object: each key read on its own, a wrong type or
    // value giving that key's default.
    static Settings fromJSON(const nlohmann::json& object);

    // The file's bytes: the object indented with sorted keys; absent when it cannot be serialised
    // (a text that is not valid UTF-8).
    std::optional<std::string> serialized() const;

    // Writes the file through fileIO; false (with a log line when the write failed) otherwise.
    bool save(const std::filesystem::path& file, const PrivateFileIO& fileIO) const;
};

struct LoadedSettings {
    Settings settings;
    bool fileWasMissing = false;  // the application's first-run flag
    // The file is there but its settings were not read: `settings` are the defaults, which must
    // not be acted on as the user's choices (no history removed, nothing saved over the file).
    bool fileNotRead = false;
};

}  // namespace gw
