// A whole Flight Check against the two peers: availability from the site, the grant and the
// admission, polls through a queued and a running job, the sealed report with its screenshots
// opened and verified, then the acknowledgement and the deletion seen by the scanner.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stores/Log.h"
#include "tests/online/flightcheck/ClientTesting.h"
#include "tests/online/flightcheck/ScannerRun.h"
#include "tests/protocol/SealedReportFixture.h"
#include "tests/support/FlightCheckTestSetup.h"
#include "tests/support/TestImages.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using test::ScannerPeer;
using test::SitePeer;

constexpr std::int64_t admittedAt = 1797242400;  // 2026-12-14T10:00:00Z, the fixture report's acceptance
// 330 seconds after the admission. The clock jumps here for the third poll, the one that brings
// the report.
constexpr std::int64_t reportRead = 1797242730;  // 2026-12-14T10:05:30Z

// Reads in binary so that two snapshots can be compared byte for byte. A file that cannot be
// opened gives an empty string, which is why the test first makes sure that the log has content.
std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

TEST(FlightCheckEndToEnd, AvailabilityToVerifiedReportThenCleanup) {
    // Every place a file could land is a fresh folder, the private log in it.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::filesystem::path folder = home.path().toStdString();
    // Set before the peers and the client exist, so that whatever they look up already points into
    // the fresh folder. The last argument of setenv makes it replace values that are already set.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        ::setenv(name, home.path().toUtf8().constData(), 1);
    }
    const std::filesystem::path logFile = folder / "Glintwatch.log";
    Log::resetForTesting(logFile);
    Log::info("before the check");
    Log::tail(1);
    // The snapshot against which the end of the test compares the log.
    const std::string logBefore = fileBytes(logFile);
    ASSERT_FALSE(logBefore.empty());

    SitePeer site;
    ScannerPeer scanner;
    // The one clock for the site, the scanner and the client, moved by hand between polls. It is
    // atomic so that the callbacks may read it on other threads.
    std::atomic<std::int64_t> now{admittedAt};
    // The offer has to name this scanner's origin and signing key, both of which belong to the
    // peer made above.
    site.setFlightCheckOffer(test::matchingOffer(scanner.origin(), scanner.reportSigningKeyID()));
    site.setClock([&] { return now.load(); });
    scanner.setClock([&] { return now.load(); });
    const FlightCheckConfiguration configuration = test::peersWithFixtureRun(site, scanner);
    FlightCheckClient client(configuration, site.clientSession(3s, 5s), scanner.clientSession(3s, 5s), [] { return true; },
                             [&] { return FlightCheck::Date(std::chrono::seconds(now.load())); });

    const auto availability = outcomeOf<FlightCheck::Availability>([&](auto done) { client.availability(std::move(done)); });
    ASSERT_TRUE(availability.succeeded()) << static_cast<int>(availability.failure());
    const auto session = outcomeOf<FlightCheck::Session>(
        [&](auto done) { client.submit("https://example.com/login?next=%2Fhome", availability.value(), std::move(done)); });
    ASSERT_TRUE(session.succeeded()) << static_cast<int>(session.failure());

    // The scanner's run: a PNG and a JPEG screenshot made here, the report bound to this job.
    const std::string png = test::pngImage(640, 400);
    const std::string jpeg = test::jpegImage(320, 200);
    // The job's ID is known only after the submission, and the run must be in place before the
    // first poll asks for it.
    scanner.playJob(session->jobID,
                    test::fixtureJobLife(scanner, *session, configuration, {{png, "image/png"}, {jpeg, "image/jpeg"}}));

    // Asks with the same session each time, so progress comes from the scanner's script and the
    // moved clock alone.
    const auto poll = [&] {
        return outcomeOf<FlightCheck::Progress>([&](auto done) { client.poll(session.value(), std::move(done)); });
    };
    now = admittedAt + 10;
    const auto queued = poll();
    ASSERT_TRUE(queued.succeeded()) << static_cast<int>(queued.failure());
    EXPECT_EQ(queued->runStatus, FlightCheck::RunStatus::queued);
    now = admittedAt + 20;
    const auto running = poll();
    ASSERT_TRUE(running.succeeded()) << static_cast<int>(running.failure());
    EXPECT_EQ(running->runStatus, FlightCheck::RunStatus::running);
    EXPECT_FALSE(running->report);

    now = reportRead;
    const auto finished = poll();
    ASSERT_TRUE(finished.succeeded()) << static_cast<int>(finished.failure());
    EXPECT_EQ(finished->runStatus, FlightCheck::RunStatus::complete);
    EXPECT_EQ(finished->contactState, FlightCheck::ContactState::contactObserved);
    ASSERT_TRUE(finished->report);
    EXPECT_TRUE(finished->report->classificationTrusted);
    EXPECT_TRUE(finished->artifactFailures.empty());
    // ASSERT, because the lines below index into the artifacts.
    ASSERT_EQ(finished->artifacts.size(), 2u);
    EXPECT_EQ(finished->artifacts[0].descriptor.mediaType, "image/png");
    // The opened bytes must equal the image that went in, so sealing and opening may not change it
    // in any way.
    EXPECT_EQ(finished->artifacts[0].data, png);
    EXPECT_EQ(finished->artifacts[0].pixelWidth, 640);
    EXPECT_EQ(finished->artifacts[0].pixelHeight, 400);
    EXPECT_EQ(finished->artifacts[1].pixelWidth, 320);
    ASSERT_TRUE(finished->provenance);
    EXPECT_EQ(finished->provenance->processorManifestVersion, test::testManifestVersion);

    // The scanner saw every request under a valid proof, in this order, and one of each cleanup.
    std::vector<std::string> routes;
    // The grant that the scanner holds for this job; the proof on each request is checked against
    // it.
    const std::string grant = scanner.grantOf(session->jobID);
    for (const auto& request : scanner.requests()) {
        routes.push_back(request.route);
        EXPECT_TRUE(ScannerPeer::hasValidProof(request.http, grant)) << request.route;
    }
    // One status request for each of the three polls and one artifact request for each of the two
    // screenshots. The test never asks for the acknowledgement or the deletion, so they must
    // follow from the finished poll by themselves, and in this order.
    EXPECT_EQ(routes, (std::vector<std::string>{ScannerPeer::jobsRoute, ScannerPeer::statusRoute, ScannerPeer::statusRoute,
                                                ScannerPeer::statusRoute, ScannerPeer::resultRoute, ScannerPeer::artifactRoute,
                                                ScannerPeer::artifactRoute, ScannerPeer::acknowledgeRoute,
                                                ScannerPeer::deleteRoute}));
    const auto deletions = scanner.requests(ScannerPeer::deleteRoute);
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(deletions[0].http.method, "DELETE");
    EXPECT_EQ(deletions[0].http.rawPath, "/v1/jobs/" + session->jobID);
    // Finishing also ends the session inside the client, so a further poll with the old session
    // has to fail.
    EXPECT_EQ(FlightCheckClientProbe::liveSessions(client), 0u);
    EXPECT_EQ(poll().failure(), FlightCheck::Failure::responseNotUnderstood);

    // The whole check wrote no log line and no file.
    Log::tail(1);
    EXPECT_EQ(fileBytes(logFile), logBefore);
    std::vector<std::string> files;
    // Walks into subfolders and lists folders too, so even an empty cache folder would be noticed.
    // The paths are made relative because the temporary folder has a different name on each run.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        files.push_back(entry.path().lexically_relative(folder).string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"Glintwatch.log"});
    // Comes before the end of the scope, where the temporary folder with the log file in it is
    // removed.
    Log::stop();
}

}  // namespace
}  // namespace gw
