// The app's real clients against the real site over TLS on loopback.
#include <gtest/gtest.h>

#include "app/reports/ProblemReportClient.h"
#include "engine/PublicSuffixList.h"
#include "online/cloudcheck/CloudCheck.h"
#include "tests/services/site/SiteFixture.h"
#include "tests/services/site/SiteHTTP.h"

namespace gw {
namespace {

using test::Reply;
using test::SiteFixture;

// Sends links through the app's own clients to a site in this process, which looks domains up at a
// loopback RDAP peer. Tests first give the peer its answers, then publish a bundle if they need
// one, then call startSite(). They count the requests the peer recorded to tell a kept answer from
// a new lookup, and move clockOffset_ to let time pass. rdapDomain() builds a peer answer; without
// a registration date it still holds a "last changed" event, so a site that took the wrong event
// for the age would be found out.
std::string rdapDomain(const std::string& name, std::optional<std::string> registered) {
    nlohmann::json answer = {{"objectClassName", "domain"}, {"ldhName", name}, {"rdapConformance", {"rdap_level_0"}}};
    answer["events"] = nlohmann::json::array({{{"eventAction", "last changed"}, {"eventDate", "2026-01-02T03:04:05Z"}}});
    if (registered) answer["events"].push_back({{"eventAction", "registration"}, {"eventDate", *registered}});
    return answer.dump();
}

class SiteEndToEnd : public SiteFixture {
protected:
    // Counted from now(), which includes clockOffset_, at the moment of the call. A date put into
    // a peer answer therefore stays fixed when a test moves the clock later, and the domain grows
    // older.
    std::string daysAgo(int days) const {
        return services::site::internetDate((now() - std::chrono::days(days)).time_since_epoch().count());
    }
    // Each call makes a new client and a new session, so nothing held in either object carries
    // over from one check to the next.
    CloudCheck::Answer check(const std::string& link) {
        CloudCheck client(endpoint(), session());
        return client.check(link, PublicSuffixList::fallback());
    }
    // Counts exact matches of the path over all requests the peer has recorded, so the expected
    // numbers are running totals: 1, then 2 after a second lookup.
    std::size_t rdapRequests(const std::string& path) {
        std::size_t count = 0;
        for (const auto& request : rdap_.requests()) count += request.rawPath == path;
        return count;
    }
};

// A check without a result has no note, so a failed check fails the expectation instead of reading
// an empty result.
bool hasNote(const CloudCheck::Answer& answer, std::string_view part) {
    if (!answer.result) return false;
    for (const auto& note : answer.result->notes) {
        if (note.find(part) != std::string::npos) return true;
    }
    return false;
}

TEST_F(SiteEndToEnd, CloudCheckClientGetsAgeAndNotes) {
    rdap_.handle("GET", "/rdap/domain/dated.example", Reply::json(200, rdapDomain("dated.example", daysAgo(400))));
    rdap_.handle("GET", "/rdap/domain/fresh.example", Reply::json(200, rdapDomain("fresh.example", daysAgo(12))));
    rdap_.handle("GET", "/rdap/domain/undated.example", Reply::json(200, rdapDomain("undated.example", std::nullopt)));
    rdap_.handle("GET", "/rdap/domain/listed.example", Reply::json(200, rdapDomain("listed.example", daysAgo(3000))));
    publishBundle("v1", {"listed.example"}, now() - std::chrono::hours(1));
    startSite();

    // The peer knows only the path for dated.example, so getting an age for this link shows that
    // the subdomain, path and query were dropped before the lookup.
    const auto dated = check("https://www.dated.example/login?user=someone");
    ASSERT_TRUE(dated.succeeded()) << static_cast<int>(dated.error.kind);
    EXPECT_EQ(dated.result->registrableDomain, "dated.example");
    EXPECT_EQ(dated.result->domainAgeDays, 400);
    ASSERT_EQ(dated.result->notes.size(), 1u);
    EXPECT_TRUE(hasNote(dated, "public registration data"));

    const auto fresh = check("https://fresh.example/");
    ASSERT_TRUE(fresh.succeeded());
    EXPECT_EQ(fresh.result->domainAgeDays, 12);
    EXPECT_EQ(fresh.result->notes.size(), 2u);
    // This wording is the client's own: the site's text for the note gives no number, and the 12
    // travels in the metadata as age_days.
    EXPECT_TRUE(hasNote(fresh, "(12 days ago)"));

    const auto undated = check("https://undated.example/");
    ASSERT_TRUE(undated.succeeded());
    // The peer did answer here, with a "last changed" date only, and that must not count as an
    // age.
    EXPECT_EQ(undated.result->domainAgeDays, std::nullopt);

    // Never seen and no RDAP answer (the peer answers 404): still a valid answer.
    const auto unknown = check("https://nobody.example/");
    ASSERT_TRUE(unknown.succeeded());
    EXPECT_EQ(unknown.result->domainAgeDays, std::nullopt);
    // No RDAP server for the suffix at all.
    const auto unserved = check("https://shop.unserved/");
    ASSERT_TRUE(unserved.succeeded());
    EXPECT_EQ(unserved.result->domainAgeDays, std::nullopt);

    const auto listed = check("https://listed.example/");
    ASSERT_TRUE(listed.succeeded());
    EXPECT_TRUE(hasNote(listed, "known-dangerous"));
    // Being on the list does not replace the lookup: the answer carries both the warning and the
    // age.
    EXPECT_EQ(listed.result->domainAgeDays, 3000);

    // Answers are cached: a second check of a dated domain asks RDAP nothing.
    EXPECT_EQ(rdapRequests("/rdap/domain/dated.example"), 1u);
    // A different host and path of the same registrable domain, so the answer is kept by domain
    // and not by link.
    ASSERT_TRUE(check("https://dated.example/other").succeeded());
    EXPECT_EQ(rdapRequests("/rdap/domain/dated.example"), 1u);

    // The log has one line per request and never a domain.
    for (const auto& line : logLines()) {
        // Only the first labels are searched for, so a log line with a subdomain or a shortened
        // name would be caught as well.
        for (const char* domain : {"dated", "fresh", "undated", "listed", "nobody", "unserved"}) {
            EXPECT_EQ(line.find(domain), std::string::npos) << line;
        }
    }
}

// A registration date is kept 30 days and the age counted from it at each answer; no date is
// asked again after an hour.
TEST_F(SiteEndToEnd, ADateIsKeptThirtyDaysAndTheAgeCountedAtEachAnswer) {
    rdap_.handle("GET", "/rdap/domain/dated.example", Reply::json(200, rdapDomain("dated.example", daysAgo(400))));
    rdap_.handle("GET", "/rdap/domain/undated.example", Reply::json(200, rdapDomain("undated.example", std::nullopt)));
    startSite();
    // ASSERT macros return without a value and cannot stand in a lambda that returns one, so a
    // failed check is noted with EXPECT and yields no age.
    const auto ageOf = [this](const std::string& link) {
        const auto answer = check(link);
        EXPECT_TRUE(answer.succeeded());
        return answer.result ? answer.result->domainAgeDays : std::nullopt;
    };
    EXPECT_EQ(ageOf("https://dated.example/"), 400);
    EXPECT_EQ(ageOf("https://undated.example/"), std::nullopt);

    // The offset is in seconds and counts from the real time, not from the offset before. 50
    // minutes is still within the hour.
    clockOffset_ = 50 * 60;
    EXPECT_EQ(ageOf("https://undated.example/"), std::nullopt);
    EXPECT_EQ(rdapRequests("/rdap/domain/undated.example"), 1u);
    clockOffset_ = 70 * 60;
    // The hour runs from the first lookup. Had the answer at 50 minutes renewed it, only 20
    // minutes would have passed now and the peer would not be asked a second time.
    EXPECT_EQ(ageOf("https://undated.example/"), std::nullopt);
    EXPECT_EQ(rdapRequests("/rdap/domain/undated.example"), 2u);

    // 29 days and 23 hours on, the date is still the one kept, and the age has grown with the days.
    clockOffset_ = 29 * 86'400 + 23 * 3'600;
    // 400 days plus 29 whole days make 429; the 23 hours do not count. An age stored in place of
    // the date would still read 400.
    EXPECT_EQ(ageOf("https://dated.example/"), 429);
    EXPECT_EQ(rdapRequests("/rdap/domain/dated.example"), 1u);
    // A site started again finds the same in its store.
    site_.reset();
    // The clock offset stays as it was, so the new site sees the same moment and can have the date
    // only from the store file.
    startSite();
    EXPECT_EQ(ageOf("https://www.dated.example/"), 429);
    EXPECT_EQ(rdapRequests("/rdap/domain/dated.example"), 1u);
    // After 30 days the date is asked again.
    clockOffset_ = 30 * 86'400 + 3'600;
    // The peer still gives the date fixed at the start of the test, so the new lookup yields 400 +
    // 30 = 430.
    EXPECT_EQ(ageOf("https://dated.example/"), 430);
    EXPECT_EQ(rdapRequests("/rdap/domain/dated.example"), 2u);
}

TEST_F(SiteEndToEnd, CloudCheckAllowanceUsedUp) {
    rdap_.handle("GET", "/rdap/domain/dated.example", Reply::json(200, rdapDomain("dated.example", daysAgo(400))));
    auto configuration = this->configuration();
    // Checks are what is counted, not lookups: the second check below can be answered from the
    // store and still uses up the allowance, so the third gets no age.
    configuration["allowances"]["cloud_checks_per_day"] = 2;
    startSite(configuration);
    ASSERT_TRUE(check("https://dated.example/").succeeded());
    ASSERT_TRUE(check("https://dated.example/").succeeded());
    const auto third = check("https://dated.example/");
    ASSERT_TRUE(third.succeeded());
    EXPECT_EQ(third.result->domainAgeDays, std::nullopt);
    ASSERT_EQ(third.result->notes.size(), 1u);
    EXPECT_TRUE(hasNote(third, "allowance on this computer is used up"));
    // The next UTC day starts a new allowance.
    clockOffset_ = 86'400;
    // 86,400 seconds on is the following UTC day at whatever time the test runs. The date is still
    // kept, so the age is back without a new lookup being needed.
    const auto tomorrow = check("https://dated.example/");
    ASSERT_TRUE(tomorrow.succeeded());
    EXPECT_TRUE(tomorrow.result->domainAgeDays.has_value());
}

// The answer's bytes are those of the JSON object of its members as the library writes it (members
// sorted, no spaces), whichever notes it carries.
TEST_F(SiteEndToEnd, EachAnswerIsTheJSONOfItsMembersByteForByte) {
    rdap_.handle("GET", "/rdap/domain/dated.example", Reply::json(200, rdapDomain("dated.example", daysAgo(400))));
    rdap_.handle("GET", "/rdap/domain/fresh.example", Reply::json(200, rdapDomain("fresh.example", daysAgo(12))));
    rdap_.handle("GET", "/rdap/domain/listed.example", Reply::json(200, rdapDomain("listed.example", daysAgo(3000))));
    rdap_.handle("GET", "/rdap/domain/a-1.example", Reply::json(200, rdapDomain("a-1.example", std::nullopt)));
    publishBundle("v1", {"listed.example"}, now() - std::chrono::hours(1));
    auto configuration = this->configuration();
    configuration["allowances"]["cloud_checks_per_day"] = 5;
    startSite(configuration);

    struct Note {
        nlohmann::json code;
        std::string text;
    };
    const Note listed{{{"code", "known_bad_domain"}, {"metadata", nullptr}},
                      "This domain is on the known-dangerous list of the current threat data."};
    const Note domainOnly{{{"code", "domain_only_check"}, {"metadata", nullptr}},
                          "Only the public registration data of this domain was used."};
    const Note recent{{{"code", "recent_domain"}, {"metadata", {{"age_days", 12}}}}, "The domain was registered very recently."};
    const Note exhausted{{{"code", "daily_allowance_exhausted"}, {"metadata", nullptr}},
                         "This caller's Cloud Check allowance for the day is used up; it resets at midnight UTC."};
    // The library sorts an object's members, so their order here is free; the output begins with
    // domain_age_days. Arrays keep their order, so notes must be listed as the site sends them,
    // with codes and texts in step. An unknown age is written as null, not left out.
    const auto expected = [](const std::string& domain, nlohmann::json age, const std::vector<Note>& notes) {
        nlohmann::json codes = nlohmann::json::array();
        nlohmann::json texts = nlohmann::json::array();
        for (const auto& note : notes) {
            codes.push_back(note.code);
            texts.push_back(note.text);
        }
        return nlohmann::json{{"ok", true}, {"registrable_domain", domain}, {"domain_age_days", std::move(age)},
                              {"note_codes", codes}, {"notes", texts}}
            .dump();
    };
    // Posts the request directly, because the client returns a parsed result and this test needs
    // the bytes of the body.
    const auto answer = [this](const std::string& domain) {
        const auto reply = test::post(site_->port(), folder_.path() / "site-ca.pem", "/api/v1/cloudcheck",
                                      nlohmann::json{{"registrable_domain", domain}}.dump());
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.body;
    };
    // The allowance is five a day, all from one caller.
    EXPECT_EQ(answer("dated.example"), expected("dated.example", 400, {domainOnly}));
    EXPECT_EQ(answer("fresh.example"), expected("fresh.example", 12, {recent, domainOnly}));
    EXPECT_EQ(answer("listed.example"), expected("listed.example", 3000, {listed, domainOnly}));
    EXPECT_EQ(answer("a-1.example"), expected("a-1.example", nullptr, {domainOnly}));
    EXPECT_EQ(answer("dated.example"), expected("dated.example", 400, {domainOnly}));
    // The sixth request, one over the allowance of five, so the order and number of these calls
    // matter. The date is known by now, yet the age is null.
    EXPECT_EQ(answer("dated.example"), expected("dated.example", nullptr, {exhausted}));
    // The warning about a listed domain is still given when the allowance is used up; only the age
    // is withheld.
    EXPECT_EQ(answer("listed.example"), expected("listed.example", nullptr, {listed, exhausted}));
}

TEST_F(SiteEndToEnd, ProblemReportIsStoredAndListed) {
    startSite();
    ProblemReportClient client(endpoint(), session());
    // The line break inside the text shows that the description comes through the client, the
    // store and the tool unaltered.
    const std::string description = "The hold window opened twice for one link.\nSteps: click, wait.";
    const auto answer = client.sendReport("someone@example.org", description,
                                          {{"app", "Glintwatch 0.1.0"}, {"locale", "en_GB"}}, "12:00 launch\n");
    // sendReport() returns nothing on success and otherwise a text, which is printed if the
    // expectation fails.
    EXPECT_EQ(answer, std::nullopt) << answer.value_or("");

    const auto reports = site_->store().reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].description, description);
    // The tool below opens the same SQLite file from another process, so the site stops first. The
    // reports read above are a copy and stay usable for their ID.
    site_->stop();

