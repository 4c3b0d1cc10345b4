#include "stores/Localization.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>

#include "engine/Localization.h"
#include "stores/UserDefaults.h"

namespace gw {
namespace {

const std::filesystem::path kTables = std::filesystem::path(GW_SHARE_DIR) / "translations";

class LocaleScope {
public:
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(QLocale::c()); }
};

class LocalizationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kTables / "glintwatch_en.qm")) << "build gw_translations first";
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        L10n::install(kTables, "en");
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(LocalizationTest, TextWithoutEntryComesBackUnchanged) {
    EXPECT_EQ(T("Open Anyway"), "Open Anyway");
    EXPECT_EQ(T("Takes effect after Glintwatch reopens."), "Takes effect after Glintwatch reopens.");
    // The English table only holds plural forms; a plain lookup never picks one of them.
    EXPECT_EQ(T("%d links were not opened"), "%d links were not opened");
    EXPECT_EQ(TF("%d links were not opened", 1), "1 links were not opened");
    // The engine's texts go through the same lookup.
    EXPECT_EQ(engine::T("This link hides its real destination."), "This link hides its real destination.");
}

TEST_F(LocalizationTest, PluralFormsFollowTheCount) {
    struct Case {
        long long count;
        const char* expected;
    } cases[] = {
        {1, "1 link was not opened"},
        {0, "0 links were not opened"},
        {3, "3 links were not opened"},
        {1234, "1,234 links were not opened"},
    };
    for (const Case& c : cases) EXPECT_EQ(TP("%d links were not opened", c.count), c.expected) << c.count;
    EXPECT_EQ(TP("%d more held links are waiting", 1), "1 more held link is waiting");
}

TEST_F(LocalizationTest, SentenceWithoutTableEntryGetsTheNumberOnly) {
    EXPECT_EQ(TP("Links checked per day, last %d days", 30), "Links checked per day, last 30 days");
    EXPECT_EQ(TP("%lld files", 2), "2 files");
}

TEST_F(LocalizationTest, MissingLanguageFallsBackToEnglish) {
    EXPECT_EQ(L10n::install(kTables, "de"), "en");
    EXPECT_EQ(TP("%d links were not opened", 1), "1 link was not opened");
    EXPECT_EQ(L10n::install(kTables / "missing", "de"), "en");
    EXPECT_EQ(TP("%d links were not opened", 1), "1 links were not opened");
    EXPECT_EQ(T("Open Anyway"), "Open Anyway");
}

TEST_F(LocalizationTest, NumbersFollowTheGermanLocale) {
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(TF("%d requests · %lld transferred bytes · %@", 1234, 9876543210LL, "TLS 1.3"),
              "1.234 requests · 9.876.543.210 transferred bytes · TLS 1.3");
    EXPECT_EQ(TF("%.1f%% done", 2.5), "2,5% done");
    EXPECT_EQ(TF("%f", 0.5), "0,500000");
    EXPECT_EQ(TP("%d links were not opened", 1500), "1.500 links were not opened");
    EXPECT_EQ(TP("%d links were not opened", 1), "1 link was not opened");
}

TEST(FormatLocalized, Placeholders) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case {
        const char* format;
        std::vector<FormatArg> args;
        std::string expected;
    } cases[] = {
        {"You clicked this link in %@ a moment ago.", {"Mail"}, "You clicked this link in Mail a moment ago."},
        {"%2$@ before %1$@", {"first", "second"}, "second before first"},
        {"%1$@ and %1$@", {"x"}, "x and x"},
        {"100%% sure", {}, "100% sure"},
        {"%d × %d pixels", {1920, 1080}, "1,920 × 1,080 pixels"},
        {"%u", {18446744073709551615ULL}, "18,446,744,073,709,551,615"},
        {"%d", {-42}, "-42"},
        {"%@", {7}, "7"},
        {"%@", {1.5}, "1.5"},
        {"%.2f", {3}, "3.00"},
        {"%d", {2.9}, "2"},
        // No argument, or a placeholder this does not understand: copied as written.
        {"%@ and %@", {"one"}, "one and %@"},
        {"%3$@", {"a", "b"}, "%3$@"},
        {"%x %5d %", {1}, "%x %5d %"},
        {"%s", {std::string("a\0b", 3)}, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(formatLocalized(c.format, c.args, english), c.expected) << c.format;
}

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gw-defaults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path folder_;
};

TEST_F(UserDefaultsTest, StandardFileFollowsXDGConfigHome) {
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = previous ? previous : "";
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    EXPECT_EQ(UserDefaults::standardFile(), folder_ / "Glintwatch" / "Glintwatch.conf");
    if (previous) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

TEST_F(UserDefaultsTest, LanguageOverrideIsAOneElementList) {
    const auto file = folder_ / "Glintwatch" / "Glintwatch.conf";
    {
        UserDefaults defaults(file);
        EXPECT_EQ(defaults.languageOverride(), std::nullopt);
        defaults.setLanguageOverride("pt-BR");
        EXPECT_EQ(defaults.stringList(UserDefaults::languagesKey), std::vector<std::string>{"pt-BR"});
        defaults.setBool(UserDefaults::detailedLogKey, true);
        defaults.setBytes(UserDefaults::mainWindowKey, std::string("\x01\x00geometry", 10));
        EXPECT_TRUE(defaults.sync());
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    {
        const UserDefaults reread(file);
        EXPECT_EQ(reread.languageOverride(), "pt-BR");
        EXPECT_TRUE(reread.boolValue(UserDefaults::detailedLogKey));
        EXPECT_FALSE(reread.boolValue(UserDefaults::dashboardVisitedKey));
        EXPECT_EQ(reread.bytesValue(UserDefaults::mainWindowKey), std::string("\x01\x00geometry", 10));
    }
    UserDefaults defaults(file);
    defaults.setLanguageOverride(std::nullopt);
    defaults.remove(UserDefaults::detailedLogKey);
    EXPECT_TRUE(defaults.sync());
    EXPECT_FALSE(defaults.contains(UserDefaults::languagesKey));
    EXPECT_FALSE(UserDefaults(file).boolValue(UserDefaults::detailedLogKey));
    EXPECT_EQ(UserDefaults(file).languageOverride(), std::nullopt);
}

TEST_F(UserDefaultsTest, OnlyTheWordTrueIsTrue) {
    const auto file = folder_ / "Glintwatch.conf";
    std::ofstream(file) << "[General]\nglintwatch.log.detailed=yes\nglintwatch.dashboard.visited=true\n";
    const UserDefaults defaults(file);
    EXPECT_FALSE(defaults.boolValue(UserDefaults::detailedLogKey));
    EXPECT_TRUE(defaults.boolValue(UserDefaults::dashboardVisitedKey));
}

}  // namespace
}  // namespace gw
