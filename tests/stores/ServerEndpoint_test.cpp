#include "stores/ServerEndpoint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "stores/Log.h"

namespace gw {
namespace {

struct ValidationCase {
    const char* text;
    bool development;
    std::optional<std::string> expected;
};

const std::optional<std::string> refused = std::nullopt;

const ValidationCase validationCases[] = {
    // Accepted and normalised.
    {"https://glintwatch.example", false, "https://glintwatch.example"},
    {"https://glintwatch.example/", false, "https://glintwatch.example"},
    {"HTTPS://GlintWatch.EXAMPLE/", false, "https://glintwatch.example"},
    {"https://glintwatch.example:443", false, "https://glintwatch.example:443"},
    {"https://glintwatch.example:0443/", false, "https://glintwatch.example:443"},
    // Paths.
    {"https://glintwatch.example/api", false, refused},
    {"https://glintwatch.example//", false, refused},
    {"https://glintwatch.example/api/", false, refused},
    // User, password, query, fragment, even empty.
    {"https://user@glintwatch.example", false, refused},
    {"https://user:secret@glintwatch.example", false, refused},
    {"https://:secret@glintwatch.example", false, refused},
    {"https://@glintwatch.example", false, refused},
    {"https://glintwatch.example?", false, refused},
    {"https://glintwatch.example?a=1", false, refused},
    {"https://glintwatch.example/?", false, refused},
    {"https://glintwatch.example#", false, refused},
    {"https://glintwatch.example#top", false, refused},
    // Scheme and port in strict mode.
    {"http://glintwatch.example", false, refused},
    {"ftp://glintwatch.example", false, refused},
    {"https://glintwatch.example:8443", false, refused},
    {"https://glintwatch.example:", false, refused},
    {"https://glintwatch.example:99999", false, refused},
    {"http://127.0.0.1:8080", false, refused},
    // Not a URL, or no host.
    {"", false, refused},
    {"glintwatch.example", false, refused},
    {"//glintwatch.example", false, refused},
    {"https://", false, refused},
    {"https:///path", false, refused},
    {"https:glintwatch.example", false, refused},
    {"https://glint watch.example", false, refused},
    {"https://glintwatch.example\n", false, refused},
    {"https://glint%41watch.example", false, refused},
    // Development mode: loopback hosts only, http or https, any port.
    {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080"},
    {"https://127.0.0.1:49152/", true, "https://127.0.0.1:49152"},
    {"http://127.1.2.3", true, "http://127.1.2.3"},
    {"http://LOCALHOST:3000", true, "http://localhost:3000"},
    {"http://[::1]:8080", true, "http://[::1]:8080"},
    {"https://glintwatch.example", true, refused},
    {"http://10.0.0.1:8080", true, refused},
    {"ftp://127.0.0.1", true, refused},
    {"http://user@127.0.0.1:8080", true, refused},
    {"http://127.0.0.1:8080/path", true, refused},
};

TEST(ServerEndpoint, ValidatedBaseURL) {
    for (const ValidationCase& c : validationCases) {
        EXPECT_EQ(ServerEndpoint::validatedBaseURL(c.text, c.development), c.expected)
            << "text: " << c.text << (c.development ? " (development)" : " (strict)");
    }
}

TEST(ServerEndpoint, IsLoopback) {
    for (const char* host : {"localhost", "::1", "127.0.0.1", "127.255.255.255", "127.0.0.01"}) {
        EXPECT_TRUE(ServerEndpoint::isLoopback(host)) << host;
    }
    for (const char* host : {"127.0.0.1.5", "127.1", "127.0.0.256", "128.0.0.1", "127..0.1", "127.0.0.", "0127.0.0.1",
                             "127.0.0.-1", "127.0.0.0x1", "localhost.", "LOCALHOST.example", "", "::2", "[::1]"}) {
        EXPECT_FALSE(ServerEndpoint::isLoopback(host)) << host;
    }
}

TEST(ServerEndpoint, SameOrigin) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"https://Glintwatch.Example", "https://glintwatch.example:443/threat-data/x", true},
        {"HTTPS://glintwatch.example/a", "https://GLINTWATCH.example/b?q#f", true},
        {"http://glintwatch.example", "http://glintwatch.example:80/", true},
        {"https://127.0.0.1:4433/a", "https://127.0.0.1:4433/b", true},
        {"foo://x", "foo://x/y", true},  // no effective port on either side
        {"http://glintwatch.example", "https://glintwatch.example", false},
        {"https://glintwatch.example", "https://glintwatch.example:8443", false},
        {"https://glintwatch.example", "https://www.glintwatch.example", false},
        {"https://127.0.0.1:4433/a", "https://localhost:4433/b", false},
        {"https://glintwatch.example", "/relative/path", false},
        {"https://glintwatch.example", "", false},
        {"https://glintwatch.example", "not a url", false},
        {"foo://x", "foo://x:1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServerEndpoint::sameOrigin(c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(ServerEndpoint::sameOrigin(c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
}

class ServerEndpointResolve : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("gw-endpoint-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        Log::resetForTesting(folder_ / "Glintwatch.log");
    }
    void TearDown() override {
        Log::stop();
        std::filesystem::remove_all(folder_);
    }
    // The non-empty lines written so far.
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        for (auto& line : Log::tail(100)) {
            if (!line.empty() && line != "(no log file yet)") lines.push_back(line);
        }
        return lines;
    }
    std::filesystem::path folder_;
};

