#include "online/FlightCheckClient.h"

#include <QMetaObject>
#include <QPointer>
#include <nlohmann/json.hpp>

#include <initializer_list>

#include "online/FlightCheckDate.h"
#include "online/FlightCheckErrorBodies.h"
#include "online/FlightCheckStrictJSON.h"
#include "online/FlightCheckWireForms.h"

namespace gw {

namespace {

using nlohmann::json;
using FlightCheck::Availability;
using FlightCheck::Failure;
using FlightCheck::Outcome;
namespace Forms = FlightCheckWireForms;

bool hasExactKeys(const json& object, std::initializer_list<const char*> keys) {
    if (!object.is_object() || object.size() != keys.size()) return false;
    for (const char* key : keys) {
        if (!object.contains(key)) return false;
    }
    return true;
}

const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A count of an allowance: an integer of at least 1.
std::optional<std::int64_t> remaining(const json& object, const char* key) {
    const std::optional<std::int64_t> count = Forms::jsonInteger(member(object, key));
    if (!count || *count < 1) return std::nullopt;
    return count;
}

struct Counter {
    std::int64_t monthRemaining = 0;
    FlightCheck::Date monthResetsAt;
    std::int64_t dayRemaining = 0;
    FlightCheck::Date dayResetsAt;
};

std::optional<Counter> counter(const json* value) {
    if (value == nullptr ||
        !hasExactKeys(*value, {"month_remaining", "month_resets_at", "day_remaining", "day_resets_at"})) {
        return std::nullopt;
    }
    const auto month = remaining(*value, "month_remaining");
    const auto monthResets = FlightCheckDate::parseDate(member(*value, "month_resets_at"));
    const auto day = remaining(*value, "day_remaining");
    const auto dayResets = FlightCheckDate::parseDate(member(*value, "day_resets_at"));
    if (!month || !monthResets || !day || !dayResets) return std::nullopt;
    return Counter{*month, *monthResets, *day, *dayResets};
}

// A pinned version and digest: {"version": token, "digest": 64 lowercase hex} that the pins hold
// with exactly this digest.
std::optional<std::pair<std::string, std::string>> pinned(const json* value, const FlightCheckConfiguration::PinMap& pins) {
    if (value == nullptr || !hasExactKeys(*value, {"version", "digest"})) return std::nullopt;
    std::optional<std::string> version = Forms::boundedToken(member(*value, "version"));
    std::optional<std::string> digest = Forms::hexDigestText(member(*value, "digest"));
    if (!version || !digest) return std::nullopt;
    const auto pin = pins.find(*version);
    if (pin == pins.end() || pin->second != *digest) return std::nullopt;
    return std::make_pair(std::move(*version), std::move(*digest));
}

Outcome<Availability> readAvailability(std::string_view body, const FlightCheckConfiguration& configuration) {
    if (body.size() > FlightCheckClient::siteAnswerLimit) return Failure::responseNotUnderstood;
    if (!FlightCheckStrictJSON::isValid(body)) return Failure::responseNotUnderstood;
    // The strict reader has accepted the body; a value it lets through that is no object (a lone
    // text or number) is not an answer either.
    const json answer = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (answer.is_discarded() || !answer.is_object()) return Failure::responseNotUnderstood;
    if (!hasExactKeys(answer, {"contract", "grants_enabled", "available", "reason", "scanner_origin", "region",
                               "processor_manifest", "profile", "report_signing_key_id", "allowance"})) {
        return Failure::responseNotUnderstood;
    }
    const json& contract = answer.at("contract");
    if (!contract.is_string() || contract.get_ref<const std::string&>() != FlightCheckClient::contract) {
        return Failure::responseNotUnderstood;
    }
    const std::optional<bool> grantsEnabled = Forms::jsonBoolean(member(answer, "grants_enabled"));
    const std::optional<bool> available = Forms::jsonBoolean(member(answer, "available"));
    if (!grantsEnabled || !available) return Failure::responseNotUnderstood;
    const json& reasonValue = answer.at("reason");
    if (!reasonValue.is_string()) return Failure::responseNotUnderstood;
    const auto reason = FlightCheck::fromRawValue<FlightCheck::AvailabilityReason>(reasonValue.get_ref<const std::string&>());
    if (!reason || *available != (*reason == FlightCheck::AvailabilityReason::available)) {
        return Failure::responseNotUnderstood;
    }
    if (!*available) return Availability::unavailable(*reason);
    if (!*grantsEnabled) return Failure::responseNotUnderstood;

    const json& allowance = answer.at("allowance");
    if (!hasExactKeys(allowance, {"visits", "attempts", "outstanding"})) return Failure::responseNotUnderstood;
    const std::optional<Counter> visits = counter(member(allowance, "visits"));
    const std::optional<Counter> attempts = counter(member(allowance, "attempts"));
    const std::optional<bool> outstanding = Forms::jsonBoolean(member(allowance, "outstanding"));
    if (!visits || !attempts || outstanding != false) return Failure::responseNotUnderstood;

    const json& origin = answer.at("scanner_origin");
    if (!origin.is_string()) return Failure::responseNotUnderstood;
    const std::string& originText = origin.get_ref<const std::string&>();
    // The configured origin, written exactly as configured: no trailing slash, no port written
    // out, no capitals.
    if (originText != configuration.scannerOrigin ||
        !ServerEndpoint::sameOrigin(originText, configuration.scannerOrigin)) {
        return Failure::responseNotUnderstood;
    }
    std::optional<std::string> region = Forms::boundedToken(member(answer, "region"));
    const auto manifest = pinned(member(answer, "processor_manifest"), configuration.processorManifests);
    const auto profile = pinned(member(answer, "profile"), configuration.launchProfiles);
    std::optional<std::string> keyID = Forms::boundedToken(member(answer, "report_signing_key_id"));
    if (!region || !manifest || !profile || !keyID) return Failure::responseNotUnderstood;
    const auto key = configuration.reportPublicKeys.find(*keyID);
    if (key == configuration.reportPublicKeys.end() || key->second.size() != 32) return Failure::responseNotUnderstood;

    Availability result;
    result.reason = FlightCheck::AvailabilityReason::available;
    result.allowance = FlightCheck::Allowance{visits->monthRemaining,   visits->monthResetsAt,
                                              visits->dayRemaining,     visits->dayResetsAt,
                                              attempts->monthRemaining, attempts->monthResetsAt,
                                              attempts->dayRemaining,   attempts->dayResetsAt,
                                              false};
    result.scannerOrigin = originText;
    result.region = std::move(*region);
    result.processorName = configuration.processorName;
    result.processorManifestVersion = manifest->first;
    result.processorManifestDigest = manifest->second;
    result.profileVersion = profile->first;
    result.launchProfileDigest = profile->second;
    result.reportSigningKeyID = std::move(*keyID);
    result.retentionSeconds = configuration.retentionSeconds;
    result.capturedFields = configuration.capturedFields;
    result.estimatedSecondsLower = configuration.estimatedSecondsLower;
    result.estimatedSecondsUpper = configuration.estimatedSecondsUpper;
    return result;
}

}  // namespace

FlightCheckClient::FlightCheckClient(FlightCheckConfiguration configuration, std::shared_ptr<NetworkSession> siteSession,
                                     std::shared_ptr<NetworkSession> scannerSession, Policy policyAllowsDeepInspection,
                                     Clock clock)
    : configuration_(std::move(configuration)),
      siteSession_(std::move(siteSession)),
      scannerSession_(std::move(scannerSession)),
      policyAllowsDeepInspection_(std::move(policyAllowsDeepInspection)),
      clock_(std::move(clock)),
      context_(std::make_unique<QObject>()) {
    if (!siteSession_) {
        siteSession_ = SecureNetwork::session(siteRequestTimeoutSeconds, siteResourceTimeoutSeconds,
                                              SecureNetwork::noRedirectDelegate());
    }
    if (!scannerSession_) {
        scannerSession_ = SecureNetwork::session(scannerRequestTimeoutSeconds, scannerResourceTimeoutSeconds,
                                                 SecureNetwork::noRedirectDelegate());
    }
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
    worker_ = std::thread([this] { work(); });
}

FlightCheckClient::~FlightCheckClient() {
    {
        std::lock_guard lock(mutex_);
        shuttingDown_ = true;
        queue_.clear();
        current_.cancel();
    }
    wake_.notify_all();
    worker_.join();
}

void FlightCheckClient::enqueue(Job job, bool first) {
    {
        std::lock_guard lock(mutex_);
        if (first) {
            queue_.push_front(std::move(job));
        } else {
            queue_.push_back(std::move(job));
        }
    }
    wake_.notify_one();
}

void FlightCheckClient::work() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return shuttingDown_ || !queue_.empty(); });
            if (shuttingDown_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            current_ = CancellationToken();
        }
        job();
    }
}

