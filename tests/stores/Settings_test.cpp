#include "stores/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stores/Log.h"
#include "stores/PrivateFile.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

unsigned mode(const fs::path& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// What `ls -la --time-style=full-iso` shows for the folder.
std::string listing(const fs::path& folder) {
    // The parent ("..") is shared with other tests running at the same time: leave it out, and fold
    // the runs of spaces, since ls pads its columns to the parent's link count too.
    const std::string command = "ls -la --time-style=full-iso '" + folder.string() + "' | grep -v ' \\.\\.$' | tr -s ' '";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        std::size_t got = 0;
        while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), got);
        pclose(pipe);
    }
    return out;
}

// 2031-04-05T06:07:08Z
const auto kNow = std::chrono::system_clock::from_time_t(1933135628);
const char* const kQuarantined = "settings.json.corrupt-2031-04-05T06:07:08Z";

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gw-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        file_ = folder_ / "settings.json";
        char logPattern[] = "/tmp/gw-settings-log-XXXXXX";
        ASSERT_NE(mkdtemp(logPattern), nullptr);
        logFolder_ = logPattern;
        Log::resetForTesting(logFolder_ / "Glintwatch.log");
    }
    void TearDown() override {
        Log::stop();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        fs::remove_all(logFolder_, ignored);
    }

    std::vector<std::string> logLines() { return Log::tail(100); }
    bool logged(const std::string& message) {
        for (const auto& line : logLines()) {
            if (line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0) {
                return true;
            }
        }
        return false;
    }

    fs::path folder_;
    fs::path file_;
    fs::path logFolder_;
};

Settings with(const std::function<void(Settings&)>& change) {
    Settings settings;
    change(settings);
    return settings;
}

TEST(SettingsRepair, EachKeyFallsBackOnItsOwn) {
    const std::string browser300(300, 'a');
    const std::string language35 = std::string(35, 'x');
    struct Case {
        std::string json;
        Settings expected;
    } cases[] = {
        {R"({})", Settings{}},
        {R"({"unknown": [1, 2], "paused": true})", with([](Settings& s) { s.paused = true; })},
        // Retention: only the integers 0, 7, 30 and 90.
        {R"({"historyRetentionDays": 30})", with([](Settings& s) { s.historyRetentionDays = 30; })},
        {R"({"historyRetentionDays": 7})", with([](Settings& s) { s.historyRetentionDays = 7; })},
        {R"({"historyRetentionDays": 90})", with([](Settings& s) { s.historyRetentionDays = 90; })},
        {R"({"historyRetentionDays": 14})", Settings{}},
        {R"({"historyRetentionDays": -30})", Settings{}},
        {R"({"historyRetentionDays": "30"})", Settings{}},
        {R"({"historyRetentionDays": 30.0})", Settings{}},
        {R"({"historyRetentionDays": 18446744073709551615})", Settings{}},
        // Booleans only as JSON Booleans.
        {R"({"paused": "true"})", Settings{}},
        {R"({"paused": 1})", Settings{}},
        {R"({"holdShorteners": null})", Settings{}},
        {R"({"holdShorteners": false, "showSourceApp": false, "suggestCloudCheck": false})", with([](Settings& s) {
             s.holdShorteners = false;
             s.showSourceApp = false;
             s.suggestCloudCheck = false;
         })},
        {R"({"loginItemOffered": true, "networkDisclosureAccepted": true, "onboardingCompleted": true,
             "notifyCloudCheckDone": true})",
         with([](Settings& s) {
             s.loginItemOffered = s.networkDisclosureAccepted = s.onboardingCompleted = s.notifyCloudCheckDone = true;
         })},
        // Appearance: exact, case-sensitive.
        {R"({"appearance": "dark"})", with([](Settings& s) { s.appearance = "dark"; })},
        {R"({"appearance": "light"})", with([](Settings& s) { s.appearance = "light"; })},
        {R"({"appearance": "Dark"})", Settings{}},
        {R"({"appearance": 1})", Settings{}},
        // Language: 1 to 35 letters, marks, numbers, "-" and "_".
        {R"({"languageOverride": "pt-BR"})", with([](Settings& s) { s.languageOverride = "pt-BR"; })},
        {R"({"languageOverride": "zh_Hans"})", with([](Settings& s) { s.languageOverride = "zh_Hans"; })},
        {R"({"languageOverride": "de\u0301"})", with([](Settings& s) { s.languageOverride = "de\u0301"; })},
        {"{\"languageOverride\": \"" + language35 + "\"}", with([&](Settings& s) { s.languageOverride = language35; })},
        {"{\"languageOverride\": \"" + language35 + "x\"}", Settings{}},
        {R"({"languageOverride": ""})", Settings{}},
        {R"({"languageOverride": "pt BR"})", Settings{}},
        {R"({"languageOverride": "../de"})", Settings{}},
        {R"({"languageOverride": ["de"]})", Settings{}},
        // Browser: a desktop-file ID, cut to 255 bytes.
        {R"({"targetBrowserBundleID": "org.mozilla.firefox"})",
         with([](Settings& s) { s.targetBrowserBundleID = "org.mozilla.firefox"; })},
        {R"({"targetBrowserBundleID": "firefox-esr"})", with([](Settings& s) { s.targetBrowserBundleID = "firefox-esr"; })},
        {"{\"targetBrowserBundleID\": \"" + browser300 + "\"}",
         with([](Settings& s) { s.targetBrowserBundleID = std::string(255, 'a'); })},
        {R"({"targetBrowserBundleID": ""})", Settings{}},
        {R"({"targetBrowserBundleID": "../../bin/sh"})", Settings{}},
        {R"({"targetBrowserBundleID": "a/b"})", Settings{}},
        {R"({"targetBrowserBundleID": "-x"})", Settings{}},
        {R"({"targetBrowserBundleID": "fïrefox"})", Settings{}},
        {R"({"targetBrowserBundleID": 5})", Settings{}},
    };
    for (const Case& c : cases) {
        const json parsed = json::parse(c.json, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << c.json;
        EXPECT_EQ(Settings::fromJSON(parsed), c.expected) << c.json;
    }
}