TEST_F(ServerEndpointResolve, SameOriginAsTheSiteGivesAnEndpoint) {
    auto endpoint = ServerEndpoint::resolve({}, "https://GLINTWATCH.example/", false, "https://glintwatch.example");
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->baseURL(), "https://glintwatch.example");
    EXPECT_EQ(endpoint->url("threat-data/manifest.json"), "https://glintwatch.example/threat-data/manifest.json");
    EXPECT_EQ(endpoint->url("/api/v1/cloudcheck"), "https://glintwatch.example/api/v1/cloudcheck");
    EXPECT_TRUE(logLines().empty());
}

TEST_F(ServerEndpointResolve, ALocalDeploymentShipsAnHttpsLoopbackServerOnAnyPort) {
    const struct {
        const char* server;
        const char* site;
        const char* endpoint;  // nullptr: none
    } cases[] = {
        {"https://127.0.0.1:8443", "https://127.0.0.1:8443", "https://127.0.0.1:8443"},
        {"https://127.0.0.1:8443/", "https://127.0.0.1:8443", "https://127.0.0.1:8443"},
        {"https://127.0.0.1:8443", "https://127.0.0.1:9443", nullptr},  // not the product site
        {"https://127.0.0.1:8443", "https://glintwatch.example", nullptr},
        {"http://127.0.0.1:8443", "http://127.0.0.1:8443", nullptr},  // never plain http when shipped
        {"https://192.168.1.2:8443", "https://192.168.1.2:8443", nullptr},
    };
    for (const auto& c : cases) {
        const auto endpoint = ServerEndpoint::resolve({}, std::string_view(c.server), false, c.site);
        ASSERT_EQ(endpoint.has_value(), c.endpoint != nullptr) << c.server << " " << c.site;
        if (endpoint) {
            EXPECT_EQ(endpoint->baseURL(), c.endpoint);
        }
    }
}

TEST_F(ServerEndpointResolve, BuildSettingsResolve) {
    // The default build names no server, so the online services are unavailable; a deployment's
    // server must form a working pair with its product site.
    auto endpoint = ServerEndpoint::resolve({});
    if (std::string_view(build::licenseServer).empty()) {
        EXPECT_FALSE(endpoint);
        ASSERT_EQ(logLines().size(), 1u);
        EXPECT_NE(logLines()[0].find("server configuration missing or unsafe"), std::string::npos);
    } else {
        ASSERT_TRUE(endpoint);
        EXPECT_TRUE(ServerEndpoint::sameOrigin(endpoint->baseURL(), build::productSiteURL));
    }
}

TEST_F(ServerEndpointResolve, EmptySettingGivesNoEndpointEvenWithTheOverrideAllowed) {
    EXPECT_FALSE(ServerEndpoint::resolve({}, std::string_view(""), false, "https://glintwatch.example"));
    EXPECT_FALSE(ServerEndpoint::resolve({"glintwatch"}, std::string_view(""), true, "https://glintwatch.example"));
    EXPECT_FALSE(ServerEndpoint::resolve({"--license-server="}, std::string_view(""), true, "https://glintwatch.example"));
}

TEST_F(ServerEndpointResolve, RefusedValuesGiveNoEndpointAndOneLineWithoutTheValue) {
    const char* values[] = {"https://other.example", "https://glintwatch.example:8443", "http://glintwatch.example",
                            "https://secret-user@glintwatch.example", ""};
    for (const char* value : values) {
        EXPECT_FALSE(ServerEndpoint::resolve({}, std::string_view(value), false, "https://glintwatch.example")) << value;
    }
    EXPECT_FALSE(ServerEndpoint::resolve({}, std::nullopt, false, "https://glintwatch.example"));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), std::size(values) + 1);
    for (const auto& line : lines) {
        EXPECT_NE(line.find("server configuration missing or unsafe"), std::string::npos) << line;
        EXPECT_EQ(line.find("example"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

TEST_F(ServerEndpointResolve, TheQuietResolutionAgreesAndWritesNothing) {
    // The launch reports a missing server once; the run's later users resolve quietly.
    for (const char* value : {"https://other.example", "", "https://glintwatch.example"}) {
        const auto loud = ServerEndpoint::resolve({}, std::string_view(value), false, "https://glintwatch.example");
        const auto quiet =
            ServerEndpoint::resolveQuietly({}, std::string_view(value), false, "https://glintwatch.example");
        ASSERT_EQ(loud.has_value(), quiet.has_value()) << value;
        if (loud) {
            EXPECT_EQ(loud->baseURL(), quiet->baseURL()) << value;
        }
    }
    EXPECT_EQ(logLines().size(), 2u) << "only the two refusals of the loud resolution";
    EXPECT_FALSE(ServerEndpoint::resolveQuietly({}, std::nullopt, false, "https://glintwatch.example"));
    EXPECT_EQ(logLines().size(), 2u);
}

TEST_F(ServerEndpointResolve, DevelopmentOverrideOnlyWhenAllowed) {
    const std::vector<std::string> arguments = {"glintwatch", "--license-server=https://127.0.0.1:4433"};
    auto ignored = ServerEndpoint::resolve(arguments, "https://glintwatch.example", false, "https://glintwatch.example");
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->baseURL(), "https://glintwatch.example");

    auto overridden = ServerEndpoint::resolve(arguments, "https://glintwatch.example", true, "https://glintwatch.example");
    ASSERT_TRUE(overridden);
    EXPECT_EQ(overridden->baseURL(), "https://127.0.0.1:4433");

    // An override that is not a loopback server is refused, not replaced by the shipped value.
    EXPECT_FALSE(ServerEndpoint::resolve({"--license-server=https://evil.example"}, "https://glintwatch.example", true,
                                         "https://glintwatch.example"));
}

}  // namespace
}  // namespace gw
