// The application's server: one https origin, proven safe before any online service may use it.
// Every online client gets the endpoint (or none) once, at start-up, and appends its own paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BuildConfig.h"

namespace gw {

class ServerEndpoint {
public:
    // The validated base URL: lower-case "https" scheme and host, port absent or 443, no path,
    // no user, password, query or fragment (e.g. "https://glintwatch.example").
    const std::string& baseURL() const { return baseURL_; }

    // baseURL followed by "/" and the given path (fixed texts of our clients, such as
    // "threat-data/manifest.json" or "api/v1/cloudcheck"; a leading "/" is not doubled).
    std::string url(std::string_view relativePath) const;

    // The endpoint of this process, or none. With allowDevelopmentOverride false (the
    // application's only use) the arguments are ignored and the shipped value alone decides:
    // it must validate in strict mode, or be an https loopback server in development mode (a
    // build made against a local deployment), and share the product site's origin. With the override
    // allowed, an argument "--license-server=<url>" is validated in development mode (a loopback
    // http or https server on any port) and used instead of the shipped value. Whenever there
    // is no endpoint, one log line says so; the value itself is never logged.
    static std::optional<ServerEndpoint> resolve(const std::vector<std::string>& arguments,
                                                 std::optional<std::string_view> bundledValue = std::string_view(build::licenseServer),
                                                 bool allowDevelopmentOverride = false,
                                                 std::string_view siteURL = build::productSiteURL);
    // The same endpoint without the log line, for the run's later users of the endpoint the
    // launch has already resolved (and reported) once.
    static std::optional<ServerEndpoint> resolveQuietly(const std::vector<std::string>& arguments,
                                                        std::optional<std::string_view> bundledValue = std::string_view(build::licenseServer),
                                                        bool allowDevelopmentOverride = false,
                                                        std::string_view siteURL = build::productSiteURL);

    // The normalised base URL of a text, or nothing when any rule refuses it.
    static std::optional<std::string> validatedBaseURL(std::string_view text, bool development);

    // Scheme and host equal ignoring ASCII case, and equal effective ports (explicit, else 443
    // for https, else 80 for http). Relative or unparsable URLs are never the same origin.
    static bool sameOrigin(std::string_view a, std::string_view b);

    // "localhost", "::1" or a dotted-quad 127.x.y.z host.
    static bool isLoopback(std::string_view host);

    static constexpr std::string_view overrideArgument = "--license-server=";

    bool operator==(const ServerEndpoint&) const = default;

private:
    explicit ServerEndpoint(std::string baseURL) : baseURL_(std::move(baseURL)) {}
    std::string baseURL_;
};

}  // namespace gw