void FlightCheckClient::post(std::function<void()> action) {
    QPointer<QObject> context(context_.get());
    QMetaObject::invokeMethod(
        context_.get(),
        [context, action = std::move(action)] {
            if (context) action();
        },
        Qt::QueuedConnection);
}

std::optional<Failure> FlightCheckClient::entryGates() const {
    if (stopped_) return Failure::serviceUnavailable;
    if (!configuration_.isUsable()) return Failure::notConfigured;
    if (!policyAllowsDeepInspection_ || !policyAllowsDeepInspection_()) return Failure::disabledByPolicy;
    return std::nullopt;
}

Outcome<FlightCheckExchange::Answer> FlightCheckClient::request(std::string_view method, const std::string& url,
                                                                const std::optional<std::string>& body,
                                                                const FlightCheckExchange::Headers& headers,
                                                                NetworkSession& session, std::size_t limit) {
    if (stopped_) return Failure::serviceUnavailable;
    CancellationToken cancellation;
    {
        std::lock_guard lock(mutex_);
        cancellation = current_;
    }
    Outcome<FlightCheckExchange::Answer> answer =
        FlightCheckExchange::send(method, url, body, headers, session, limit, cancellation);
    // Stopped while waiting: whatever came back does not count.
    if (stopped_) return Failure::serviceUnavailable;
    return answer;
}

