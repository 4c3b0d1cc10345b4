#include "stores/ManagedPolicy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stores/Log.h"
#include "stores/ManagedSettingsOverlay.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<json> forced(const char* text) { return json::parse(text); }

TEST(ManagedPolicyValidators, Booleans) {
    EXPECT_EQ(ManagedPolicy::boolean(forced("true")), true);
    EXPECT_EQ(ManagedPolicy::boolean(forced("false")), false);
    for (const char* refused : {"0", "1", "\"true\"", "\"false\"", "null", "[]", "{}", "1.0"}) {
        EXPECT_EQ(ManagedPolicy::boolean(forced(refused)), std::nullopt) << refused;
    }
    EXPECT_EQ(ManagedPolicy::boolean(std::nullopt), std::nullopt);
}

TEST(ManagedPolicyValidators, RetentionDays) {
    for (const long long days : {0LL, 7LL, 30LL, 90LL}) {
        EXPECT_EQ(ManagedPolicy::retentionDays(json(days)), days);
        EXPECT_EQ(ManagedPolicy::retentionDays(json(static_cast<unsigned long long>(days))), days);
    }
    for (const char* refused : {"14", "30.0", "\"30\"", "-7", "90.0", "true", "null", "18446744073709551615", "3e1"}) {
        EXPECT_EQ(ManagedPolicy::retentionDays(forced(refused)), std::nullopt) << refused;
    }
}

TEST(ManagedPolicyValidators, BundleIdentifiers) {
    for (const char* accepted : {"a.b", "firefox-esr", "org.mozilla.Firefox", "chromium_browser", "brave-browser"}) {
        EXPECT_EQ(ManagedPolicy::bundleIdentifier(json(accepted)), accepted);
    }
    const std::string longest(255, 'b');
    EXPECT_EQ(ManagedPolicy::bundleIdentifier(json(longest)), longest);
    for (const std::string& refused :
         {std::string(), std::string("a..b"), std::string("-x"), std::string(".x"), std::string("a/b"),
          std::string("../firefox"), std::string("f\xc3\xafrefox"), std::string("a b"), std::string(256, 'b')}) {
        EXPECT_EQ(ManagedPolicy::bundleIdentifier(json(refused)), std::nullopt) << refused;
    }
    EXPECT_EQ(ManagedPolicy::bundleIdentifier(forced("5")), std::nullopt);
    EXPECT_EQ(ManagedPolicy::bundleIdentifier(forced("[\"a.b\"]")), std::nullopt);
}

Settings userSettings() {
    Settings local;
    local.targetBrowserBundleID = "firefox-esr";
    local.paused = true;
    local.holdShorteners = false;
    local.showSourceApp = true;
    local.historyRetentionDays = 7;
    local.suggestCloudCheck = true;
    local.appearance = "dark";
    local.languageOverride = "de";
    local.onboardingCompleted = true;
    return local;
}

TEST(ManagedPolicy, ForcedValuesOverTheLocalSettings) {
    const Settings local = userSettings();
    struct Case {
        const char* forcedJSON;
        std::function<void(Settings&)> effectiveChange;
        std::function<void(ManagedPolicy&)> policyChange;
    } cases[] = {
        {"{}", [](Settings&) {}, [](ManagedPolicy&) {}},
        // Forcing "paused" to true cannot pause; to false it requires checking.
        {R"({"paused": true})", [](Settings&) {}, [](ManagedPolicy&) {}},
        {R"({"paused": false})", [](Settings& s) { s.paused = false; }, [](ManagedPolicy& p) { p.requireChecking = true; }},
        {R"({"paused": 0})", [](Settings&) {}, [](ManagedPolicy&) {}},
        // Forcing "holdShorteners" can only require holds.
        {R"({"holdShorteners": true})", [](Settings& s) { s.holdShorteners = true; },
         [](ManagedPolicy& p) { p.requireShortenerHolds = true; }},
        {R"({"holdShorteners": false})", [](Settings&) {}, [](ManagedPolicy&) {}},
        {R"({"historyRetentionDays": 30})", [](Settings& s) { s.historyRetentionDays = 30; },
         [](ManagedPolicy& p) { p.historyRetentionDays = 30; }},
        {R"({"historyRetentionDays": 0})", [](Settings& s) { s.historyRetentionDays = 0; },
         [](ManagedPolicy& p) { p.historyRetentionDays = 0; }},
        {R"({"historyRetentionDays": 14})", [](Settings&) {}, [](ManagedPolicy&) {}},
        {R"({"historyRetentionDays": 30.0})", [](Settings&) {}, [](ManagedPolicy&) {}},
        {R"({"historyRetentionDays": "30"})", [](Settings&) {}, [](ManagedPolicy&) {}},
        {R"({"storeSourceApplication": false})", [](Settings& s) { s.showSourceApp = false; },
         [](ManagedPolicy& p) { p.storeSourceApplication = false; }},
        {R"({"storeSourceApplication": 0})", [](Settings&) {}, [](ManagedPolicy&) {}},
        {R"({"disableCloudCheck": true})", [](Settings& s) { s.suggestCloudCheck = false; },
         [](ManagedPolicy& p) { p.disableCloudCheck = true; }},
        {R"({"disableCloudCheck": 1})", [](Settings&) {}, [](ManagedPolicy&) {}},
        {R"({"disableDeepInspection": true, "disableTrustedSiteBypass": true})", [](Settings&) {},
         [](ManagedPolicy& p) { p.disableDeepInspection = p.disableTrustedSiteBypass = true; }},
        {R"({"targetBrowserBundleID": "org.mozilla.firefox"})",
         [](Settings& s) { s.targetBrowserBundleID = "org.mozilla.firefox"; },
         [](ManagedPolicy& p) { p.targetBrowserBundleID = "org.mozilla.firefox"; }},
        {R"({"targetBrowserBundleID": "../firefox"})", [](Settings&) {}, [](ManagedPolicy&) {}},
        // Settings that are never managed pass through.
        {R"({"appearance": "light", "languageOverride": "fr", "onboardingCompleted": false})", [](Settings&) {},
         [](ManagedPolicy&) {}},
    };
    for (const Case& c : cases) {
        const FixedManagedPreferenceSource source(json::parse(c.forcedJSON));
        const ManagedPolicy policy(source);
        ManagedPolicy expectedPolicy;
        c.policyChange(expectedPolicy);
        Settings expectedEffective = local;
        c.effectiveChange(expectedEffective);
        EXPECT_EQ(policy, expectedPolicy) << c.forcedJSON;
        EXPECT_EQ(policy.applying(local), expectedEffective) << c.forcedJSON;
    }
}

