/*
 * Reads the settings file into Settings and writes it back. load looks at how the read went,
 * passes the bytes through fromFileBytes to fromJSON, and reports with two flags whether the
 * defaults it returns stand in for a missing file or for one it could not use. The small helpers
 * each judge one value, so a bad key costs only that key. After a load that reports an unread
 * file, setAside has to come before save, which does not look at what is already there.
 */
#include "stores/Settings.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QList>
#include <QString>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/AppPaths.h"
#include "stores/Log.h"

namespace gw {

namespace {

using nlohmann::json;

constexpr std::int64_t kMaximumFileBytes = 1048576;
constexpr std::size_t kMaximumBundleIDBytes = 255;
constexpr int kMaximumLanguageCharacters = 35;

bool isASCIILetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Only a JSON boolean counts; 0, 1 or the text "true" gives the fallback.
bool boolOr(const json& object, const char* key, bool fallback) {
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

std::optional<std::string> bundleID(const json& object) {
    const auto found = object.find("targetBrowserBundleID");
    if (found == object.end() || !found->is_string()) return std::nullopt;
    std::string identifier = found->get<std::string>();
    // An over-long identifier is cut to 255 bytes rather than dropped, and the ID rules then judge
    // what is left.
    if (identifier.size() > kMaximumBundleIDBytes) identifier.resize(kMaximumBundleIDBytes);
    if (!isDesktopFileID(identifier)) return std::nullopt;
    return identifier;
}

std::int64_t retention(const json& object) {
    const auto found = object.find("historyRetentionDays");
    if (found == object.end() || !found->is_number_integer()) return 0;
    // The parser stores a non-negative integer as unsigned, so a 30 from the file takes this
    // branch; comparing it as uint64 keeps a value above the int64 range from wrapping. The signed
    // branch below serves negative numbers and objects built in code from signed values. 30.0 is a
    // float and has already given 0.
    if (found->is_number_unsigned()) {
        const auto days = found->get<std::uint64_t>();
        return days == 7 || days == 30 || days == 90 ? static_cast<std::int64_t>(days) : 0;
    }
    const auto days = found->get<std::int64_t>();
    return days == 7 || days == 30 || days == 90 ? days : 0;
}

std::string appearanceValue(const json& object) {
    const auto found = object.find("appearance");
    if (found != object.end() && found->is_string()) {
        const auto& text = found->get_ref<const std::string&>();
        if (text == "system" || text == "light" || text == "dark") return text;
    }
    return "system";
}

// 1 to 35 characters (grapheme clusters), every code point a letter, mark or number, "-" or "_".
std::optional<std::string> languageValue(const json& object) {
    const auto found = object.find("languageOverride");
    if (found == object.end() || !found->is_string()) return std::nullopt;
    const auto& text = found->get_ref<const std::string&>();
    // The cap of 2240 bytes bounds the Unicode work before it starts; the limit of 35 characters
    // is counted further down.
    if (text.empty() || text.size() > 35 * 64) return std::nullopt;
    const QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (const char32_t codePoint : string.toUcs4()) {
        if (codePoint == '-' || codePoint == '_') continue;
        if (!QChar::isLetterOrNumber(codePoint) && !QChar::isMark(codePoint)) return std::nullopt;
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, string);
    int count = 0;
    // The finder starts at position 0, so each boundary it reaches closes one cluster. An "e"
    // followed by a combining accent counts once, and the 36th cluster refuses the text.
    while (graphemes.toNextBoundary() != -1) {
        if (++count > kMaximumLanguageCharacters) return std::nullopt;
    }
    return text;
}

// "2031-04-05T06:07:08Z".
std::string isoUTC(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[32];
    // The text has one-second resolution, so setting the same file aside twice within a second
    // meets a taken name, and the second attempt fails with EEXIST.
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(buffer, length);
}

// Moves the file aside without ever replacing something already at the new name. 0 or errno.
int quarantine(const std::filesystem::path& file, const std::filesystem::path& aside) {
    if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only these two codes lead to the fallback. Others, such as EEXIST and ENOENT, go back to
    // setAside, which counts ENOENT as success.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace rename.
    struct stat existing {};
    // lstat does not follow links, so a dangling symbolic link also counts as a taken name. Only
    // ENOENT shows that the name is free.
    if (lstat(aside.c_str(), &existing) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::rename(file.c_str(), aside.c_str()) == 0 ? 0 : errno;
}

// Sets a regular file (never through a symbolic link) to 0600.
void makePrivate(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The type check
    // and the mode change use one descriptor, so both concern the file that was opened. Failures
    // are ignored: load has its settings by then.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return;
    struct stat status {};
    if (fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode)) (void)fchmod(fd.get(), 0600);
}

}  // namespace

// Bytes are tested one by one against ASCII, so a multi-byte character fails, and so does "/".
// "org.mozilla.firefox" passes; "a..b" and ".hidden" do not.
bool isDesktopFileID(std::string_view identifier) {
    if (identifier.empty() || identifier.size() > kMaximumBundleIDBytes) return false;
    if (identifier.front() == '-' || identifier.front() == '.') return false;
    if (identifier.find("..") != std::string_view::npos) return false;
    for (const char c : identifier) {
        if (!isASCIILetterOrDigit(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

std::filesystem::path Settings::url() { return AppPaths::applicationSupport() / "settings.json"; }

Settings Settings::fromJSON(const json& object) {
    Settings settings;
    if (!object.is_object()) return settings;
    settings.targetBrowserBundleID = bundleID(object);
    settings.paused = boolOr(object, "paused", false);
    settings.holdShorteners = boolOr(object, "holdShorteners", true);
    settings.showSourceApp = boolOr(object, "showSourceApp", true);
    settings.historyRetentionDays = retention(object);
    settings.suggestCloudCheck = boolOr(object, "suggestCloudCheck", true);
    settings.appearance = appearanceValue(object);
    settings.languageOverride = languageValue(object);
    settings.loginItemOffered = boolOr(object, "loginItemOffered", false);
    settings.networkDisclosureAccepted = boolOr(object, "networkDisclosureAccepted", false);
    settings.onboardingCompleted = boolOr(object, "onboardingCompleted", false);
    settings.notifyCloudCheckDone = boolOr(object, "notifyCloudCheckDone", false);
    return settings;
}

LoadedSettings Settings::load(const std::filesystem::path& file, bool repairStorage) {
    if (repairStorage) (void)PrivateFile::removeTemporaryFiles(file);

    // A file that is there but not read stays exactly as it is: the defaults that stand in for it
    // are not the user's choices, and acting on them (a retention of 0, no browser) would delete
    // the history and forget the browser.
    const PrivateFile::ReadResult read = PrivateFile::readWithReason(file, kMaximumFileBytes);
    std::optional<Settings> settings;
    switch (read.failure) {
        // Only this result sets the first-run flag. There is no content to protect, so fileNotRead
        // stays false and new settings may be saved directly.
        case PrivateFile::ReadFailure::missing:
            return {Settings{}, true, false};
        // These two share the path of a corrupt file: settings stays empty, so the check after the
        // switch returns defaults with fileNotRead set.
        case PrivateFile::ReadFailure::notRegularFile:
        case PrivateFile::ReadFailure::tooLarge:
            break;
        case PrivateFile::ReadFailure::changedDuringRead:
        case PrivateFile::ReadFailure::ioError:
            Log::info("settings: file could not be read; defaults used and the file left in place");
            return {Settings{}, false, true};
        case PrivateFile::ReadFailure::notOwned:
            // Another user's file (or folder) is never obeyed.
            Log::info("settings: file belongs to another user; defaults used and the file left in place");
            return {Settings{}, false, true};
        case PrivateFile::ReadFailure::none:
            if (read.bytes) settings = fromFileBytes(*read.bytes);
            break;
    }
    if (!settings) {
        if (repairStorage) Log::info("settings: corrupt file left in place until settings are saved");
        return {Settings{}, false, true};
    }
    // Reached only after a successful parse, so the mode of an unread file is left alone.
    if (repairStorage) makePrivate(file);
    return {*settings, false, false};
}

bool Settings::setAside(const std::filesystem::path& file, std::chrono::system_clock::time_point now,
                        std::filesystem::path* keptAs) {
    if (keptAs != nullptr) keptAs->clear();
    const std::filesystem::path aside = file.string() + ".corrupt-" + isoUTC(now);
    const int error = quarantine(file, aside);
    // There was nothing to move, so the name is already free, and keptAs stays empty as cleared
    // above.
    if (error == ENOENT) return true;
    if (error != 0) {
        Log::info("settings: corrupt file could not be set aside — " + Log::errorShape(Error::posix(error)));
        return false;
    }
    Log::info("settings: corrupt file quarantined");
    if (keptAs != nullptr) *keptAs = aside;
    return true;
}

std::optional<Settings> Settings::fromFileBytes(std::string_view bytes) {
    // Malformed text gives a discarded value instead of an exception. "[]" is valid JSON but is
    // refused, while "{}" is accepted and yields every default.
    const json object = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    return fromJSON(object);
}

// Values are written as they stand, without the reader's rules: a historyRetentionDays of 14 is
// written and comes back as 0. An unset optional leaves its key out, which the reader takes as
// absent. Keys that Settings does not know are not carried over from a loaded file.
std::optional<std::string> Settings::serialized() const {
    json object = json::object();
    if (targetBrowserBundleID) object["targetBrowserBundleID"] = *targetBrowserBundleID;
    object["paused"] = paused;
    object["holdShorteners"] = holdShorteners;
    object["showSourceApp"] = showSourceApp;
    object["historyRetentionDays"] = historyRetentionDays;
    object["suggestCloudCheck"] = suggestCloudCheck;
    object["appearance"] = appearance;
    if (languageOverride) object["languageOverride"] = *languageOverride;
    object["loginItemOffered"] = loginItemOffered;
    object["networkDisclosureAccepted"] = networkDisclosureAccepted;
    object["onboardingCompleted"] = onboardingCompleted;
    object["notifyCloudCheckDone"] = notifyCloudCheckDone;
    try {
        // The object keeps its keys sorted; text that is not valid UTF-8 throws here.
        return object.dump(2) + "\n";
    } catch (const json::exception&) {
        return std::nullopt;
    } catch (const std::exception&) {
        // Other failures while the text is built, such as running out of memory, also end as an
        // absent result, so save reports them as false.
        return std::nullopt;
    }
}

bool Settings::save(const std::filesystem::path& file, const PrivateFileIO& fileIO) const {
    const std::optional<std::string> bytes = serialized();
    if (!bytes) return false;
    if (const std::optional<Error> error = fileIO.write(*bytes, file)) {
        Log::info("settings: save failed — " + Log::errorShape(*error));
        return false;
    }
    return true;
}

}  // namespace gw