    // startSite() wrote this site.json, so the tool works on the very store the site has just
    // used.
    const std::string tool = std::string(GW_BIN_DIR) + "/glintwatch-site --config " + (folder_.path() / "site.json").string();
    std::string listed;
    ASSERT_EQ(test::runCommand(tool + " reports list", &listed), 0) << listed;
    EXPECT_NE(listed.find("someone@example.org"), std::string::npos) << listed;
    EXPECT_NE(listed.find("The hold window opened twice"), std::string::npos) << listed;
    std::string shown;
    ASSERT_EQ(test::runCommand(tool + " reports show " + std::to_string(reports[0].id), &shown), 0) << shown;
    EXPECT_NE(shown.find(description), std::string::npos) << shown;
    EXPECT_NE(shown.find("locale: en_GB"), std::string::npos) << shown;
    EXPECT_NE(shown.find("12:00 launch"), std::string::npos) << shown;
    std::string deleted;
    ASSERT_EQ(test::runCommand(tool + " reports delete " + std::to_string(reports[0].id), &deleted), 0) << deleted;
    ASSERT_EQ(test::runCommand(tool + " reports list", &listed), 0);
    // configuration() has no reports member, so these are the defaults: 268,435,456 bytes, which
    // is 256 MiB, and 90 days.
    EXPECT_EQ(listed, "0 reports, 0 of 268435456 bytes (0.0% of the bound); each is kept 90 days\n");
    // The lines collected are those logged in this process, so this covers the site's handling of
    // the report and not the tool's output, which does show the address.
    for (const auto& line : logLines()) EXPECT_EQ(line.find("someone"), std::string::npos) << line;
}

}  // namespace
}  // namespace gw