class ChangingSource final : public ManagedPreferenceSource {
public:
    json values = json::object();
    json forcedValues() const override { return values; }
};

TEST(ManagedSettingsOverlay, LocalStaysTheUsersAndPolicyIsReadAgainOnPublish) {
    auto source = std::make_shared<ChangingSource>();
    source->values = {{"targetBrowserBundleID", "org.mozilla.firefox"}, {"historyRetentionDays", 90}};
    ManagedSettingsOverlay overlay(source, userSettings());
    EXPECT_EQ(overlay.local(), userSettings());
    EXPECT_EQ(overlay.effective().targetBrowserBundleID, "org.mozilla.firefox");
    EXPECT_EQ(overlay.effective().historyRetentionDays, 90);
    EXPECT_EQ(overlay.effective(), overlay.policy().applying(overlay.local()));

    // The policy is removed; it stays in force until the settings are next published.
    source->values = json::object();
    EXPECT_EQ(overlay.effective().targetBrowserBundleID, "org.mozilla.firefox");
    Settings changed = overlay.local();
    changed.appearance = "light";
    overlay.publish(changed);
    EXPECT_EQ(overlay.policy(), ManagedPolicy{});
    EXPECT_EQ(overlay.effective(), changed);
    EXPECT_EQ(overlay.effective().targetBrowserBundleID, "firefox-esr");
}

TEST(ManagedPreferenceSource, ForcedValueOfOneKey) {
    const FixedManagedPreferenceSource source(json{{"paused", false}});
    EXPECT_EQ(source.forcedValue("paused"), json(false));
    EXPECT_EQ(source.forcedValue("holdShorteners"), std::nullopt);
    EXPECT_EQ(FixedManagedPreferenceSource(json::array()).forcedValues(), json::object());
}

// ---- the policy file ---------------------------------------------------------------------------

class PolicyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gw-policy-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        folder_ = root_ / "glintwatch";
        ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
        ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
        file_ = folder_ / "managed-policy.json";
        char logPattern[] = "/tmp/gw-policy-log-XXXXXX";
        ASSERT_NE(mkdtemp(logPattern), nullptr);
        logFolder_ = logPattern;
        Log::resetForTesting(logFolder_ / "Glintwatch.log");
    }
    void TearDown() override {
        Log::stop();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        fs::remove_all(logFolder_, ignored);
    }

    void write(const fs::path& file, const std::string& text, mode_t mode = 0644) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
    }

    // The forced values the file gives when its required owner is this process's user.
    json read(uid_t owner = geteuid()) { return ManagedPolicyFile(file_, owner).forcedValues(); }

    // The lines written so far (without the empty piece after the last line feed).
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        for (auto& line : Log::tail(100)) {
            if (!line.empty() && line != "(no log file yet)") lines.push_back(std::move(line));
        }
        return lines;
    }

    // The one refusal line, checked to carry no value of the file.
    void expectRefused(const std::string& reason) {
        const auto lines = logLines();
        const std::string expected = "settings: managed policy ignored — " + reason;
        int found = 0;
        for (const auto& line : lines) {
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
            if (line.size() >= expected.size() && line.compare(line.size() - expected.size(), expected.size(), expected) == 0) {
                ++found;
            }
        }
        EXPECT_EQ(found, 1) << reason;
    }

    fs::path root_;
    fs::path folder_;
    fs::path file_;
    fs::path logFolder_;
};