TEST(DesktopFileID, Rule) {
    for (const char* good : {"firefox-esr", "org.mozilla.firefox", "a.b", "chromium_browser", "A1", "a."}) {
        EXPECT_TRUE(isDesktopFileID(good)) << good;
    }
    for (const char* bad : {"", ".hidden", "-x", "a..b", "a/b", "a b", "f\xc3\xafrefox", "a\nb", "a$b"}) {
        EXPECT_FALSE(isDesktopFileID(bad)) << bad;
    }
    EXPECT_TRUE(isDesktopFileID(std::string(255, 'a')));
    EXPECT_FALSE(isDesktopFileID(std::string(256, 'a')));
}

TEST_F(SettingsTest, MissingFileGivesDefaultsAndFirstRun) {
    const auto loaded = Settings::load(file_, true);
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_TRUE(loaded.settings.holdShorteners && loaded.settings.showSourceApp && loaded.settings.suggestCloudCheck);
    EXPECT_EQ(loaded.settings.appearance, "system");
    EXPECT_TRUE(loaded.fileWasMissing);
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(SettingsTest, CorruptFileIsLeftInPlaceUntilSetAside) {
    const std::string corrupt[] = {"", "null", "[]", "[1, 2]", "\"text\"", R"({"paused": tr)", "{\"a\": \"\xff\"}"};
    for (const std::string& bytes : corrupt) {
        put(file_, bytes);
        const auto loaded = Settings::load(file_, true);
        EXPECT_EQ(loaded.settings, Settings{}) << bytes;
        EXPECT_FALSE(loaded.fileWasMissing) << bytes;
        EXPECT_TRUE(loaded.fileNotRead) << bytes;
        EXPECT_EQ(contents(file_), bytes);
        EXPECT_FALSE(fs::exists(folder_ / kQuarantined)) << bytes;

        fs::path kept;
        ASSERT_TRUE(Settings::setAside(file_, kNow, &kept)) << bytes;
        EXPECT_EQ(kept, folder_ / kQuarantined);
        EXPECT_FALSE(fs::exists(file_)) << bytes;
        EXPECT_EQ(contents(folder_ / kQuarantined), bytes);
        fs::remove(folder_ / kQuarantined);
    }
    EXPECT_TRUE(logged("settings: corrupt file left in place until settings are saved"));
    EXPECT_TRUE(logged("settings: corrupt file quarantined"));
    // Nothing to set aside is no failure.
    fs::path kept = "x";
    EXPECT_TRUE(Settings::setAside(file_, kNow, &kept));
    EXPECT_TRUE(kept.empty());
}

TEST_F(SettingsTest, LoadingWithoutRepairChangesNothing) {
    put(file_, R"({"paused": tr)");
    chmod(file_.c_str(), 0644);
    put(folder_ / ".settings.json.write-3F2504E0-4F89-41D3-9A0C-0305E82C3301", "partial");
    const std::string before = listing(folder_);
    ASSERT_NE(before.find("settings.json"), std::string::npos);

    const auto loaded = Settings::load(file_, false);
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_FALSE(loaded.fileWasMissing);
    EXPECT_EQ(listing(folder_), before);

    // A readable file is read as it is, and still nothing changes.
    put(file_, R"({"paused": true})");
    chmod(file_.c_str(), 0644);
    const std::string readable = listing(folder_);
    EXPECT_TRUE(Settings::load(file_, false).settings.paused);
    EXPECT_EQ(listing(folder_), readable);
    EXPECT_EQ(mode(file_), 0644u);
}

TEST_F(SettingsTest, UnreadableFileIsLeftInPlace) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    put(file_, R"({"paused": true})");
    chmod(file_.c_str(), 0);
    const std::string before = listing(folder_);
    const auto loaded = Settings::load(file_, true);
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_FALSE(loaded.fileWasMissing);
    EXPECT_TRUE(loaded.fileNotRead);
    EXPECT_EQ(listing(folder_), before);
    EXPECT_TRUE(logged("settings: file could not be read; defaults used and the file left in place"));
}

