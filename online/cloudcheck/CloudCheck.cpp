#include "online/cloudcheck/CloudCheck.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <QThreadPool>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "engine/DissectedURL.h"
#include "engine/WebURL.h"
#include "stores/Localization.h"
#include "stores/SecureNetwork.h"
#include "protocol/FlightCheckStrictJSON.h"
#include "protocol/UniqueKeyJSON.h"

namespace gw {

namespace {

using FlightCheckStrictJSON::hasExactMembers;

using json = nlohmann::json;

// Checks run side by side up to this many; later ones wait for a free worker.
constexpr int maximumWorkers = 4;

constexpr std::size_t maximumNoteBytes = 1000;
constexpr std::int64_t maximumAgeDays = 100000;
constexpr std::int64_t maximumRecentAgeDays = 30;

CloudCheck::Answer unexpected() { return CloudCheck::Answer::failure(CloudCheck::CheckError::unexpectedResponse()); }
CloudCheck::Answer unavailable() { return CloudCheck::Answer::failure(CloudCheck::CheckError::unavailable()); }

// The body as a JSON value, or nothing: not JSON, or an object that names one key twice (which
// of two values would count is not for the client to guess).
std::optional<json> parsedBody(std::string_view body) { return UniqueKeyJSON::parse(body); }

// True or false for a JSON boolean only; numbers are never booleans.
std::optional<bool> jsonBoolean(const json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

// An integer for a JSON number that is not a boolean, is finite, has no fractional part and lies
// within the signed 64-bit range.
std::optional<std::int64_t> jsonInteger(const json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 is the first value past the range; -2^63 is inside it.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
            number >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// The value as an object when its key set is exactly the one key.
const json* exactMetadata(const json& value, const char* key) {
    if (!hasExactMembers(value, {key})) return nullptr;
    return &value;
}

bool isLowercaseASCII(std::string_view text) {
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') return false;
    }
    return true;
}

// The answer's domain is the one that was sent, and is itself a canonical public registrable
// domain under the ICANN rules of the list the check used.
bool isCanonicalRegistrableDomain(std::string_view domain, std::string_view sentDomain, const PublicSuffixList& psl) {
    if (domain.size() > 253) return false;
    if (!isLowercaseASCII(domain)) return false;
    if (domain.empty() || domain.front() == '.' || domain.back() == '.') return false;
    if (domain.find('.') == std::string_view::npos) return false;
    const std::optional<std::string> canonical = DissectedURL::canonicalASCIIHost(domain);
    if (!canonical || *canonical != domain) return false;
    if (DissectedURL::isIPAddress(domain)) return false;
    const std::optional<std::string> registrable = psl.registrableDomain(domain, true);
    if (!registrable || *registrable != domain) return false;
    return domain == sentDomain;
}

// A note of the server: 1 to 1,000 bytes, no control or format character (Cc, Cf), not blank.
// The texts are validated only; the client shows its own texts for the note codes.
bool isAcceptableNote(const json& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > maximumNoteBytes) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    bool blank = true;
    for (int32_t index = 0; index < length;) {
        UChar32 scalar;
        U8_NEXT(bytes, index, length, scalar);
        if (scalar < 0) return false;
        const auto category = static_cast<UCharCategory>(u_charType(scalar));
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return false;
        const bool space = category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR ||
                           category == U_PARAGRAPH_SEPARATOR;
        if (!space) blank = false;
    }
    return !blank;
}

// The user text of one note code, or nothing when the code object breaks a rule.
std::optional<std::string> localizedFinding(const json& finding) {
    if (!hasExactMembers(finding, {"code", "metadata"})) return std::nullopt;
    const json& code = finding.at("code");
    const json& metadata = finding.at("metadata");
    if (!code.is_string()) return std::nullopt;
    const std::string& name = code.get_ref<const std::string&>();
    if (name == "recent_domain") {
        const json* object = exactMetadata(metadata, "age_days");
        if (object == nullptr) return std::nullopt;
        const std::optional<std::int64_t> age = jsonInteger(object->at("age_days"));
        if (!age || *age < 0 || *age > maximumRecentAgeDays) return std::nullopt;
        return TP("The destination\u2019s domain was registered very recently (%d days ago) \u2014 brand-new domains "
                  "are common in scams.",
                  *age);
    }
    if (!metadata.is_null()) return std::nullopt;
    if (name == "domain_only_check") {
        return T("Cloud Check used public registration data for this domain. The full link stayed on this computer "
                 "and was not opened by our server.");
    }
    if (name == "daily_allowance_exhausted") {
        return T("Today\u2019s Cloud Check allowance on this computer is used up. It resets at midnight UTC.");
    }
    if (name == "known_bad_domain") {
        return T("This destination is on a list of known-dangerous sites used by major browsers. Advisory provided "
                 "by Google.");
    }
    return std::nullopt;
}

}  // namespace

CloudCheck::CloudCheck(std::optional<ServerEndpoint> endpoint, std::shared_ptr<NetworkSession> session)
    : endpoint_(std::move(endpoint)), session_(std::move(session)), workers_(std::make_unique<QThreadPool>()) {
    if (!session_) {
        session_ = SecureNetwork::session(sessionRequestTimeoutSeconds, sessionResourceTimeoutSeconds,
                                          SecureNetwork::redirectDelegate());
    }
    workers_->setMaxThreadCount(maximumWorkers);
}

CloudCheck::~CloudCheck() {
    stop();
    workers_->waitForDone();
}

void CloudCheck::stop() {
    if (stopped_.exchange(true)) return;
    session_->invalidateAndCancel();
}

std::optional<std::string> CloudCheck::domainToSend(std::string_view linkText, const PublicSuffixList& psl) {
    const std::optional<WebURL> link = WebURL::parse(linkText);
    if (!link) return std::nullopt;
    const DissectedURL dissected = DissectedURL::dissect(*link, psl);
    if (dissected.isIPHost) return std::nullopt;
    // ICANN rules only: a name under a private suffix (a hosting provider's) counts as an
    // ordinary domain name.
    return psl.registrableDomain(dissected.host, true);
}

CloudCheck::Answer CloudCheck::check(std::string_view linkText, const PublicSuffixList& psl) {
    if (stopped_) return unavailable();
    const std::optional<std::string> domain = domainToSend(linkText, psl);
    if (!domain) return Answer::failure(CheckError::localOnly());
    if (!endpoint_) return unavailable();

    std::string body;
    try {
        body = json{{"registrable_domain", *domain}}.dump();
    } catch (...) {
        return unavailable();
    }
    const std::optional<Posted> posted = post(endpoint_->url(path), body);
    // Stopped while the request was in flight: whatever came back does not count.
    if (!posted || posted->status != 200 || stopped_) return unavailable();
    return parseResult(posted->body, *domain, psl);
}

void CloudCheck::checkInBackground(std::string linkText, PublicSuffixList psl, std::function<void(Answer)> completion) {
    workers_->start([this, linkText = std::move(linkText), psl = std::move(psl), completion = std::move(completion)] {
        Answer answer = check(linkText, psl);
        if (completion) completion(std::move(answer));
    });
}

std::optional<CloudCheck::Posted> CloudCheck::post(const std::string& url, const std::string& body) {
    if (stopped_) return std::nullopt;
    const HTTPRequest request(url, "POST", {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                              body, std::chrono::duration_cast<std::chrono::milliseconds>(requestTimeout));
    FetchResult fetched = SecureNetwork::data(request, *session_, answerLimit);
    if (!fetched.ok() || stopped_) return std::nullopt;
    return Posted{fetched.response.statusCode, std::move(fetched.body)};
}

CloudCheck::Answer CloudCheck::parseResult(std::string_view body, std::string_view sentDomain,
                                           const PublicSuffixList& psl) {
    try {
        if (body.size() > answerLimit) return unexpected();
        const std::optional<json> parsed = parsedBody(body);
        if (!parsed || !parsed->is_object()) return unexpected();
        const json& answer = *parsed;
        if (!hasExactMembers(answer, {"ok", "registrable_domain", "domain_age_days", "notes", "note_codes"})) {
            return unexpected();
        }
        if (jsonBoolean(answer.at("ok")) != true) return unexpected();

        const json& domain = answer.at("registrable_domain");
        if (!domain.is_string() ||
            !isCanonicalRegistrableDomain(domain.get_ref<const std::string&>(), sentDomain, psl)) {
            return unexpected();
        }
        const json& notes = answer.at("notes");
        if (!notes.is_array() || notes.empty() || notes.size() > 3) return unexpected();
        const json& codes = answer.at("note_codes");
        if (!codes.is_array() || codes.size() != notes.size()) return unexpected();
        for (const json& code : codes) {
            if (!code.is_object()) return unexpected();
        }

        Result result;
        result.registrableDomain = domain.get<std::string>();
        const json& age = answer.at("domain_age_days");
        if (!age.is_null()) {
            const std::optional<std::int64_t> days = jsonInteger(age);
            if (!days || *days < 0 || *days > maximumAgeDays) return unexpected();
            result.domainAgeDays = static_cast<int>(*days);
        }
        for (const json& note : notes) {
            if (!isAcceptableNote(note)) return unexpected();
        }
        for (const json& code : codes) {
            std::optional<std::string> text = localizedFinding(code);
            if (!text) return unexpected();
            result.notes.push_back(std::move(*text));
        }
        return Answer::success(std::move(result));
    } catch (...) {
        // Nothing of the JSON library leaves the client: what it cannot read is not an answer.
        return unexpected();
    }
}

}  // namespace gw
