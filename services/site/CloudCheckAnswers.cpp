#include "services/site/CloudCheckAnswers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>

#include "services/site/AllowancePeriods.h"
#include "services/site/SiteRequests.h"

namespace gw::services::site {

namespace {

constexpr std::int64_t day = 86'400;
// A registration date stays true: it is kept 30 days, and the age is counted from it at each
// answer. No date (none on record, or the lookup failed) is asked again after an hour.
constexpr std::int64_t datedFor = 30 * day;
constexpr std::int64_t undatedFor = day / 24;
constexpr std::int64_t maximumAgeDays = 100'000;
constexpr std::int64_t recentDays = 30;

nlohmann::json note(const char* code, nlohmann::json metadata = nullptr) {
    return nlohmann::json{{"code", code}, {"metadata", std::move(metadata)}};
}

// One note of an answer as the JSON text of its entry in "notes" and in "note_codes".
struct NoteText {
    std::string text;
    std::string code;
};

NoteText noteText(const char* text, const char* code, nlohmann::json metadata = nullptr) {
    return {nlohmann::json(text).dump(), note(code, std::move(metadata)).dump()};
}

// The notes every answer may carry, serialized once.
const NoteText& listedNote() {
    static const NoteText text = noteText("This domain is on the known-dangerous list of the current threat data.",
                                          "known_bad_domain");
    return text;
}
const NoteText& exhaustedNote() {
    static const NoteText text = noteText(
        "This caller's Cloud Check allowance for the day is used up; it resets at midnight UTC.",
        "daily_allowance_exhausted");
    return text;
}
const NoteText& domainOnlyNote() {
    static const NoteText text = noteText("Only the public registration data of this domain was used.",
                                          "domain_only_check");
    return text;
}

// An answer has at most three notes.
struct Notes {
    std::array<const NoteText*, 3> held{};
    std::size_t count = 0;
    void add(const NoteText* note) { held[count++] = note; }
};

// A string as the library writes it: printable ASCII other than a quotation mark or a backslash
// (every canonical domain) stands for itself between quotation marks; the library writes the rest.
void appendJSONString(std::string& body, const std::string& text) {
    const bool plain = std::all_of(text.begin(), text.end(),
                                   [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (plain) body.append(1, '"').append(text).append(1, '"');
    else body.append(nlohmann::json(text).dump());
}

// The answer's JSON text: the members in the order the library writes an object's (sorted), each
// value as the library writes it. Made by hand from those pieces because every Cloud Check
// answers one, and building the same object as a tree costs more than the rest of the answer.
std::string answerBody(const std::string& domain, std::optional<std::int64_t> ageDays, const Notes& notes) {
    std::string body;
    body.reserve(320);
    body.append(R"({"domain_age_days":)").append(ageDays ? std::to_string(*ageDays) : "null");
    body.append(R"(,"note_codes":[)");
    for (std::size_t i = 0; i < notes.count; ++i) body.append(i ? "," : "").append(notes.held[i]->code);
    body.append(R"(],"notes":[)");
    for (std::size_t i = 0; i < notes.count; ++i) body.append(i ? "," : "").append(notes.held[i]->text);
    body.append(R"(],"ok":true,"registrable_domain":)");
    appendJSONString(body, domain);
    body.append("}");
    return body;
}

}  // namespace

CloudCheckAnswers::CloudCheckAnswers(SiteStore& store, RDAPServers& rdap, ThreatDataShelf& threatData,
                                     std::int64_t dailyAllowance, SiteClock clock)
    : store_(store),
      rdap_(rdap),
      threatData_(threatData),
      allowances_(store, "cloud_check", dailyAllowance),
      clock_(std::move(clock)) {}

std::optional<CloudCheckAnswers::KnownAge> CloudCheckAnswers::knownAgeInMemory(const std::string& domain,
                                                                              std::int64_t now) {
    std::shared_lock lock(agesMutex_);
    if (const auto found = ages_.find(domain); found != ages_.end() && found->second.expiresAt > now) {
        return found->second;
    }
    return std::nullopt;
}

std::optional<CloudCheckAnswers::KnownAge> CloudCheckAnswers::knownAge(const std::string& domain, std::int64_t now) {
    if (const auto known = knownAgeInMemory(domain, now)) return known;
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

HttpReply CloudCheckAnswers::fromStore(const HttpRequest& request) {
    threatData_.current();  // verifies a newly published bundle, off the lanes
    const auto reading = readCloudCheckRequest(request.body);
    if (const auto* refusal = std::get_if<SiteRefusal>(&reading)) return HttpAnswer::json(refusal->status, errorBody(*refusal));
    const std::string& domain = std::get<std::string>(reading);
    const auto now = clock_();
    const std::int64_t seconds = now.time_since_epoch().count();
    {
        // The cache row and the allowance wait for the store once between them: a store another
        // program holds locked is a 503 after one wait.
        const StoreWaitBound bound(std::chrono::steady_clock::now() + AllowanceLeases::waitLimit);
        if (const auto known = knownAge(domain, seconds)) {
            const bool allowed = allowances_.take(request.caller, dayOf(now), seconds);
            return answerFor(domain, seconds, allowed, allowed ? known->registeredAt : std::nullopt);
        }
        // A lookup its server would not take now is unavailable at once, and counts no use.
        if (const auto why = rdap_.refusal(domain, request.caller); !why.empty()) return unavailable(why);
        // The use first: a caller whose allowance is used up causes no lookup.
        if (!allowances_.take(request.caller, dayOf(now), seconds)) return answerFor(domain, seconds, false, std::nullopt);
    }
    // The lookup waits on the server for the domain's TLD, holding no thread; its answer comes
    // from the loop, and the store learns the age on the store pool.
    return HttpReply::later([this, domain](const HttpRequest& waiting, HttpReply::Answer answer) {
        rdap_.lookUp(
            domain, waiting.caller, [answer] { return answer.callerLeft(); },
            [this, domain, answer](const RDAPLookup::Outcome& outcome) {
                // A caller that left is answered nobody: the service drops its request.
                if (outcome.kind != RDAPLookup::Kind::callerLeft) answer(lookedUp(domain, outcome));
            });
    });
}

HttpReply CloudCheckAnswers::lookedUp(const std::string& domain, const RDAPLookup::Outcome& outcome) {
    if (outcome.kind == RDAPLookup::Kind::unavailable) return unavailable(outcome.why);
    std::optional<std::int64_t> registeredAt;
    if (outcome.kind == RDAPLookup::Kind::registered) registeredAt = outcome.registeredAt;
    return HttpReply::waitingForStore([this, domain, registeredAt](const HttpRequest&) {
        const std::int64_t seconds = clock_().time_since_epoch().count();
        const KnownAge age{registeredAt, seconds + (registeredAt ? datedFor : undatedFor)};
        store_.cacheAge(domain, age.registeredAt, age.expiresAt);
        remember(domain, age, seconds);
        return answerFor(domain, seconds, true, registeredAt);
    });
}

HttpAnswer CloudCheckAnswers::unavailable(std::string_view why) {
    return HttpAnswer::json(
        503, errorBody({503, "service_unavailable", "The domain's registration data cannot be looked up now; try again later."}),
        why);
}

HttpReply CloudCheckAnswers::reply(const HttpRequest& request) {
    const auto reading = readCloudCheckRequest(request.body);
    if (const auto* refusal = std::get_if<SiteRefusal>(&reading)) return HttpAnswer::json(refusal->status, errorBody(*refusal));
    const std::string& domain = std::get<std::string>(reading);
    const auto now = clock_();
    const std::int64_t seconds = now.time_since_epoch().count();
    // The age first: a use is counted only for an answer made with it.
    const auto known = knownAgeInMemory(domain, seconds);
    if (!known || threatData_.swapPending()) {
        return HttpReply::waiting([this](const HttpRequest& waiting) { return fromStore(waiting); });
    }
    if (const auto allowed = allowances_.takeHeld(request.caller, dayOf(now), seconds)) {
        return answerFor(domain, seconds, *allowed, known->registeredAt);
    }
    // The age found here is the answer's, however long the allowance takes: no lookup follows.
    return HttpReply::waitingForStore([this, domain, registeredAt = known->registeredAt](const HttpRequest& waiting) {
        const auto now = clock_();
        const std::int64_t seconds = now.time_since_epoch().count();
        const StoreWaitBound bound(std::chrono::steady_clock::now() + AllowanceLeases::waitLimit);
        const bool allowed = allowances_.take(waiting.caller, dayOf(now), seconds);
        return answerFor(domain, seconds, allowed, allowed ? registeredAt : std::nullopt);
    });
}

HttpAnswer CloudCheckAnswers::answerFor(const std::string& domain, std::int64_t now, bool allowed,
                                        std::optional<std::int64_t> registeredAt) {
    Notes notes;
    if (threatData_.isListed(domain)) notes.add(&listedNote());
    if (!allowed) {
        notes.add(&exhaustedNote());
        return HttpAnswer::json(200, answerBody(domain, std::nullopt, notes));
    }
    std::optional<std::int64_t> ageDays;
    std::optional<NoteText> recent;
    // A date in the future or beyond the answer's range is no usable date.
    if (registeredAt && *registeredAt <= now && (now - *registeredAt) / day <= maximumAgeDays) {
        const std::int64_t days = (now - *registeredAt) / day;
        ageDays = days;
        if (days <= recentDays) {
            recent = noteText("The domain was registered very recently.", "recent_domain",
                              nlohmann::json{{"age_days", days}});
            notes.add(&*recent);
        }
    }
    notes.add(&domainOnlyNote());
    return HttpAnswer::json(200, answerBody(domain, ageDays, notes));
}

}  // namespace gw::services::site
