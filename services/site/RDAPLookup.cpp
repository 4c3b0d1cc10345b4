#include "services/site/RDAPLookup.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "protocol/FlightCheckStrictJSON.h"

namespace gw::services::site {

namespace {

struct Body {
    std::string bytes;
    bool tooLarge = false;
};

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

const bool curlReady = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();

}  // namespace

RDAPLookup::RDAPLookup(RDAPBootstrap bootstrap, Settings settings)
    : bootstrap_(std::move(bootstrap)), settings_(std::move(settings)) {}

std::string RDAPLookup::serverOrigin(std::string_view domain) const {
    const auto server = bootstrap_.serverFor(domain);
    if (!server || !curlReady) return {};
    const auto origin = originOf(*server);
    if (!origin) return {};
    return origin->scheme + "://" + origin->host + ":" + origin->port;
}

RDAPLookup::Outcome RDAPLookup::lookUp(std::string_view domain) const {
    const auto server = bootstrap_.serverFor(domain);
    if (!server || !curlReady) return {};
    std::string url = *server + "domain/" + std::string(domain);
    const auto origin = originOf(url);
    if (!origin || origin->scheme != "https") return {};
    const auto deadline = std::chrono::steady_clock::now() + settings_.timeout;

    for (int hop = 0; hop <= maximumRedirects; ++hop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
        if (!curl) return {};
        Body body;
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
            curl_slist_append(nullptr, "Accept: application/rdap+json, application/json"), &curl_slist_free_all);
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maximumAnswerBytes));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "glintwatch-site");
        if (settings_.caFile) curl_easy_setopt(c, CURLOPT_CAINFO, settings_.caFile->c_str());
        if (curl_easy_perform(c) != CURLE_OK || body.tooLarge) return {};
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status == 404) return {Kind::undated, 0};
        if (status >= 300 && status < 400) {
            char* location = nullptr;
            curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
            if (!location) return {};
            const auto next = resolve(url, location);
            // Only the same origin: another host would learn the domain and could answer anything.
            if (!next || originOf(*next) != origin) return {};
            url = *next;
            continue;
        }
        if (status != 200) return {};
        const auto reading = readAnswer(body.bytes);
        if (!reading.valid) return {};
        if (!reading.registeredAt) return {Kind::undated, 0};
        return {Kind::registered, *reading.registeredAt};
    }
    return {};
}

RDAPLookup::Reading RDAPLookup::readAnswer(std::string_view body) {
    Reading reading;
    if (body.size() > maximumAnswerBytes) return reading;
    // RDAP answers nest entities and vCards deeply; 32 levels hold every real one.
    const auto json = FlightCheckStrictJSON::decode(body, 32);
    if (!json || !json->is_object()) return reading;
    reading.valid = true;
    const auto events = json->find("events");
    if (events == json->end() || !events->is_array()) return reading;
    for (const auto& event : *events) {
        if (!event.is_object()) continue;
        const auto action = event.find("eventAction");
        const auto date = event.find("eventDate");
        if (action == event.end() || date == event.end() || !action->is_string() || !date->is_string()) continue;
        if (action->get_ref<const std::string&>() != "registration") continue;
        reading.registeredAt = parseDateTime(date->get_ref<const std::string&>());
        return reading;
    }
    return reading;
}

std::optional<std::int64_t> RDAPLookup::parseDateTime(std::string_view text) {
    if (text.size() < 20 || text.size() > 40) return std::nullopt;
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
        if (at == start) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
        if (!oh || !om || at + 3 >= text.size() || text[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        offsetSeconds = (*oh * 3600 + *om * 60) * (text[at] == '+' ? 1 : -1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                           std::chrono::day(static_cast<unsigned>(*d))};
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    const auto days = std::chrono::sys_days(date).time_since_epoch().count();
    return static_cast<std::int64_t>(days) * 86400 + *h * 3600 + *mi * 60 + std::min(*s, 59) - offsetSeconds;
}

}  // namespace gw::services::site
