/*
 * Looks up a domain's registration date by asking its RDAP server through libcurl and reading the
 * JSON that comes back. A lookup becomes one exchange object, which starts a transfer on the event
 * loop, judges the result when the loop calls back, and then either starts again at a redirect's
 * target or reports an outcome. The callback given to the loop owns the exchange, so nothing else
 * has to keep it alive. Reading the answer and its date needs no network or shared state.
 */
#include "services/site/RDAPLookup.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <utility>

#include "protocol/FlightCheckStrictJSON.h"

namespace gw::services::site {

namespace {

struct Body {
    std::string bytes;
    bool tooLarge = false;
};

// libcurl's write callback: returning less than it was given makes the transfer fail. The check
// comes before the append, so the body never passes the limit: with 262,000 bytes held, 144 more
// fit exactly and 145 end it.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t length = size * count;
    if (body->bytes.size() + length > RDAPLookup::maximumAnswerBytes) {
        body->tooLarge = true;
        return 0;  // ends the transfer
    }
    body->bytes.append(data, length);
    return length;
}

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    Origin origin;
    for (auto [part, target] : {std::pair{CURLUPART_SCHEME, &origin.scheme}, std::pair{CURLUPART_HOST, &origin.host}}) {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), part, &text, 0) != CURLUE_OK) return std::nullopt;
        *target = text;
        // The text belongs to libcurl's allocator, so it is copied first and then released with
        // curl_free.
        curl_free(text);
    }
    char* port = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        origin.port = port;
        curl_free(port);
    }
    return origin;
}

// The absolute form of a Location against the URL it answered.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* text = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string url = text;
    curl_free(text);
    return url;
}

// Runs once during static initialisation, since libcurl's global setup has to precede its other
// use. When it fails, lookups end as failed without touching libcurl.
const bool curlReady = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();

}  // namespace

// One lookup: its exchanges with the server, one after another as it redirects (to the same
// origin only), each on the loop within what is left of the lookup's time.
class RDAPLookup::Exchange : public std::enable_shared_from_this<Exchange> {
public:
    // The deadline is fixed here, not per request, so redirects share it: with 5000 ms, a first
    // answer after 3000 ms leaves 2000 ms for the next.
    Exchange(const Settings& settings, CurlEventLoop& loop, std::string url, Origin origin, Done done)
        : settings_(settings),
          loop_(loop),
          url_(std::move(url)),
          origin_(std::move(origin)),
          done_(std::move(done)),
          deadline_(std::chrono::steady_clock::now() + settings.timeout) {}

    void ask() {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        // libcurl takes a timeout of 0 as no limit, so a remainder that rounds down to 0 ms must
        // end the lookup here.
        if (left.count() <= 0) return end({Kind::timedOut});
        if (!handle_ || !headers_) return end({});
        // Drops what a redirect's own body left behind, which would otherwise stand before the
        // next answer's JSON.
        body_ = {};
        CURL* c = handle_.get();
        curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        // libcurl must not follow redirects itself: answered() checks the target's origin before
        // anything is sent there.
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
        // Refuses a body whose announced length is too large before it is read; collect() catches
        // one that announces no length.
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maximumAnswerBytes));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers_.get());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body_);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "glintwatch-site");
        if (settings_.caFile) curl_easy_setopt(c, CURLOPT_CAINFO, settings_.caFile->c_str());
        // The captured pointer keeps the handle, the headers and the body buffer alive while
        // libcurl uses them. shared_from_this() requires that the exchange was made by
        // make_shared.
        loop_.start(c, [self = shared_from_this()](CURLcode result) { self->answered(result); });
    }

private:
    void answered(CURLcode result) {
        if (result == CURLE_OPERATION_TIMEDOUT) return end({Kind::timedOut});
        // Cut by the loop's stop: nothing was learnt of the domain.
        if (result == CURLE_ABORTED_BY_CALLBACK) return end({Kind::unavailable, 0, "the site is stopping"});
        // A failed transfer has no status worth reading, so this precedes the status checks.
        if (result != CURLE_OK || body_.tooLarge) return end({});
        CURL* c = handle_.get();
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status == 404) return end({Kind::undated});
        if (status >= 300 && status < 400) {
            char* location = nullptr;
            curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
            // The location is null when the answer named none. The count runs over the whole
            // lookup: three redirects are followed and the fourth (4 > 3) fails it.
            if (!location || ++redirects_ > maximumRedirects) return end({});
            const auto next = resolve(url_, location);
            // Only the same origin: another host would learn the domain and could answer anything.
            if (!next || originOf(*next) != origin_) return end({});
            url_ = *next;
            return ask();
        }
        if (status != 200) return end({});
        const auto reading = readAnswer(body_.bytes);
        if (!reading.valid) return end({});
        if (!reading.registeredAt) return end({Kind::undated});
        end({Kind::registered, *reading.registeredAt});
    }

    // The callback is moved out before it is called, so it and what it captured are released on
    // return, even while the exchange lives on. The swap frees the body's memory, which clear()
    // could keep.
    void end(const Outcome& outcome) {
        Done done = std::move(done_);
        done_ = nullptr;
        std::string().swap(body_.bytes);
        done(outcome);
    }

    const Settings settings_;
    CurlEventLoop& loop_;
    std::string url_;
    const Origin origin_;
    Done done_;
    const std::chrono::steady_clock::time_point deadline_;
    int redirects_ = 0;
    Body body_;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle_{curl_easy_init(), &curl_easy_cleanup};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_{
        curl_slist_append(nullptr, "Accept: application/rdap+json, application/json"), &curl_slist_free_all};
};

