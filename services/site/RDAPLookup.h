// The registration date of a domain from RDAP (RFC 9083) over HTTPS with libcurl. The server comes
// from the bootstrap file; the request is bounded in time (the configuration's seconds for the
// whole exchange) and size (256 KiB), follows a redirect only to the same origin (at most three),
// and the answer is read strictly. Nothing about the lookup is logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/site/RDAPBootstrap.h"

namespace gw::services::site {

class RDAPLookup {
public:
    static constexpr std::size_t maximumAnswerBytes = 256 * 1024;
    static constexpr int maximumRedirects = 3;

    struct Settings {
        std::chrono::milliseconds timeout{5000};
        std::optional<std::filesystem::path> caFile;  // replaces the system's authorities
    };

    enum class Kind {
        registered,  // a registration date is on record
        undated,     // the server answered for the domain without a registration date, or 404
        failed,      // no server, transport failure, time-out, size, redirect elsewhere, garbage
    };
    struct Outcome {
        Kind kind = Kind::failed;
        std::int64_t registeredAt = 0;  // seconds since 1970, `registered` only
    };

    RDAPLookup(RDAPBootstrap bootstrap, Settings settings);

    Outcome lookUp(std::string_view domain) const;
    // The origin of the server the bootstrap names for the domain ("https://rdap.example:443"), by
    // which its lookups share the remote pool; empty when none is named.
    std::string serverOrigin(std::string_view domain) const;

    // The registration date in an RDAP domain answer: the "eventDate" of the first event whose
    // "eventAction" is "registration". Absent when there is none; throws nothing.
    struct Reading {
        bool valid = false;  // strict JSON object
        std::optional<std::int64_t> registeredAt;
    };
    static Reading readAnswer(std::string_view body);
    // An RFC 3339 date-time ("2020-02-29T12:00:00Z", with optional fraction and offset).
    static std::optional<std::int64_t> parseDateTime(std::string_view text);

private:
    RDAPBootstrap bootstrap_;
    Settings settings_;
};

}  // namespace gw::services::site