// A settings file another user put there (say, root's 0644 file with "paused") is not obeyed.
TEST_F(SettingsTest, AnotherUsersFileIsNotObeyedAndLeftInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
    put(file_, R"({"paused": true})");
    chmod(file_.c_str(), 0644);
    ASSERT_EQ(chown(file_.c_str(), 65534, 65534), 0);
    const std::string before = listing(folder_);
    const auto loaded = Settings::load(file_, true);
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_FALSE(loaded.settings.paused);
    EXPECT_FALSE(loaded.fileWasMissing);
    EXPECT_TRUE(loaded.fileNotRead);
    EXPECT_EQ(listing(folder_), before);
    struct stat st {};
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_TRUE(logged("settings: file belongs to another user; defaults used and the file left in place"));
}

TEST_F(SettingsTest, RepairingLoadMakesTheFilePrivateAndClearsTemporaries) {
    put(file_, R"({"historyRetentionDays": 14, "appearance": "dark"})");
    chmod(file_.c_str(), 0644);
    const fs::path temporary = folder_ / ".settings.json.write-3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    const fs::path other = folder_ / ".settings.json.export-3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    put(temporary, "partial");
    put(other, "export");
    const auto loaded = Settings::load(file_, true);
    EXPECT_EQ(loaded.settings.appearance, "dark");
    EXPECT_EQ(loaded.settings.historyRetentionDays, 0);
    EXPECT_EQ(mode(file_), 0600u);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(fs::exists(other));
    // A wrong value is not rewritten by loading.
    EXPECT_NE(contents(file_).find("14"), std::string::npos);
}

TEST_F(SettingsTest, OneMebibyteLimit) {
    const std::string object = R"({"paused": true})";
    put(file_, object + std::string(1048576 - object.size(), ' '));
    ASSERT_EQ(fs::file_size(file_), 1048576u);
    EXPECT_TRUE(Settings::load(file_, true).settings.paused);
    EXPECT_TRUE(fs::exists(file_));

    put(file_, object + std::string(1048577 - object.size(), ' '));
    const auto loaded = Settings::load(file_, true);
    EXPECT_FALSE(loaded.settings.paused);
    EXPECT_FALSE(loaded.fileWasMissing);
    EXPECT_TRUE(loaded.fileNotRead);
    EXPECT_EQ(fs::file_size(file_), 1048577u);
    ASSERT_TRUE(Settings::setAside(file_, kNow));
    EXPECT_EQ(fs::file_size(folder_ / kQuarantined), 1048577u);
}

