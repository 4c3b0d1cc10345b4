#include "services/site/CloudCheckAnswers.h"

#include <nlohmann/json.hpp>

#include "services/site/AllowancePeriods.h"
#include "services/site/SiteRequests.h"

namespace gw::services::site {

namespace {

constexpr std::int64_t day = 86'400;
constexpr std::int64_t maximumAgeDays = 100'000;
constexpr std::int64_t recentDays = 30;

nlohmann::json note(const char* code, nlohmann::json metadata = nullptr) {
    return nlohmann::json{{"code", code}, {"metadata", std::move(metadata)}};
}

}  // namespace

CloudCheckAnswers::CloudCheckAnswers(SiteStore& store, const RDAPLookup& rdap, ThreatDataShelf& threatData,
                                     std::int64_t dailyAllowance, SiteClock clock)
    : store_(store),
      rdap_(rdap),
      threatData_(threatData),
      allowances_(store, "cloud_check", dailyAllowance),
      clock_(std::move(clock)) {}

std::optional<CloudCheckAnswers::KnownAge> CloudCheckAnswers::knownAge(const std::string& domain, std::int64_t now) {
    {
        std::shared_lock lock(agesMutex_);
        if (const auto found = ages_.find(domain); found != ages_.end() && found->second.expiresAt > now) {
            return found->second;
        }
    }
    const auto cached = store_.cachedAge(domain, now);
    if (!cached) return std::nullopt;
    const KnownAge age{cached->registeredAt, cached->expiresAt};
    remember(domain, age, now);
    return age;
}

void CloudCheckAnswers::remember(const std::string& domain, KnownAge age, std::int64_t now) {
    std::lock_guard lock(agesMutex_);
    if (ages_.size() >= knownAgeLimit && !ages_.contains(domain)) {
        std::erase_if(ages_, [now](const auto& entry) { return entry.second.expiresAt <= now; });
        if (ages_.size() >= knownAgeLimit) ages_.clear();
    }
    ages_.insert_or_assign(domain, age);
}

void CloudCheckAnswers::forgetExpired(std::int64_t now) {
    allowances_.forgetEnded(now);
    std::lock_guard lock(agesMutex_);
    std::erase_if(ages_, [now](const auto& entry) { return entry.second.expiresAt <= now; });
}

HttpAnswer CloudCheckAnswers::answer(const HttpRequest& request) {
    const auto reading = readCloudCheckRequest(request.body);
    if (const auto* refusal = std::get_if<SiteRefusal>(&reading)) return HttpAnswer::json(refusal->status, errorBody(*refusal));
    const std::string& domain = std::get<std::string>(reading);
    const auto now = clock_();
    const std::int64_t seconds = now.time_since_epoch().count();

    nlohmann::json notes = nlohmann::json::array();
    nlohmann::json codes = nlohmann::json::array();
    const auto add = [&](const char* text, nlohmann::json code) {
        notes.push_back(text);
        codes.push_back(std::move(code));
    };
    if (threatData_.isListed(domain)) {
        add("This domain is on the known-dangerous list of the current threat data.", note("known_bad_domain"));
    }
    nlohmann::json age = nullptr;
    const AllowancePeriod period = dayOf(now);
    if (!allowances_.take(store_.callerKey(request.caller), period, seconds)) {
        add("This caller's Cloud Check allowance for the day is used up; it resets at midnight UTC.",
            note("daily_allowance_exhausted"));
    } else {
        std::optional<std::int64_t> registeredAt;
        if (const auto known = knownAge(domain, seconds)) {
            registeredAt = known->registeredAt;
        } else {
            const auto outcome = rdap_.lookUp(domain);
            if (outcome.kind == RDAPLookup::Kind::registered) registeredAt = outcome.registeredAt;
            const KnownAge age{registeredAt, seconds + (registeredAt ? day : day / 24)};
            store_.cacheAge(domain, age.registeredAt, age.expiresAt);
            remember(domain, age, seconds);
        }
        // A date in the future or beyond the answer's range is no usable date.
        if (registeredAt && *registeredAt <= seconds && (seconds - *registeredAt) / day <= maximumAgeDays) {
            const std::int64_t days = (seconds - *registeredAt) / day;
            age = days;
            if (days <= recentDays) {
                add("The domain was registered very recently.", note("recent_domain", nlohmann::json{{"age_days", days}}));
            }
        }
        add("Only the public registration data of this domain was used.", note("domain_only_check"));
    }
    const nlohmann::json body = {
        {"ok", true}, {"registrable_domain", domain}, {"domain_age_days", age}, {"notes", notes}, {"note_codes", codes}};
    return HttpAnswer::json(200, body.dump());
}

}  // namespace gw::services::site