void FlightCheckClient::stop(std::function<void()> done) {
    {
        std::lock_guard lock(mutex_);
        // The call in flight ends now instead of holding the stop behind it; the stop itself goes
        // before every call still queued, which then meets a stopped client.
        if (!stopRequested_) current_.cancel();
        stopRequested_ = true;
    }
    enqueue(
        [this, done = std::move(done)] {
            runStop();
            post([done] {
                if (done) done();
            });
        },
        true);
}

void FlightCheckClient::runStop() {
    if (stopped_) return;
    // The client admits no job yet, so there is no live job to delete remotely; each deletion
    // will run under what is left of `stopDeadline`.
    stopped_ = true;
    siteSession_->invalidateAndCancel();
    scannerSession_->invalidateAndCancel();
}

void FlightCheckClient::availability(Completion<Availability> completion) {
    enqueue([this, completion = std::move(completion)] {
        Outcome<Availability> outcome = runAvailability();
        post([completion, outcome = std::move(outcome)] {
            if (completion) completion(outcome);
        });
    });
}

Outcome<Availability> FlightCheckClient::runAvailability() {
    if (const auto refusal = entryGates()) return *refusal;
    if (!configuration_.siteEndpoint) return Failure::notConfigured;
    const std::string url = configuration_.siteEndpoint->url(availabilityPath);
    std::string body;
    try {
        body = json{{"contract", contract}}.dump();
    } catch (...) {
        return Failure::serviceUnavailable;
    }
    // The policy may have turned while the body was built: then nothing is sent.
    if (!policyAllowsDeepInspection_()) return Failure::disabledByPolicy;
    const auto answer = request("POST", url, body, {}, *siteSession_, siteAnswerLimit);
    if (!answer) return answer.failure();
    if (answer->status == 200) return parseAvailability(answer->body, configuration_);
    if (answer->status == 429) return Failure::allowanceExhausted;
    return Failure::serviceUnavailable;
}

Outcome<Availability> FlightCheckClient::parseAvailability(std::string_view body,
                                                           const FlightCheckConfiguration& configuration) {
    try {
        return readAvailability(body, configuration);
    } catch (...) {
        // Nothing of the JSON library leaves the client.
        return Failure::responseNotUnderstood;
    }
}

