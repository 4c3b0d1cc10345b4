// The registration date of a domain from RDAP (RFC 9083) over HTTPS with libcurl, as one exchange
// on an event loop (CurlEventLoop): it waits on the server's socket, never on a thread. The server
// comes from the bootstrap file; the exchange is https only, bounded in time (the configuration's
// seconds for the whole of it, redirects included) and size (256 KiB), follows a redirect only to
// the same origin (at most three), and the answer is read strictly. Nothing about the lookup is
// logged. When and how many lookups a server is asked at once is RDAPServers' to say.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "services/site/CurlEventLoop.h"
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
        registered,   // a registration date is on record
        undated,      // the server answered for the domain without a registration date, or 404
        failed,       // no server, transport failure, size, redirect elsewhere, garbage
        timedOut,     // the server did not answer within the timeout: failed, and the server is slow
        unavailable,  // not asked now: its server is held down or has its queue full, its turn did
                      // not come in time, or the site stops (RDAPServers)
        callerLeft,   // not asked: its caller left before its turn (RDAPServers)
    };
    struct Outcome {
        Kind kind = Kind::failed;
        std::int64_t registeredAt = 0;  // seconds since 1970, `registered` only
        std::string_view why = {};      // `unavailable`: what a log line may say of it (a literal)
    };
    using Done = std::function<void(const Outcome&)>;

    RDAPLookup(RDAPBootstrap bootstrap, Settings settings);

    // The origin of the server the bootstrap names for the domain ("https://rdap.example:443"), by
    // which its lookups are counted; empty when none is named.
    const std::string& serverOrigin(std::string_view domain) const;
    // On the loop's thread: asks the domain's server; `done` once, on that thread, when the
    // exchange ends (at once when no https server is named).
    void lookUp(CurlEventLoop& loop, std::string_view domain, Done done) const;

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
    class Exchange;

    RDAPBootstrap bootstrap_;
    Settings settings_;
    std::map<std::string, std::string, std::less<>> origins_;  // server base URL -> its origin
};

}  // namespace gw::services::site