const char* const kPolicy = R"({"paused": false, "targetBrowserBundleID": "secret-browser", "historyRetentionDays": 30})";

TEST_F(PolicyFileTest, ReadsAWellKeptFile) {
    write(file_, kPolicy);
    const json values = read();
    EXPECT_EQ(values.size(), 3u);
    const ManagedPolicy policy(ManagedPolicyFile(file_, geteuid()));
    EXPECT_TRUE(policy.requireChecking);
    EXPECT_EQ(policy.targetBrowserBundleID, "secret-browser");
    EXPECT_EQ(policy.historyRetentionDays, 30);
    EXPECT_TRUE(logLines().empty());
}

TEST_F(PolicyFileTest, MissingFileOrFolderForcesNothingQuietly) {
    EXPECT_EQ(read(), json::object());
    EXPECT_EQ(ManagedPolicyFile(root_ / "absent" / "managed-policy.json", geteuid()).forcedValues(), json::object());
    EXPECT_TRUE(logLines().empty());
}

TEST_F(PolicyFileTest, GroupWritableFileForcesNothing) {
    write(file_, kPolicy, 0664);
    EXPECT_EQ(read(), json::object());
    expectRefused("policy file is writable by group or others");
}

TEST_F(PolicyFileTest, OtherWritableFileForcesNothing) {
    write(file_, kPolicy, 0646);
    EXPECT_EQ(read(), json::object());
    expectRefused("policy file is writable by group or others");
}

TEST_F(PolicyFileTest, GroupWritableFolderForcesNothing) {
    write(file_, kPolicy);
    ASSERT_EQ(chmod(folder_.c_str(), 0775), 0);
    EXPECT_EQ(read(), json::object());
    expectRefused("policy folder is writable by group or others");
}

TEST_F(PolicyFileTest, SymbolicLinkFileForcesNothing) {
    const fs::path real = folder_ / "real.json";
    write(real, kPolicy);
    fs::create_symlink(real, file_);
    EXPECT_EQ(read(), json::object());
    expectRefused("policy file is a symbolic link");
}

TEST_F(PolicyFileTest, SymbolicLinkFolderForcesNothing) {
    write(file_, kPolicy);
    const fs::path linked = root_ / "linked";
    fs::create_directory_symlink(folder_, linked);
    EXPECT_EQ(ManagedPolicyFile(linked / "managed-policy.json", geteuid()).forcedValues(), json::object());
    expectRefused("policy folder is a symbolic link or not a folder");
}

TEST_F(PolicyFileTest, AnotherOwnerThanTheNamedOneForcesNothing) {
    write(file_, kPolicy);
    EXPECT_EQ(read(geteuid() + 1), json::object());
    expectRefused("policy folder is not owned by the required user");
}

TEST_F(PolicyFileTest, FileOfAnotherOwnerInTheRightFolderForcesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    write(file_, kPolicy);
    ASSERT_EQ(chown(file_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(read(), json::object());
    expectRefused("policy file is not owned by the required user");
}

TEST_F(PolicyFileTest, DuplicatedKeyRefusesTheWholeFile) {
    write(file_, R"({"paused": false, "targetBrowserBundleID": "secret-browser", "paused": true})");
    EXPECT_EQ(read(), json::object());
    EXPECT_EQ(ManagedPolicy(ManagedPolicyFile(file_, geteuid())), ManagedPolicy{});
    const auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("policy file holds a duplicated key"), std::string::npos);

    write(file_, R"({"nested": {"a": 1, "a": 2}})");
    EXPECT_EQ(read(), json::object());
    write(file_, R"({"a": {"x": 1}, "b": {"x": 2}})");
    EXPECT_EQ(read().size(), 2u);
}

TEST_F(PolicyFileTest, SizeLimit) {
    const std::string object = R"({"disableCloudCheck": true})";
    write(file_, object + std::string(65536 - object.size(), ' '));
    EXPECT_EQ(read(), json({{"disableCloudCheck", true}}));
    write(file_, object + std::string(65537 - object.size(), ' '));
    EXPECT_EQ(read(), json::object());
    expectRefused("policy file is larger than 64 KiB");
}

TEST_F(PolicyFileTest, ContentThatIsNotAnObjectForcesNothing) {
    write(file_, "{\"secret\": ");
    EXPECT_EQ(read(), json::object());
    expectRefused("policy file is not valid JSON");
    write(file_, R"(["secret"])");
    EXPECT_EQ(read(), json::object());
    expectRefused("policy file is not a JSON object");
}

TEST_F(PolicyFileTest, FifoIsRefusedWithoutBlocking) {
    ASSERT_EQ(mkfifo(file_.c_str(), 0644), 0);
    EXPECT_EQ(read(), json::object());
    expectRefused("policy file is not a regular file");
}

}  // namespace
}  // namespace gw
