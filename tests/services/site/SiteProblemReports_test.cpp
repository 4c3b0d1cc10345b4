// Problem reports are kept within the configured bounds: each for the retention period, all of
// them within the total size. A report that does not fit is refused in the form the app
// understands, and nothing stored goes to make room.
#include <gtest/gtest.h>

#include <sstream>

#include "app/reports/ProblemReportClient.h"
#include "services/common/SQLiteDatabase.h"
#include "services/site/ProblemReportInbox.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/services/site/SiteFixture.h"
#include "tests/services/site/SiteHTTP.h"

namespace gw {
namespace {

constexpr std::int64_t day = 86'400;

class SiteProblemReports : public test::SiteFixture {
protected:
    nlohmann::json bounded() const {
        auto c = configuration();
        c["allowances"]["reports_per_hour"] = 100;
        c["reports"] = {{"retention_days", 90}, {"total_bytes", 65'536}};
        return c;
    }
    // The site again on the same store, as after a restart.
    void restart() {
        site_.reset();
        startSite(bounded());
    }
    // A report of 12,021 bytes: five fit the bound, a sixth does not.
    ProblemReportClient::Answer send(const std::string& description) {
        ProblemReportClient client(endpoint(), session());
        return client.sendReport("someone@example.org", description + std::string(4'000 - description.size(), '.'), {},
                                 std::string(8'000, 'l'));
    }
    std::string list() {
        std::string output;
        EXPECT_EQ(test::runCommand(std::string(GW_BIN_DIR) + "/glintwatch-site --config " +
                                       (folder_.path() / "site.json").string() + " reports list",
                                   &output),
                  0)
            << output;
        return output.substr(0, output.find('\n'));
    }
    std::size_t logged(const std::string& text) {
        std::size_t count = 0;
        for (const auto& line : logLines()) count += line.find(text) != std::string::npos;
        return count;
    }
};

TEST_F(SiteProblemReports, RetentionAndTheSizeBoundAreKept) {
    startSite(bounded());
    // Three reports on the first day, two ten days later: the bound is then nearly reached.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(send("First days' report " + std::to_string(i)), std::nullopt);
    clockOffset_ = 10 * day;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(send("Later report " + std::to_string(i)), std::nullopt);
    const auto stored = site_->store().reports();
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored[0].size(), 12'021);
    EXPECT_EQ(list(), "5 reports, 60105 of 65536 bytes (91.7% of the bound); each is kept 90 days");

    // The sixth is refused as too many reports, and the five stay as they were.
    EXPECT_EQ(send("One report too many"), "That is a lot of reports — give us a moment to read the last one.");
    const auto refused = test::post(site_->port(), folder_.path() / "site-ca.pem", "/api/v1/report",
                                     nlohmann::json{{"email", "a@b"},
                                                    {"description", std::string(4'000, 'd')},
                                                    {"diagnostics", nlohmann::json::object()},
                                                    {"log_tail", std::string(8'000, 'l')}}
                                         .dump());
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.json().value("error", ""), "report_store_full") << refused.body;
    const auto kept = site_->store().reports();
    ASSERT_EQ(kept.size(), 5u);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].id, stored[i].id);
    EXPECT_EQ(logged("reports: a report was refused: the 5 kept hold 60105 of 65536 bytes"), 2u);
    // A small one still fits.
    ProblemReportClient client(endpoint(), session());
    EXPECT_EQ(client.sendReport("a@b", "A short report.", {}, ""), std::nullopt);
    EXPECT_EQ(list(), "6 reports, 60125 of 65536 bytes (91.7% of the bound); each is kept 90 days");

    // An hour before the first three are ninety days old, they are still kept; an hour after, they
    // are gone (the clock is the system's, moved: an hour leaves room for a slow machine).
    const auto realNow = [this] { return (now() - std::chrono::seconds(clockOffset_.load())).time_since_epoch().count(); };
    clockOffset_ = stored[0].receivedAt + 90 * day - 3'600 - realNow();
    restart();
    EXPECT_EQ(site_->store().reports().size(), 6u);
    clockOffset_ = stored[2].receivedAt + 90 * day + 3'600 - realNow();
    restart();
    const auto left = site_->store().reports();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0].id, stored[3].id);
    EXPECT_EQ(logged("reports: 3 reports older than 90 days deleted"), 1u);
    EXPECT_EQ(list(), "3 reports, 24062 of 65536 bytes (36.7% of the bound); each is kept 90 days");
    EXPECT_EQ(send("Room again"), std::nullopt);
}

// The operator's list shortens a long description to its first 57 bytes and "...", cut where a
// character begins: a description of characters of several bytes each is never shown with half of
// one.
TEST(SiteProblemReportList, ALongDescriptionIsShortenedBetweenCharacters) {
    struct Case {
        std::string description;
        std::string shown;
    };
    const auto times = [](const std::string& text, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += text;
        return out;
    };
    const Case cases[] = {
        {std::string(60, 'a'), std::string(60, 'a')},
        {std::string(61, 'a'), std::string(57, 'a') + "..."},
        {times("\u00e9", 30), times("\u00e9", 30)},          // 60 bytes: kept whole
        {times("\u00e9", 40), times("\u00e9", 28) + "..."},  // byte 57 is inside the 29th
        {times("\u65e5", 30), times("\u65e5", 19) + "..."},  // 57 bytes end the 19th
        {"a" + times("\u65e5", 30), "a" + times("\u65e5", 18) + "..."},
        {times("\U0001F600", 20), times("\U0001F600", 14) + "..."},
    };
    test::TemporaryFolder folder;
    services::SQLiteDatabase database(folder.path() / "site.sqlite");
    services::site::SiteStore store(database);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const auto id = store.addReport({0, 1'765'000'000, "a@b", c.description, "{}", ""}, 1 << 20);
        ASSERT_TRUE(id);
        std::ostringstream listed;
        services::site::ProblemReportInbox::list(store, {}, listed);
        std::string line;
        for (std::istringstream lines(listed.str()); std::getline(lines, line);) {
            if (line.starts_with(std::to_string(*id) + "  ")) break;
        }
        const std::string tail = "  a@b  " + c.shown;
        EXPECT_TRUE(line.ends_with(tail)) << line;
        ASSERT_TRUE(store.deleteReport(*id));
    }
}

}  // namespace
}  // namespace gw
