// The site's command line: help, and the grant key it makes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <regex>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "services/common/KeyFile.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/services/site/SiteFixture.h"

namespace gw {
namespace {

// Runs the built glintwatch-site program as a separate process and judges it by its exit status,
// its output and the files it leaves. The short commands go through test::runCommand, which joins
// standard error to standard output, so the expected texts cover both streams. The SIGTERM test
// spawns the program itself instead, since it needs the process ID for the signal, and follows the
// log in a file.
const std::string site = std::string(GW_BIN_DIR) + "/glintwatch-site";

TEST(SiteCommands, KeysNewWritesAPrivateKeyAndPrintsItsPublicHalf) {
    test::TemporaryFolder folder;
    const auto file = folder.path() / "grant.key";
    std::string output;
    ASSERT_EQ(test::runCommand(site + " keys new --out " + file.string() + " --id site-grant-2026-12", &output), 0) << output;
    // regex_match() must match the whole output, so one extra line fails. 43 characters are 32
    // bytes in base64url without padding: 256 bits at 6 a character make 42.7, rounded up.
    std::smatch match;
    ASSERT_TRUE(std::regex_match(output, match, std::regex(R"re("grant_public_keys": \{"site-grant-2026-12": "([A-Za-z0-9_-]{43})"\}\n)re")))
        << output;
    const std::string printed = match[1].str();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The public half is derived again from the file just written, which ties the printed key to
    // the stored one; a well-formed but unrelated key would pass the pattern above.
    const auto key = FlightCheckCrypto::Ed25519PrivateKey::fromPEM(services::KeyFile::read(file).text());
    ASSERT_TRUE(key);
    EXPECT_EQ(FlightCheckBase64URL::encode(key->publicKey()), printed);
    // An existing key is never overwritten.
    EXPECT_EQ(test::runCommand(site + " keys new --out " + file.string(), &output), 1);
    // The exit status alone would not show that the file was left as it was, so the key is read
    // and compared once more.
    EXPECT_EQ(FlightCheckBase64URL::encode(
                  FlightCheckCrypto::Ed25519PrivateKey::fromPEM(services::KeyFile::read(file).text())->publicKey()),
              printed);
}

TEST(SiteCommands, HelpAndRefusals) {
    std::string output;
    EXPECT_EQ(test::runCommand(site + " --help", &output), 0);
    EXPECT_NE(output.find("Usage: glintwatch-site"), std::string::npos);
    EXPECT_EQ(test::runCommand(site + " --config /nonexistent/site.json", &output), 1);
    EXPECT_EQ(output, "glintwatch-site: the configuration file /nonexistent/site.json does not exist\n");
    EXPECT_EQ(test::runCommand(site + " keys old", &output), 1);
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using SiteProgram = test::SiteFixture;

// SIGTERM stops the program gracefully, however early its first log line came: it logs the
// signal and its stop, and exits 0. (A thread started for the log before the signal was blocked
// once took the signal and ended the process on the spot, with neither line.)
TEST_F(SiteProgram, SIGTERMStopsItGracefullyWithBothLinesLogged) {
    publishBundle("first", {"listed.example"}, now());
    nlohmann::json configuration = this->configuration();
    configuration["listen"]["port"] = test::freeLoopbackPort();
    const auto file = folder_.write("site.json", configuration.dump(2));
    const auto log = folder_.path() / "site.log";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words = {site, "--config", file.string()};
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change or go away before
    // posix_spawn() has returned.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The loop also ends at the deadline, without the line it waits for; the two assertions after
    // it tell the cases apart before a signal is sent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (contents(log).find("listening on") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(contents(log).find("threat-data: serving version"), std::string::npos) << contents(log);
    ASSERT_NE(contents(log).find("listening on"), std::string::npos) << contents(log);
    ::kill(pid, SIGTERM);
    // waitpid() returns once the process has ended, so the log read below is complete. A process
    // killed by the signal itself would fail WIFEXITED.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::string text = contents(log);
    EXPECT_NE(text.find("Z stopping (SIGTERM)\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("Z stopped\n")) << text;
}

}  // namespace
}  // namespace gw
