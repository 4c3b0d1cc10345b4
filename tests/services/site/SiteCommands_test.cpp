// The site's command line: help, and the grant key it makes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "services/common/KeyFile.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/services/site/SiteFixture.h"

namespace gw {
namespace {

const std::string site = std::string(GW_BIN_DIR) + "/glintwatch-site";

TEST(SiteCommands, KeysNewWritesAPrivateKeyAndPrintsItsPublicHalf) {
    test::TemporaryFolder folder;
    const auto file = folder.path() / "grant.key";
    std::string output;
    ASSERT_EQ(test::runCommand(site + " keys new --out " + file.string() + " --id site-grant-2026-12", &output), 0) << output;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(output, match, std::regex(R"re("grant_public_keys": \{"site-grant-2026-12": "([A-Za-z0-9_-]{43})"\}\n)re")))
        << output;
    const std::string printed = match[1].str();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto key = FlightCheckCrypto::Ed25519PrivateKey::fromPEM(services::KeyFile::read(file).text());
    ASSERT_TRUE(key);
    EXPECT_EQ(FlightCheckBase64URL::encode(key->publicKey()), printed);
    // An existing key is never overwritten.
    EXPECT_EQ(test::runCommand(site + " keys new --out " + file.string(), &output), 1);
    EXPECT_EQ(FlightCheckBase64URL::encode(
                  FlightCheckCrypto::Ed25519PrivateKey::fromPEM(services::KeyFile::read(file).text())->publicKey()),
              printed);
}

TEST(SiteCommands, HelpAndRefusals) {
    std::string output;
    EXPECT_EQ(test::runCommand(site + " --help", &output), 0);
    EXPECT_NE(output.find("Usage: glintwatch-site"), std::string::npos);
    EXPECT_EQ(test::runCommand(site + " --config /nonexistent/site.json", &output), 1);
    EXPECT_EQ(output.rfind("glintwatch-site: the configuration file cannot be opened", 0), 0u) << output;
    EXPECT_EQ(test::runCommand(site + " keys old", &output), 1);
}

}  // namespace
}  // namespace gw
