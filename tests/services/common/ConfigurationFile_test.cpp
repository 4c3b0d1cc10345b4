#include <gtest/gtest.h>

#include <unistd.h>

#include "protocol/FlightCheckStrictJSON.h"
#include "services/common/ConfigurationFile.h"
#include "services/common/KeyFile.h"
#include "tests/services/common/ServicesTestFiles.h"

namespace gw::services {
namespace {

TEST(ServicesStrictJSON, RefusesWhatALenientReaderLetsThrough) {
    struct Case {
        const char* text;
        bool accepted;
        int depthLimit = FlightCheckStrictJSON::maximumDepth;
    };
    const Case cases[] = {
        {R"({"a":1,"b":{"a":2}})", true},  // one name in two objects
        {R"({"a":1,"a":2})", false},
        {R"({"a":1,"\u0061":2})", false},  // the same name written with an escape
        {R"({"a":1} {"b":2})", false},
        {R"({"a":1,})", false},
        {"[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]", true},    // 16 arrays around a number
        {"[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]", false},  // 17
        {"[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]", true},    // 17 empty arrays: the innermost is at 16
        {"\"\xff\"", false},
        {"", false},
        {"{\"\u00e9\":1,\"e\u0301\":2}", false},  // one name, precomposed and decomposed
        {"[1e400]", false},                      // beyond a double
        {R"({"a":"b","c":{"d":1}})", true, 2},  // a request body's depth: members of members
        {R"({"a":{"b":{"c":1}}})", false, 2},
        {R"({"a":{"b":{}}})", true, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FlightCheckStrictJSON::decode(c.text, c.depthLimit).has_value(), c.accepted) << c.text;
    }
}

TEST(ServicesConfigurationFile, TakesMembersAndRefusesAnUnknownOne) {
    const auto json = ConfigurationFile::fromText(R"({"listen":"127.0.0.1:8443","limits":{"daily":5},"extra":true})");
    ConfigurationFile::Members root(json, "");
    EXPECT_EQ(root.text("listen"), "127.0.0.1:8443");
    auto limits = root.object("limits");
    EXPECT_EQ(limits.integer("daily", 1, 10), 5);
    limits.finish();
    try {
        root.finish();
        FAIL() << "an unknown member was accepted";
    } catch (const ConfigurationError& error) {
        EXPECT_STREQ(error.what(), "unknown member extra");
    }
}

TEST(ServicesConfigurationFile, RefusesWrongFormsAndFiles) {
    const auto json = ConfigurationFile::fromText(R"({"n":11,"s":"","b":1,"o":[]})");
    ConfigurationFile::Members root(json, "");
    EXPECT_THROW(root.integer("n", 1, 10), ConfigurationError);
    EXPECT_THROW(root.text("s"), ConfigurationError);
    EXPECT_THROW(root.boolean("b"), ConfigurationError);
    EXPECT_THROW(root.object("o"), ConfigurationError);
    EXPECT_THROW(root.text("missing"), ConfigurationError);
    EXPECT_THROW(ConfigurationFile::fromText(R"({"a":1,"a":1})"), ConfigurationError);
    EXPECT_THROW(ConfigurationFile::fromText("[]"), ConfigurationError);

    test::TemporaryFolder folder;
    EXPECT_THROW(ConfigurationFile::load(folder.write("big.json", std::string(64 * 1024 + 1, ' '))), ConfigurationError);
    const auto target = folder.write("site.json", R"({"a":1})");
    std::filesystem::create_symlink(target, folder.path() / "link.json");
    const auto refusal = [](const std::filesystem::path& path) {
        try {
            ConfigurationFile::load(path);
        } catch (const ConfigurationError& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(refusal(folder.path() / "link.json"), "the configuration file " + (folder.path() / "link.json").string() +
                                                        " is a symbolic link");
    EXPECT_EQ(refusal(folder.path() / "none.json"), "the configuration file " + (folder.path() / "none.json").string() +
                                                        " does not exist");
    EXPECT_NO_THROW(ConfigurationFile::load(target));
}

TEST(ServicesKeyFile, ReadsOnlyAPrivateFileOfItsOwner) {
    test::TemporaryFolder folder;
    const auto path = folder.path() / "grant.key";
    KeyFile::write(path, "-----BEGIN PRIVATE KEY-----\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(KeyFile::read(path).text(), "-----BEGIN PRIVATE KEY-----\n");
    // Never overwritten.
    EXPECT_THROW(KeyFile::write(path, "other"), ConfigurationError);
    for (const mode_t mode : {0640, 0604, 0660, 0644}) {
        ::chmod(path.c_str(), mode);
        EXPECT_THROW(KeyFile::read(path), ConfigurationError) << std::oct << mode;
    }
    ::chmod(path.c_str(), 0600);
    std::filesystem::create_symlink(path, folder.path() / "link.key");
    // A refusal names the member that named the file, and the file.
    const auto refusal = [](const std::filesystem::path& file, std::string_view member) {
        try {
            KeyFile::read(file, member);
        } catch (const ConfigurationError& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    const std::string link = (folder.path() / "link.key").string();
    EXPECT_EQ(refusal(link, "grant_key.file"), "grant_key.file: the key file " + link + " is a symbolic link");
    EXPECT_EQ(refusal(link, ""), "the key file " + link + " is a symbolic link");
    const std::string missing = (folder.path() / "missing.key").string();
    EXPECT_EQ(refusal(missing, "tls.key"), "tls.key: the key file " + missing + " does not exist");
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(refusal(path, "tls.key"),
              "tls.key: the key file " + path.string() + " is readable or writable by others; it must be mode 0600");
    ::chmod(path.c_str(), 0600);
    if (::geteuid() == 0) {
        // Owned by another user: refused even at 0600.
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_THROW(KeyFile::read(path), ConfigurationError);
    }
}

}  // namespace
}  // namespace gw::services
