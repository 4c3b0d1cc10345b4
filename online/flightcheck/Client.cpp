/*
 * Runs the asynchronous calls as jobs on one worker thread and posts their outcomes to the thread
 * that owns context_. A submission gets a grant from the site, then presents it to the scanner;
 * its record waits in pending_, so an unclear outcome can be resumed with the same bytes. The jobs
 * use pending_ and sessions_ without a lock because they run one after another, while mutex_
 * guards the queue and the cancellation token of the running job. stop() cancels that job, goes
 * ahead of the queue, deletes the remote jobs and then invalidates both sessions.
 */
#include "online/flightcheck/Client.h"

#include <QMetaObject>
#include <QPointer>
#include <nlohmann/json.hpp>

#include <initializer_list>

#include "online/flightcheck/Admission.h"
#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckDate.h"
#include "protocol/FlightCheckGrant.h"
#include "protocol/FlightCheckRequestProof.h"
#include "protocol/FlightCheckTargetDigest.h"
#include "online/flightcheck/ErrorBodies.h"
#include "protocol/FlightCheckStrictJSON.h"
#include "protocol/FlightCheckWireForms.h"

namespace gw {

namespace {

using FlightCheckStrictJSON::hasExactMembers;

using nlohmann::json;
using FlightCheck::Availability;
using FlightCheck::Failure;
using FlightCheck::Outcome;
namespace Forms = FlightCheckWireForms;

// Null for an absent member, otherwise a pointer into the object that is valid while the object
// lives. The readers of the wire forms take this pointer directly.
const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A count of an allowance: an integer of at least 1.
std::optional<std::int64_t> remaining(const json& object, const char* key) {
    // A count of 0 is refused, not passed on: the allowance is read only from an answer that calls
    // itself available, and nothing left would contradict that.
    const std::optional<std::int64_t> count = Forms::jsonInteger(member(object, key));
    if (!count || *count < 1) return std::nullopt;
    return count;
}

// What is left of one allowance in the current month and day, with the moment each of the two
// starts anew. Visits and attempts each come as one of these.
struct Counter {
    std::int64_t monthRemaining = 0;
    FlightCheck::Date monthResetsAt;
    std::int64_t dayRemaining = 0;
    FlightCheck::Date dayResetsAt;
};

// All or nothing: a missing, extra or malformed member voids the whole counter, and with it the
// availability answer.
std::optional<Counter> counter(const json* value) {
    if (value == nullptr ||
        !hasExactMembers(*value, {"month_remaining", "month_resets_at", "day_remaining", "day_resets_at"})) {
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
    if (value == nullptr || !hasExactMembers(*value, {"version", "digest"})) return std::nullopt;
    std::optional<std::string> version = Forms::boundedToken(member(*value, "version"));
    std::optional<std::string> digest = Forms::hexDigestText(member(*value, "digest"));
    if (!version || !digest) return std::nullopt;
    // An unknown version and a known version with another digest are refused alike, so the answer
    // can choose among the configured pins but cannot add to them.
    const auto pin = pins.find(*version);
    if (pin == pins.end() || pin->second != *digest) return std::nullopt;
    return std::make_pair(std::move(*version), std::move(*digest));
}

// Reads the answer in two stages. The contract, the two flags and the reason are checked for every
// answer; the allowance, origin, pins and key matter only once the service says it is available.
// The result then mixes values of the answer with values of the configuration.
Outcome<Availability> readAvailability(std::string_view body, const FlightCheckConfiguration& configuration) {
    if (body.size() > FlightCheckClient::siteAnswerLimit) return Failure::responseNotUnderstood;
    if (!FlightCheckStrictJSON::isValid(body)) return Failure::responseNotUnderstood;
    // The strict reader has accepted the body; a value it lets through that is no object (a lone
    // text or number) is not an answer either.
    const json answer = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (answer.is_discarded() || !answer.is_object()) return Failure::responseNotUnderstood;
    if (!hasExactMembers(answer, {"contract", "grants_enabled", "available", "reason", "scanner_origin", "region",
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
    // The flag and the reason must tell the same story: true goes with the reason `available`,
    // false with any other known reason. Either mismatch makes the answer unreadable.
    if (!reason || *available != (*reason == FlightCheck::AvailabilityReason::available)) {
        return Failure::responseNotUnderstood;
    }
    // An unavailable service is a successful reading that carries its reason, not a Failure. The
    // members below had to be present by name, but their contents are not looked at in this case.
    if (!*available) return Availability::unavailable(*reason);
    if (!*grantsEnabled) return Failure::responseNotUnderstood;

    const json& allowance = answer.at("allowance");
    if (!hasExactMembers(allowance, {"visits", "attempts", "outstanding"})) return Failure::responseNotUnderstood;
    const std::optional<Counter> visits = counter(member(allowance, "visits"));
    const std::optional<Counter> attempts = counter(member(allowance, "attempts"));
    const std::optional<bool> outstanding = Forms::jsonBoolean(member(allowance, "outstanding"));
    // An empty optional also compares unequal to false, so this refuses an `outstanding` that is
    // no boolean as well as one that is true.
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
    // The answer names the report key by its id alone; the key itself comes from the
    // configuration, and the id counts only if it leads to a key of 32 bytes there.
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
    // The name, and further down the retention, the captured fields and the time estimate, are
    // taken from the configuration because the answer has no members for them.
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

// Sessions and clock that the caller leaves out are filled in here, so the rest of the class uses
// them without a null check. The completions arrive on the thread that constructs the client,
// because context_ belongs to it; that thread needs a running Qt event loop to receive them.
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
    // The worker starts with the first call: most runs never make one.
}

// Ends the running job and joins the worker before the members it uses are destroyed. Jobs still
// queued are dropped without their completions being called, and no remote job is deleted here:
// that is the work of stop(). Because of the join, the client must not be destroyed on its own
// worker thread.
FlightCheckClient::~FlightCheckClient() {
    {
        // The flag changes under the mutex the worker's wait uses. Without it the change and the
        // wake-up could fall between the worker's test and its sleep, and the join would wait for
        // good.
        std::lock_guard lock(mutex_);
        shuttingDown_ = true;
        queue_.clear();
        current_.cancel();
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// To be called with mutex_ held, as enqueue and stop do; otherwise two first calls at the same
// moment could both find no worker and both assign a thread.
void FlightCheckClient::startWorkerIfNeeded() {
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
}

// With `first` the job goes ahead of everything queued, but still waits for the job that is
// running.
void FlightCheckClient::enqueue(Job job, bool first) {
    {
        std::lock_guard lock(mutex_);
        if (first) {
            queue_.push_front(std::move(job));
        } else {
            queue_.push_back(std::move(job));
        }
        startWorkerIfNeeded();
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
            // Each job gets its own token under the same lock that takes it from the queue. A
            // cancellation meant for the previous job therefore does not reach this one, and
            // stop() finds the token of the job that is really running.
            current_ = CancellationToken();
        }
        // Runs without the lock, so other threads can queue jobs, and stop() can cancel this one,
        // while it waits for the network.
        job();
    }
}

// Hands the action to the event loop of the thread context_ lives on; it does not run before post
// returns, even when called on that thread. If the client has gone by then, the QPointer is null
// and the action is skipped.
void FlightCheckClient::post(std::function<void()> action) {
    QPointer<QObject> context(context_.get());
    QMetaObject::invokeMethod(
        context_.get(),
        [context, action = std::move(action)] {
            if (context) action();
        },
        Qt::QueuedConnection);
}

// The checks common to the start of a call, in order of precedence: a stopped client reports that
// before a missing configuration or the policy. A missing policy function counts as a refusal,
// which is why the later policy questions in the same call can invoke it without testing it first.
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
        // The token is copied under the lock and the request sent without it, so that stop() can
        // take the lock and cancel in the meantime. This relies on copies of a token sharing one
        // cancelled state.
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
    // Raised at once on the caller's thread, not in the job: a submission in flight sees the new
    // number when its wait ends and does not put its record back.
    ++pendingEpoch_;
    Job job = [this, done = std::move(done)] {
        runStop();
        post([done] {
            if (done) done();
        });
    };
    {
        std::lock_guard lock(mutex_);
        // The call in flight ends now instead of holding the stop behind it; the stop itself goes
        // before every call still queued, which then meets a stopped client. Both happen under one
        // lock: in between, the worker could take the next queued call with a fresh token, and
        // the stop would wait behind that call's whole time-out.
        if (!stopRequested_) current_.cancel();
        // A later stop() leaves the token alone, because the running job may by then be the first
        // stop, and cancelling it would cut its deletions short. Its own job is still queued,
        // finds the client stopped and reports `done`.
        stopRequested_ = true;
        queue_.push_front(std::move(job));
        startWorkerIfNeeded();
    }
    wake_.notify_one();
}

// The worker's part of stop(): forgets the pending record, deletes the remote jobs and only then
// marks the client as stopped. A repeated stop returns at the first line.
void FlightCheckClient::runStop() {
    if (stopped_) return;
    std::map<QUuid, FlightCheck::LiveSession> taken;
    taken.swap(sessions_);
    pending_.reset();
    if (!taken.empty()) {
        // The deletions share one deadline: a stalling scanner cannot hold the stop (and the
        // uninstaller behind it) for the sessions' own long time-outs.
        CancellationToken deadline;
        {
            std::lock_guard lock(mutex_);
            deadline = current_;
        }
        std::mutex watchMutex;
        std::condition_variable watchWake;
        bool finished = false;
        // Sleeps until the deletions are finished or the deadline passes, whichever is first. If
        // the first of three deletions stalls, the deadline cancels the token it shares with the
        // other two, since request() copies current_ for each of them.
        std::thread watchdog([&] {
            std::unique_lock lock(watchMutex);
            if (!watchWake.wait_for(lock, stopDeadline, [&] { return finished; })) deadline.cancel();
        });
        for (const auto& [localID, live] : taken) deleteRemote(live);
        {
            // Set under the mutex so that the watchdog cannot miss it between its test and its
            // sleep; a missed signal would make the join below last until the deadline.
            std::lock_guard lock(watchMutex);
            finished = true;
        }
        watchWake.notify_all();
        // The thread refers to the local mutex, condition variable and flag, so it has to end
        // before they go out of scope.
        watchdog.join();
    }
    // Comes after the deletions because request() refuses everything once this is set; set
    // earlier, no deletion would be sent.
    stopped_ = true;
    siteSession_->invalidateAndCancel();
    scannerSession_->invalidateAndCancel();
}

// Crosses two threads: the job runs on the worker, and the completion then runs on the thread of
// context_, where it receives the outcome.
void FlightCheckClient::availability(Completion<Availability> completion) {
    enqueue([this, completion = std::move(completion)] {
        Outcome<Availability> outcome = runAvailability();
        post([completion, outcome = std::move(outcome)] {
            if (completion) completion(outcome);
        });
    });
}

// A failure of the transport is passed on unchanged. Of the answers, 200 is read strictly, 429
// means the allowance is used up, and any other status counts as an unavailable service without a
// look at its body.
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
    // One continuation at a time: a second submission while one waits would ask for a second
    // grant, or admit the same job twice.
    if (submissions_.fetch_add(1) > 0) {
        // The count was raised before it was tested, so a refused call takes its own share back.
        // Of two calls at the same moment one sees 0 and goes on, the other sees 1 and is refused,
        // still by way of a posted completion.
        --submissions_;
        post([completion = std::move(completion)] {
            if (completion) completion(Failure::capacityUnavailable);
        });
        return;
    }
    enqueue([this, exactURL = std::move(exactURL), availability = std::move(availability),
             completion = std::move(completion)] {
        Outcome<FlightCheck::Session> outcome = runSubmit(exactURL, availability);
        // Lowered before the completion is posted, so that a completion may submit again at once
        // without being refused by its own predecessor.
        --submissions_;
        post([completion, outcome = std::move(outcome)] {
            if (completion) completion(outcome);
        });
    });
}

void FlightCheckClient::discardPendingSubmission(std::function<void()> done) {
    // The new number works at once against a submission already running, which then does not store
    // its record back; the job below clears a record that is already stored. The running request
    // itself is not cancelled, so `done` waits until it has ended.
    ++pendingEpoch_;
    enqueue(
        [this, done = std::move(done)] {
            pending_.reset();
            if (done) post(done);
        },
        true);
}

namespace {

// Translates the reason of unavailable terms into the failure a submission reports. runSubmit asks
// only after finding the terms unavailable, so `available` would be a contradiction here and
// counts as an answer not understood.
Failure failureForReason(FlightCheck::AvailabilityReason reason) {
    using FlightCheck::AvailabilityReason;
    switch (reason) {
    case AvailabilityReason::available: return Failure::responseNotUnderstood;
    case AvailabilityReason::serviceDisabled:
    case AvailabilityReason::configurationUnavailable: return Failure::notConfigured;
    case AvailabilityReason::allowanceExhausted: return Failure::allowanceExhausted;
    case AvailabilityReason::attemptAllowanceExhausted: return Failure::attemptAllowanceExhausted;
    case AvailabilityReason::outstandingReservation:
    case AvailabilityReason::admissionBlocked: return Failure::capacityUnavailable;
    }
    return Failure::responseNotUnderstood;
}

// Gives the hyphenated form of 36 characters without braces. The reservation ID is later compared
// as text with the one in the site's answer, so its spelling matters.
std::string lowercaseUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(); }

// The failure of a grant answer that is neither 200 nor 201, and whether the record goes.
std::optional<Failure> grantRefusal(long status, const std::optional<std::string>& code) {
    // Without a readable code the status alone proves no refusal. The caller then keeps the record
    // and reports an unknown outcome.
    if (!code) return std::nullopt;
    const auto is = [&](std::initializer_list<const char*> codes) {
        for (const char* known : codes) {
            if (*code == known) return true;
        }
        return false;
    };
    // Status and code count only as a pair: 409 with `outstanding_reservation` is a refusal, while
    // the same code under 500 falls through to the end and leaves the submission open to be
    // resumed.
    if (status == 409 && is({"outstanding_reservation"})) return Failure::capacityUnavailable;
    if (status == 409 && is({"reservation_conflict", "reservation_expired"})) return Failure::grantRejected;
    if (status == 422 && is({"bad_request", "contract_mismatch", "processor_manifest_mismatch", "profile_mismatch",
                             "region_mismatch"})) {
        return Failure::grantRejected;
    }
    if (status == 429 && is({"attempt_allowance_exhausted"})) return Failure::attemptAllowanceExhausted;
    if (status == 429 && is({"allowance_exhausted"})) return Failure::allowanceExhausted;
    if (status == 503 && is({"admission_blocked", "capacity_unavailable", "budget_unavailable"})) {
        return Failure::capacityUnavailable;
    }
    if (status == 503 && is({"service_unavailable"})) return Failure::serviceUnavailable;
    return std::nullopt;
}

}  // namespace

// Either resumes the stored submission or builds a new record: digest of the address, two fresh
// key pairs, a reservation ID and the finished grant request. Nothing is sent here; the sending is
// left to continuePendingSubmission, which serves both cases.
Outcome<FlightCheck::Session> FlightCheckClient::runSubmit(const std::string& exactURL, const Availability& availability) {
    if (const auto refusal = entryGates()) return *refusal;
    if (pending_) {
        // Only the same address under the very same terms resumes the stored submission.
        if (pending_->exactURL == exactURL && pending_->availability == availability) return continuePendingSubmission();
        // A different address, or the same one under changed terms, has to wait until the stored
        // submission is settled or discarded; overwriting it would lose the keys and IDs needed to
        // find out what became of it.
        return Failure::capacityUnavailable;
    }
    if (!availability.isAvailable()) return failureForReason(availability.reason);
    // The terms come from the caller, so their origin is compared again with the configured one,
    // to which the admission is later sent.
    if (availability.scannerOrigin != configuration_.scannerOrigin || !configuration_.siteEndpoint) {
        return Failure::responseNotUnderstood;
    }
    Outcome<std::string> digest = FlightCheck::targetDigest(exactURL);
    if (!digest) return digest.failure();
    auto proofKey = FlightCheckCrypto::Ed25519PrivateKey::generate();
    auto reportKey = FlightCheckCrypto::X25519PrivateKey::generate();
    if (!proofKey || !reportKey) return Failure::serviceUnavailable;
    PendingSubmission record;
    record.exactURL = exactURL;
    record.availability = availability;
    record.targetDigest = digest.value();
    record.reservationID = lowercaseUUID();
    // Shared and const because the record is copied on each attempt and the keys pass on to the
    // grant context and the live session: all of them refer to the same key object.
    record.proofKey = std::make_shared<const FlightCheckCrypto::Ed25519PrivateKey>(std::move(*proofKey));
    record.reportKey = std::make_shared<const FlightCheckCrypto::X25519PrivateKey>(std::move(*reportKey));
    const std::optional<std::string> body =
        FlightCheckGrant::requestBody(availability, FlightCheckBase64URL::encode(record.proofKey->publicKey()),
                                      FlightCheckBase64URL::encode(record.reportKey->publicKey()), record.reservationID);
    if (!body) return Failure::responseNotUnderstood;
    // The finished text is kept rather than its parts, so a repeated request sends the same bytes
    // with the same reservation ID and public keys.
    record.grantBody = *body;
    record.grantURL = configuration_.siteEndpoint->url(FlightCheckGrant::path);
    record.createdAt = clock_();
    // Stored before anything is sent, so that an interrupted submission can be resumed.
    pending_ = std::move(record);
    return continuePendingSubmission();
}

// Takes the stored record through two phases: the grant from the site, then the admission by the
// scanner. A record that already holds its grant starts at the second. The record is dropped after
// a clear success or refusal or when it is too old, and kept whenever the other side may have
// acted without the client knowing.
Outcome<FlightCheck::Session> FlightCheckClient::continuePendingSubmission() {
    if (!pending_) return Failure::responseNotUnderstood;
    PendingSubmission copy = *pending_;
    const std::uint64_t epoch = pendingEpoch_.load();
    // The record goes back only while it is still the one this call took: a discard or a stop
    // during a wait is never undone.
    const auto storeBack = [&](const PendingSubmission& record) {
        // If the number was 4 at the start and a discard has raised it to 5, the comparison fails
        // and pending_ is left alone.
        if (pendingEpoch_.load() == epoch) pending_ = record;
    };
    const auto drop = [&] {
        if (pendingEpoch_.load() == epoch) pending_.reset();
    };
    const auto elapsed = std::chrono::duration<double>(clock_() - copy.createdAt).count();
    if (elapsed > static_cast<double>(pendingSubmissionLifetimeSeconds)) {
        // The age counts from the building of the record, not from the last attempt, so resuming
        // does not prolong it. With the record gone, the next submission starts with new keys and
        // IDs.
        drop();
        return Failure::grantRejected;
    }

    if (!copy.grant) {
        // A refusal by the policy leaves the record in pending_, so the submission can still be
        // resumed if the policy allows it later.
        if (!policyAllowsDeepInspection_()) return Failure::disabledByPolicy;
        auto answer = request("POST", copy.grantURL, copy.grantBody, {}, *siteSession_, siteAnswerLimit);
        if (!answer && answer.failure() == Failure::serviceUnavailable && !stopped_) {
            // One immediate repeat, with identical bytes, and only for an unavailable service.
            // stopped_ is tested as well because a stopped client reports that same failure.
            answer = request("POST", copy.grantURL, copy.grantBody, {}, *siteSession_, siteAnswerLimit);
        }
        if (pendingEpoch_.load() != epoch) return Failure::serviceUnavailable;  // discarded or stopped meanwhile
        if (!answer) {
            // No answer does not mean no grant: the site may have handled the request and its
            // answer been lost. The record stays, so that the next attempt asks with the same
            // reservation ID.
            storeBack(copy);
            return Failure::admissionOutcomeUnknown;
        }
        if (answer->status != 200 && answer->status != 201) {
            if (const auto refusal = grantRefusal(answer->status, FlightCheckErrorBodies::parseSiteErrorCode(answer->body))) {
                drop();
                return *refusal;
            }
            storeBack(copy);
            return Failure::admissionOutcomeUnknown;
        }
        const auto response = FlightCheckGrant::parseResponse(answer->body, copy.reservationID, configuration_, clock_());
        if (!response) {
            storeBack(copy);
            return Failure::admissionOutcomeUnknown;
        }
        // The grant has to match this record's keys, reservation and terms before it is used. If
        // it does not, copy.grant is still empty, and a resumed submission goes through the grant
        // phase again.
        const auto claims = FlightCheckGrant::verify(response->compact, *copy.proofKey, *copy.reportKey,
                                                     copy.reservationID, response->expiresAt, copy.availability,
                                                     configuration_, clock_());
        if (!claims) {
            storeBack(copy);
            return Failure::admissionOutcomeUnknown;
        }
        // Made once, together with the grant, and written into the stored admission body. Every
        // repeat of the admission thus carries the same key, which marks it as the same request.
        const std::string idempotencyKey = lowercaseUUID();
        const std::optional<std::string> admissionBody =
            FlightCheckAdmission::requestBody(response->compact, idempotencyKey, copy.targetDigest, copy.exactURL);
        if (!admissionBody) {
            storeBack(copy);
            return Failure::admissionOutcomeUnknown;
        }
        copy.grant = FlightCheck::GrantContext{response->compact, claims.value(), copy.proofKey, copy.reportKey};
        copy.idempotencyKey = idempotencyKey;
        copy.admissionBody = *admissionBody;
        // Stored before the admission is sent: if its outcome stays unknown, the next attempt goes
        // straight to the scanner with this grant and body.
        storeBack(copy);
    }

    // sendAdmission reads both without testing them, so a record that has a grant but lacks either
    // one ends here.
    if (!copy.idempotencyKey || !copy.admissionBody) {
        drop();
        return Failure::responseNotUnderstood;
    }
    // Asked again because the wait for the grant may have been long, and this is the step that
    // hands the address to the scanner.
    if (!policyAllowsDeepInspection_()) return Failure::disabledByPolicy;
    auto answer = sendAdmission(copy);
    // The repeat reuses the body but not the proof: sendAdmission makes a new one with the current
    // time on each call.
    if (!answer && answer.failure() == Failure::serviceUnavailable && !stopped_) answer = sendAdmission(copy);
    if (pendingEpoch_.load() != epoch) return Failure::serviceUnavailable;
    if (!answer) {
        storeBack(copy);
        return Failure::admissionOutcomeUnknown;
    }
    if (answer->status == 200 || answer->status == 202) {
        auto admission = FlightCheckAdmission::parseAdmission(answer->body, answer->status);
        if (!admission) {
            // The status speaks for a job that exists even though the answer cannot be read, so
            // the record is kept to ask again under the same idempotency key.
            storeBack(copy);
            return Failure::admissionOutcomeUnknown;
        }
        const QUuid localID = QUuid::createUuid();
        // The live session keeps the grant with its private keys, which deleteRemote needs to sign
        // later. The caller receives only the local ID, the job ID and the digest.
        sessions_[localID] = FlightCheck::LiveSession{*copy.grant, admission->jobID, copy.targetDigest,
                                                      *copy.idempotencyKey, admission->lifecycle};
        drop();
        return FlightCheck::Session{localID, admission->jobID, copy.targetDigest};
    }
    const auto error = FlightCheckErrorBodies::parseScannerError(answer->body);
    // An error without a receipt leaves open whether a job was admitted, so even a readable code
    // does not end the submission.
    if (!error || !error->reconciliationReceipt) {
        storeBack(copy);
        return Failure::admissionOutcomeUnknown;
    }
    // The refusal becomes final only when the site confirms, for this very reservation, that
    // nothing was admitted. If the relay fails or the site names another disposition, the record
    // stays.
    if (!relayReconciliationReceipt(*error->reconciliationReceipt, copy.reservationID, std::string("not_admitted"))) {
        storeBack(copy);
        return Failure::admissionOutcomeUnknown;
    }
    drop();
    // A code with no failure of its own is reported as a plain rejection by the scanner.
    return FlightCheckErrorBodies::failureForScannerCode(error->code).value_or(Failure::scannerRejected);
}

Outcome<FlightCheckExchange::Answer> FlightCheckClient::sendAdmission(const PendingSubmission& record) {
    const std::string path = FlightCheck::scannerJobsPath();
    // The proof covers the method, path and body, so the request below has to use the same three
    // values; a change to one of them belongs in both places.
    const FlightCheck::ProofRequest proofRequest{record.grant->claims.jti, record.grant->claims.audience, "POST", path,
                                                 *record.admissionBody};
    const auto proof = FlightCheck::makeProof(proofRequest, clock_(), FlightCheck::randomBytes, *record.proofKey);
    if (!proof) return proof.failure();
    FlightCheckExchange::Headers headers;
    for (const auto& header : FlightCheck::proofHeaders(proof.value())) headers.push_back(header);
    return request("POST", configuration_.scannerOrigin + path, *record.admissionBody, headers, *scannerSession_,
                   FlightCheckAdmission::maximumBodyBytes);
}

// Asks the scanner to delete one job and reports nothing back, so one failed deletion does not
// keep runStop from trying the rest. It needs a client that is not yet marked as stopped, since
// request() would refuse otherwise.
void FlightCheckClient::deleteRemote(const FlightCheck::LiveSession& live) {
    static const std::string body = R"({"contract":"deep_inspection.v1"})";
    const std::string path = FlightCheck::scannerJobPath(live.jobID);
    const FlightCheck::ProofRequest proofRequest{live.grant.claims.jti, live.grant.claims.audience, "DELETE", path, body};
    const auto proof = FlightCheck::makeProof(proofRequest, clock_(), FlightCheck::randomBytes, *live.grant.proofKey);
    if (!proof) return;
    FlightCheckExchange::Headers headers;
    for (const auto& header : FlightCheck::proofHeaders(proof.value())) headers.push_back(header);
    const auto answer = request("DELETE", configuration_.scannerOrigin + path, body, headers, *scannerSession_, 4096);
    if (!answer) return;
    // The body is searched for a receipt whatever the status. No reservation or disposition is
    // expected of the relay, and its result is ignored.
    const auto error = FlightCheckErrorBodies::parseScannerError(answer->body);
    if (error && error->reconciliationReceipt) {
        (void)relayReconciliationReceipt(*error->reconciliationReceipt, std::nullopt, std::nullopt);
    }
}

// Passes the scanner's receipt on to the site and says whether the site confirmed it. False covers
// a malformed receipt, a missing endpoint, a failed request and an answer that does not fit. The
// request uses the running job's token, so during a stop it falls under the same deadline as the
// deletions.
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

// Reads the site's answer to a relayed receipt. Its own form is checked first and the caller's
// expectations last; an expectation left empty accepts any reservation or any known disposition.
bool FlightCheckClient::acceptsReconciliation(long status, std::string_view body,
                                              const std::optional<std::string>& expectedReservationID,
                                              const std::optional<std::string>& expectedDisposition) {
    try {
        if (status != 200 || body.size() > siteAnswerLimit || !FlightCheckStrictJSON::isValid(body)) return false;
        const json answer = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
        if (answer.is_discarded() || !hasExactMembers(answer, {"ok", "reservation_id", "disposition", "replayed"})) {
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
        // The value must be a boolean, but either one is accepted: a receipt the site has already
        // seen confirms as well as a new one, which a resumed submission depends on.
        if (!Forms::jsonBoolean(member(answer, "replayed"))) return false;
        if (expectedReservationID && reservation.get_ref<const std::string&>() != *expectedReservationID) return false;
        // With `not_admitted` expected, an answer of `navigation_committed` passes the list of
        // known dispositions above and is refused here.
        if (expectedDisposition && dispositionText != *expectedDisposition) return false;
        return true;
    } catch (...) {
        return false;
    }
}

// Finds the failure for a scanner error from its code. The fallback is used both for a body that
// cannot be read and for a code without a failure of its own. With relayReceipt set, a receipt is
// first passed to the site, which blocks the caller for that exchange but does not change the
// result.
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