void FlightCheckClient::submit(std::string exactURL, Availability availability, Completion<FlightCheck::Session> completion) {
    (void)availability;
    enqueue([this, exactURL = std::move(exactURL), completion = std::move(completion)] {
        // The submission itself is not part of this client yet: past the gates it is refused as
        // a service that cannot take the visit.
        const Failure failure = entryGates().value_or(Failure::serviceUnavailable);
        post([completion, failure] {
            if (completion) completion(failure);
        });
    });
}

void FlightCheckClient::poll(FlightCheck::Session session, Completion<FlightCheck::Progress> completion) {
    (void)session;
    enqueue([this, completion = std::move(completion)] {
        // No job is ever admitted yet, so every session is unknown.
        const Failure failure = entryGates().value_or(Failure::responseNotUnderstood);
        post([completion, failure] {
            if (completion) completion(failure);
        });
    });
}

void FlightCheckClient::cancel(FlightCheck::Session session, Completion<FlightCheck::Progress> completion) {
    (void)session;
    enqueue([this, completion = std::move(completion)] {
        const Failure failure = entryGates().value_or(Failure::responseNotUnderstood);
        post([completion, failure] {
            if (completion) completion(failure);
        });
    });
}

void FlightCheckClient::forget(FlightCheck::Session session, std::function<void()> done) {
    (void)session;
    enqueue([this, done = std::move(done)] {
        post([done] {
            if (done) done();
        });
    });
}

bool FlightCheckClient::relayReconciliationReceipt(const std::string& receipt,
                                                   const std::optional<std::string>& expectedReservationID,
                                                   const std::optional<std::string>& expectedDisposition) {
    if (!FlightCheckErrorBodies::isReceiptForm(receipt)) return false;
    if (!configuration_.siteEndpoint) return false;
    std::string body;
    try {
        body = json{{"receipt", receipt}}.dump();
    } catch (...) {
        return false;
    }
    const auto answer = request("POST", configuration_.siteEndpoint->url(reconcilePath), body, {}, *siteSession_,
                                siteAnswerLimit);
    if (!answer) return false;
    return acceptsReconciliation(answer->status, answer->body, expectedReservationID, expectedDisposition);
}

bool FlightCheckClient::acceptsReconciliation(long status, std::string_view body,
                                              const std::optional<std::string>& expectedReservationID,
                                              const std::optional<std::string>& expectedDisposition) {
    try {
        if (status != 200 || body.size() > siteAnswerLimit || !FlightCheckStrictJSON::isValid(body)) return false;
        const json answer = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
        if (answer.is_discarded() || !hasExactKeys(answer, {"ok", "reservation_id", "disposition", "replayed"})) {
            return false;
        }
        if (Forms::jsonBoolean(member(answer, "ok")) != true) return false;
        const json& reservation = answer.at("reservation_id");
        if (!reservation.is_string() || !Forms::isLowercaseUUIDv4(reservation.get_ref<const std::string&>())) {
            return false;
        }
        const json& disposition = answer.at("disposition");
        if (!disposition.is_string()) return false;
        const std::string& dispositionText = disposition.get_ref<const std::string&>();
        if (dispositionText != "not_admitted" && dispositionText != "accepted_never_contacted" &&
            dispositionText != "navigation_committed") {
            return false;
        }
        if (!Forms::jsonBoolean(member(answer, "replayed"))) return false;
        if (expectedReservationID && reservation.get_ref<const std::string&>() != *expectedReservationID) return false;
        if (expectedDisposition && dispositionText != *expectedDisposition) return false;
        return true;
    } catch (...) {
        return false;
    }
}

Failure FlightCheckClient::scannerFailure(std::string_view body, long status, Failure fallback, bool relayReceipt) {
    (void)status;  // the code decides, whatever the status
    const auto error = FlightCheckErrorBodies::parseScannerError(body);
    if (!error) return fallback;
    if (relayReceipt && error->reconciliationReceipt) {
        (void)relayReconciliationReceipt(*error->reconciliationReceipt, std::nullopt, std::nullopt);
    }
    return FlightCheckErrorBodies::failureForScannerCode(error->code).value_or(fallback);
}

}  // namespace gw