RDAPLookup::RDAPLookup(RDAPBootstrap bootstrap, Settings settings)
    : bootstrap_(std::move(bootstrap)), settings_(std::move(settings)) {
    if (!curlReady) return;
    for (const auto& server : bootstrap_.servers()) {
        if (const auto origin = originOf(server)) origins_.emplace(server, origin->scheme + "://" + origin->host + ":" + origin->port);
    }
}

// The reference points into the map, which does not change after construction, or to a static
// empty string, so it stays valid as long as this object does.
const std::string& RDAPLookup::serverOrigin(std::string_view domain) const {
    static const std::string none;
    const auto server = bootstrap_.serverFor(domain);
    if (!server) return none;
    const auto found = origins_.find(*server);
    return found == origins_.end() ? none : found->second;
}

void RDAPLookup::lookUp(CurlEventLoop& loop, std::string_view domain, Done done) const {
    const auto server = bootstrap_.serverFor(domain);
    if (!server || !curlReady) return done({});
    std::string url = *server + "domain/" + std::string(domain);
    auto origin = originOf(url);
    if (!origin || origin->scheme != "https") return done({});
    // This temporary pointer is gone after the statement; from then on the loop's callback alone
    // holds the exchange.
    std::make_shared<Exchange>(settings_, loop, std::move(url), std::move(*origin), std::move(done))->ask();
}

RDAPLookup::Reading RDAPLookup::readAnswer(std::string_view body) {
    Reading reading;
    if (body.size() > maximumAnswerBytes) return reading;
    // RDAP answers nest entities and vCards deeply; 32 levels hold every real one.
    const auto json = FlightCheckStrictJSON::decode(body, 32);
    if (!json || !json->is_object()) return reading;
    // Set before the events are looked at, so an object without a usable date counts as undated,
    // not as failed.
    reading.valid = true;
    const auto events = json->find("events");
    if (events == json->end() || !events->is_array()) return reading;
    for (const auto& event : *events) {
        if (!event.is_object()) continue;
        const auto action = event.find("eventAction");
        const auto date = event.find("eventDate");
        if (action == event.end() || date == event.end() || !action->is_string() || !date->is_string()) continue;
        if (action->get_ref<const std::string&>() != "registration") continue;
        // The first registration event decides: if its date does not parse, the result has no date
        // and later events are not tried.
        reading.registeredAt = parseDateTime(date->get_ref<const std::string&>());
        return reading;
    }
    return reading;
}

std::optional<std::int64_t> RDAPLookup::parseDateTime(std::string_view text) {
    // 20 characters is the shortest form, "2020-02-29T12:00:00Z"; it also makes the fixed
    // positions read below exist.
    if (text.size() < 20 || text.size() > 40) return std::nullopt;
    // Reads exactly `count` digits, with no sign or space allowed. The bounds check matters for
    // the offset, which can run past the end of the text.
    const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
               s = digits(17, 2);
    if (!y || !mo || !d || !h || !mi || !s || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        // A point needs at least one digit after it. The fraction is then dropped, so
        // "12:00:00.9Z" reads as 12:00:00.
        if (at == start) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
        if (!oh || !om || at + 3 >= text.size() || text[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        // The offset is how far local time is ahead of UTC, hence subtracted at the end:
        // 12:00:00+02:00 gives 7200, which is 10:00:00 UTC.
        offsetSeconds = (*oh * 3600 + *om * 60) * (text[at] == '+' ? 1 : -1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                           std::chrono::day(static_cast<unsigned>(*d))};
    // ok() knows month lengths and leap years, so 2021-02-29 is refused. Second 60, a leap second,
    // is accepted and counted as 59.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    const auto days = std::chrono::sys_days(date).time_since_epoch().count();
    // Widened before multiplying, since later dates overflow 32 bits. 2020-02-29T12:00:00Z is day
    // 18321: 18321 * 86400 + 43200 = 1582977600.
    return static_cast<std::int64_t>(days) * 86400 + *h * 3600 + *mi * 60 + std::min(*s, 59) - offsetSeconds;
}

}  // namespace gw::services::site
