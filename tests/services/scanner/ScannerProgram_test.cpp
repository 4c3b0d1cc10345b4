/*
 * Drives the built scanner executable from outside and judges it by its exit status, its output
 * and the files it leaves or does not leave. Command-line modes that finish by themselves go
 * through a small helper that collects standard output, while refused starts are run with standard
 * error merged in, since their message is what is under test. The last two tests write a JSON
 * configuration into a temporary folder and start the program on it. One of them feeds the pins
 * the program prints back into its configuration and then keeps it running as a background process
 * until it has answered over HTTPS.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "services/common/KeyFile.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/WaitUntil.h"

namespace {

// The status stays -1 unless the command ended by a normal exit, so it can't be mistaken for a
// real exit code, which is 0 to 255.
struct ProgramRun {
    int status = -1;
    std::string output;
};

// The arguments reach a shell unquoted, so the paths that callers put in them must hold no spaces
// or shell characters. Standard error is dropped, which keeps log lines out of the JSON that
// callers parse.
ProgramRun run(const std::string& arguments) {
    ProgramRun result;
    FILE* pipe = popen((std::string(GW_BIN_DIR) + "/glintwatch-scanner " + arguments + " 2>/dev/null").c_str(), "r");
    char chunk[4096];
    // Reads until fread returns 0, at end of output, before the pipe is closed; closing earlier
    // could end a child that is still writing.
    for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        result.output.append(chunk, got);
    const int status = pclose(pipe);
    // pclose gives a wait status, not the exit code: on Linux an exit with 2 arrives as 512, and
    // WEXITSTATUS turns it back into 2.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

TEST(ScannerProgram, PrintsThePinsTheDeploymentFileTakes) {
    const ProgramRun pins = run("--print-pins");
    ASSERT_EQ(pins.status, 0);
    // With exceptions turned off, bad JSON becomes a discarded value, which is not an object, so
    // the next assertion fails cleanly.
    const auto json = nlohmann::json::parse(pins.output, nullptr, false);
    ASSERT_TRUE(json.is_object());
    // 32 bytes written as lower-case hex, two digits a byte, make 64 characters.
    const auto hex = [](const std::string& text) {
        return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    // 32 bytes as base64url without padding: 256 bits at 6 bits a character need 42.67, so 43
    // characters.
    const auto digest = [](const std::string& text) {
        return text.size() == 43 &&
               text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
    };
    // Expects exactly one entry under the member and returns an iterator to it, so callers can
    // check its value. The iterator points into json, which outlives it.
    const auto only = [&](const char* member) { EXPECT_EQ(json.at(member).size(), 1u) << member; return json.at(member).begin(); };
    EXPECT_TRUE(hex(only("processor_manifests")->get<std::string>()));
    EXPECT_TRUE(hex(only("launch_profiles")->get<std::string>()));
    for (const char* member : {"stage_manifests", "browser_images", "rulesets"})
        EXPECT_TRUE(digest(only(member)->get<std::string>())) << member;
    // A search from the end limited to position 0 can match at the start alone, so this is a
    // prefix test on the entry's key.
    EXPECT_EQ(json.at("browser_images").begin().key().rfind("chromium-", 0), 0u);
    EXPECT_EQ(json.at("sanitizer_versions"), nlohmann::json::array({"raster-sanitizer.v1"}));
    EXPECT_TRUE(digest(json.at("sanitizer_image_digests").at(0).get<std::string>()));
}

TEST(ScannerProgram, KeysNewWritesAPrivateKeyFileOnceAndPrintsItsPublicKey) {
    // mkdtemp replaces the X characters in place, so this must be a writable array, not a pointer
    // to a literal.
    char folder[] = "/tmp/gw-scanner-keys-XXXXXX";
    const std::filesystem::path work = mkdtemp(folder);
    const std::string file = (work / "report-signing.key").string();
    const ProgramRun made = run("keys new " + file);
    ASSERT_EQ(made.status, 0);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto key = gw::FlightCheckCrypto::Ed25519PrivateKey::fromPEM(gw::services::KeyFile::read(file).text());
    ASSERT_TRUE(key);
    // The printed public key is compared with one derived from the private key read back from
    // disk, which proves that the two belong together.
    EXPECT_EQ(nlohmann::json::parse(made.output).at("report_public_key"), gw::FlightCheckBase64URL::encode(key->publicKey()));
    EXPECT_NE(run("keys new " + file).status, 0);  // an existing key is never replaced
    EXPECT_EQ(run("keys").status, 2);
    EXPECT_EQ(run("--unknown").status, 2);
    std::filesystem::remove_all(work);
}

// After Chromium is updated the scanner's pins are no longer those it was deployed with, and the
// site's grants (which name them) would all be refused. Such a start is refused at once, with one
// line that names the command printing the new pins, before the store is opened; with the new
// pins the same scanner starts and serves.
TEST(ScannerProgram, AStartWhoseBrowserNoLongerMatchesItsPinsIsRefused) {
    gw::test::TemporaryFolder folder;
    gw::test::TestCertificateAuthority authority;
    const auto issued = authority.issueServerCertificate({"localhost"}, {"127.0.0.1"});
    folder.write("scanner.crt", issued.certificatePEM);
    folder.write("scanner.key", issued.privateKeyPEM, 0600);
    const auto ca = folder.write("ca.pem", authority.certificatePEM(), 0644);
    ASSERT_EQ(run("keys new " + (folder.path() / "report.key").string()).status, 0);
    // Chosen once, because the origin, the listening address and the health request must agree on
    // it.
    const int port = gw::test::freeLoopbackPort();
    nlohmann::json configuration = {
        {"origin", "https://127.0.0.1:" + std::to_string(port)},
        {"issuer", "https://glintwatch.example"},
        {"grant_public_keys",
         {{"grant", gw::FlightCheckBase64URL::encode(gw::FlightCheckCrypto::Ed25519PrivateKey::generate()->publicKey())}}},
        {"report_signing_key", {{"id", "report"}, {"file", (folder.path() / "report.key").string()}}},
        {"listen", {{"host", "127.0.0.1"}, {"port", port}}},
        {"tls",
         {{"certificate", (folder.path() / "scanner.crt").string()},
          {"private_key", (folder.path() / "scanner.key").string()}}},
        {"state_folder", (folder.path() / "state").string()},
    };
    const auto file = folder.path() / "scanner.json";
    // Captures the configuration by reference, so each call writes its current state over the same
    // file.
    const auto write = [&] { folder.write("scanner.json", configuration.dump(2), 0644); };
    write();
    const ProgramRun printed = run("--config " + file.string() + " --print-pins");
    ASSERT_EQ(printed.status, 0);
    const auto pins = nlohmann::json::parse(printed.output).at("processor_manifests");
    // The version and digest used below are taken from the first entry, which is unambiguous only
    // while there is a single one.
    ASSERT_EQ(pins.size(), 1u);

    // Deployed with the browser before its update: the same manifest version, another digest.
    configuration["processor_manifest"] = {{"version", pins.begin().key()}, {"digest", std::string(64, '0')}};
    write();
    std::string refusal;
    // Standard error is merged into the captured text here because run() would discard the
    // refusal.
    EXPECT_EQ(gw::test::runCommand(std::string(GW_BIN_DIR) + "/glintwatch-scanner --config " + file.string() + " 2>&1", refusal), 1);
    EXPECT_EQ(std::count(refusal.begin(), refusal.end(), '\n'), 1) << refusal;
    EXPECT_EQ(refusal.rfind("glintwatch-scanner: ", 0), 0u) << refusal;
    EXPECT_NE(refusal.find("glintwatch-scanner --config FILE --print-pins"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("processor_manifest"), std::string::npos) << refusal;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "state" / "scanner.sqlite")) << "the store was not opened";

    // The stale configuration still prints the new pins; with them the scanner starts.
    const ProgramRun again = run("--config " + file.string() + " --print-pins");
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(nlohmann::json::parse(again.output).at("processor_manifests"), pins);
    configuration["processor_manifest"] = {{"version", pins.begin().key()}, {"digest", pins.begin().value()}};
    write();
    // A scanner that starts keeps serving, so it is spawned in the background instead of being run
    // to its end.
    const pid_t scanner = gw::test::spawnProgram(std::string(GW_BIN_DIR) + "/glintwatch-scanner", {"--config", file.string()});
    ASSERT_GT(scanner, 0);
    // The -f option makes curl exit with an error on an HTTP error status, so exit 0 means a
    // successful answer.
    const std::string health = "curl -fsS --cacert " + gw::test::shellQuoted(ca.string()) + " https://127.0.0.1:" +
                               std::to_string(port) + "/healthz 2>/dev/null";
    std::string answer;
    // The wait also ends when the process is gone, so health is asked once more to tell an answer
    // from an exit. A wait that timed out skips that request.
    const bool answered = gw::test::waitUntil([&] { return gw::test::runCommand(health, answer) == 0 || kill(scanner, 0) != 0; },
                                              std::chrono::seconds(60)) &&
                          gw::test::runCommand(health, answer) == 0;
    // Stopping comes before the check of the answer, and nothing in between returns early, so the
    // child gets its signal even when it never answered.
    kill(scanner, SIGTERM);
    EXPECT_EQ(gw::test::waitForExit(scanner, std::chrono::seconds(40)), 0);
    EXPECT_TRUE(answered) << "the scanner with its current pins did not answer /healthz";
}

// A half-configured start ends in one line on standard error that names the member, before the
// scanner makes its state folder.
TEST(ScannerProgram, AHalfConfiguredStartIsRefusedInOneLine) {
    gw::test::TemporaryFolder folder;
    gw::services::KeyFile::write(folder.path() / "report.key",
                                 gw::FlightCheckCrypto::Ed25519PrivateKey::generate()->pem().value().view());
    std::filesystem::create_symlink(folder.path() / "report.key", folder.path() / "report-link.key");
    const auto state = folder.path() / "state";
    // Only the DNS servers and the key file name vary. Each case below spoils one of them and
    // keeps the other valid, so the expected line can come from that member alone.
    const auto configuration = [&](const std::string& servers, const std::string& key) {
        return nlohmann::json{
            {"origin", "https://scanner.example"},
            {"issuer", "https://glintwatch.example"},
            {"grant_public_keys",
             {{"grant-2026-12", gw::FlightCheckBase64URL::encode(gw::FlightCheckCrypto::Ed25519PrivateKey::generate()->publicKey())}}},
            {"report_signing_key", {{"id", "report-a"}, {"file", (folder.path() / key).string()}}},
            {"listen", {{"host", "127.0.0.1"}, {"port", gw::test::freeLoopbackPort()}}},
            {"reverse_proxy", {{"caller_header", "X-Forwarded-For"}}},
            {"state_folder", state.string()},
            {"dns_servers", servers},
        };
    };
    const struct {
        nlohmann::json configuration;
        std::string line;
    } cases[] = {
        {configuration("not a server", "report.key"),
         "glintwatch-scanner: dns_servers must be a comma-separated list of IP addresses, each with an optional port "
         "(192.0.2.53:53, [2001:db8::53]:53)\n"},
        {configuration("192.0.2.53", "report-link.key"),
         "glintwatch-scanner: report_signing_key.file: the key file " + (folder.path() / "report-link.key").string() +
             " is a symbolic link\n"},
    };
    for (const auto& c : cases) {
        const auto file = folder.write("scanner.json", c.configuration.dump(2));
        const std::string command = std::string(GW_BIN_DIR) + "/glintwatch-scanner --config " + file.string() + " 2>&1";
        // Opened here rather than through run(), since the refusal is written to standard error.
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        std::string output;
        char chunk[4096];
        for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            output.append(chunk, got);
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        // Both streams are in the output, so this exact match also shows that nothing else was
        // printed on either.
        EXPECT_EQ(output, c.line);
        // The cases share one state path, so a folder made by any of them would fail this check.
        EXPECT_FALSE(std::filesystem::exists(state));
    }
}