TEST_F(SettingsTest, QuarantineNeverReplacesAnEarlierCopy) {
    put(folder_ / kQuarantined, "earlier");
    put(file_, "not json");
    const auto loaded = Settings::load(file_, true);
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_FALSE(Settings::setAside(file_, kNow));
    EXPECT_EQ(contents(folder_ / kQuarantined), "earlier");
    EXPECT_EQ(contents(file_), "not json");
    EXPECT_TRUE(logged("settings: corrupt file could not be set aside — NSPOSIXErrorDomain#17 (EEXIST)"));
}

TEST_F(SettingsTest, SymbolicLinkIsSetAsideNotFollowed) {
    const fs::path target = folder_ / "elsewhere.json";
    put(target, R"({"paused": true})");
    fs::create_symlink(target, file_);
    const auto loaded = Settings::load(file_, true);
    EXPECT_FALSE(loaded.settings.paused);
    EXPECT_TRUE(loaded.fileNotRead);
    EXPECT_TRUE(fs::is_symlink(file_));
    ASSERT_TRUE(Settings::setAside(file_, kNow));
    EXPECT_TRUE(fs::is_symlink(folder_ / kQuarantined));
    EXPECT_EQ(contents(target), R"({"paused": true})");
}

TEST_F(SettingsTest, SaveWritesSortedKeysAndReadsBack) {
    const Settings plain;
    ASSERT_TRUE(plain.save(file_, PrivateFileIO::live()));
    json written = json::parse(contents(file_));
    EXPECT_EQ(written.size(), 10u);
    EXPECT_FALSE(written.contains("targetBrowserBundleID"));
    EXPECT_FALSE(written.contains("languageOverride"));
    EXPECT_EQ(mode(file_), 0600u);
    EXPECT_EQ(mode(folder_), 0700u);

    Settings full;
    full.targetBrowserBundleID = "org.mozilla.firefox";
    full.languageOverride = "pt-BR";
    full.paused = true;
    full.historyRetentionDays = 30;
    full.appearance = "light";
    full.onboardingCompleted = true;
    ASSERT_TRUE(full.save(file_, PrivateFileIO::live()));
    const std::string text = contents(file_);
    written = json::parse(text);
    EXPECT_EQ(written.size(), 12u);
    EXPECT_LT(text.find("\"appearance\""), text.find("\"historyRetentionDays\""));
    EXPECT_LT(text.find("\"paused\""), text.find("\"targetBrowserBundleID\""));
    EXPECT_NE(text.find('\n'), text.rfind('\n'));
    const auto loaded = Settings::load(file_, true);
    EXPECT_EQ(loaded.settings, full);
    EXPECT_FALSE(loaded.fileWasMissing);
}

TEST_F(SettingsTest, FailedWriteLogsAndLeavesTheFile) {
    put(file_, R"({"paused": true})");
    int writes = 0;
    const PrivateFileIO failing{[&](std::string_view, const fs::path&) -> std::optional<Error> {
                                    ++writes;
                                    return Error::posix(EACCES);
                                },
                                [](const fs::path&) -> std::optional<Error> { return std::nullopt; }};
    Settings settings;
    settings.appearance = "dark";
    EXPECT_FALSE(settings.save(file_, failing));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(contents(file_), R"({"paused": true})");
    EXPECT_TRUE(logged("settings: save failed — NSPOSIXErrorDomain#13 (EACCES)"));
    for (const auto& line : logLines()) EXPECT_EQ(line.find("dark"), std::string::npos) << line;
}

TEST_F(SettingsTest, TextThatIsNotUTF8IsRefusedWithoutWriting) {
    int writes = 0;
    const PrivateFileIO counting{[&](std::string_view, const fs::path&) -> std::optional<Error> {
                                     ++writes;
                                     return std::nullopt;
                                 },
                                 [](const fs::path&) -> std::optional<Error> { return std::nullopt; }};
    Settings settings;
    settings.languageOverride = std::string("de\xff", 3);
    EXPECT_FALSE(settings.serialized().has_value());
    EXPECT_FALSE(settings.save(file_, counting));
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(fs::exists(file_));
}

}  // namespace
}  // namespace gw
