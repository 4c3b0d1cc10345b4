/*
 * Carries a report from its raw fields to one answer: nothing for success, otherwise a message for
 * the user. A send passes a fixed series of gates (stopped or no endpoint, payload rules,
 * encoding, transport, then status and body of the reply), and the first one that fails supplies
 * the answer. The session is made lazily under a mutex while the stopped flag is atomic, so stop()
 * can cut in from another thread during a send. Background sends run the same sendReport() on a
 * pool of one thread.
 */
#include "app/reports/ProblemReportClient.h"

#include <QThreadPool>

#include <nlohmann/json.hpp>

#include "app/reports/ReportBounds.h"
#include "stores/Localization.h"
#include "stores/Log.h"
#include "stores/Product.h"

namespace gw {

namespace {

using json = nlohmann::json;

// The match is exact, and one unknown key makes reportPayloadIsValid() refuse the whole report, so
// a new diagnostic also needs its key in Product::reportFieldOrder.
bool isKnownKey(std::string_view key) {
    for (std::string_view known : Product::reportFieldOrder) {
        if (known == key) return true;
    }
    return false;
}

// The top-level object of a reply, or nothing: over 1 MiB, not JSON, or not an object.
std::optional<json> jsonObject(std::string_view body) {
    // Tested before parsing, so an oversized body costs no parse; a body of exactly the limit
    // still passes.
    if (body.size() > ReportBounds::replyLimit) return std::nullopt;
    // With exceptions off, malformed text comes back as a discarded value instead of a throw,
    // hence the is_discarded() test below.
    json value = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// The truth value of a JSON boolean; the number 1 or the word "true" in a string are not one.
std::optional<bool> boolean(const json* value) {
    // A null pointer stands for an absent member, so absent and wrongly typed give the same
    // result.
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

}  // namespace

ProblemReportClient::ProblemReportClient(std::optional<ServerEndpoint> endpoint, std::shared_ptr<NetworkSession> session)
    : endpoint_(std::move(endpoint)), session_(std::move(session)), worker_(std::make_unique<QThreadPool>()) {
    // One report at a time, in order.
    worker_->setMaxThreadCount(1);
}

// Queued tasks capture `this`, so the pool has to drain before the members go. Stopping first
// makes waiting tasks answer without touching the network, but their completions still run during
// this wait, so whatever those use must still be alive.
ProblemReportClient::~ProblemReportClient() {
    stop();
    worker_->waitForDone();
}

void ProblemReportClient::stop() {
    // exchange() returns the old value, so only the first caller goes on to cancel.
    if (stopped_.exchange(true)) return;
    // The flag is already set here. If session() took the lock first, the session it made is
    // cancelled below; if this call is first, session_ may still be null, and session() will see
    // the flag itself.
    std::lock_guard lock(sessionMutex_);
    if (session_) session_->invalidateAndCancel();
}

// The session is kept for later sends. The caller gets shared ownership, which keeps it alive for
// the length of the fetch.
std::shared_ptr<NetworkSession> ProblemReportClient::session() {
    std::lock_guard lock(sessionMutex_);
    if (!session_) {
        session_ = SecureNetwork::session(sessionRequestTimeoutSeconds, sessionResourceTimeoutSeconds,
                                          SecureNetwork::redirectDelegate());
    }
    // A stop between the check and here still cancels: the session is invalidated under the lock.
    if (stopped_) session_->invalidateAndCancel();
    return session_;
}

std::string ProblemReportClient::unavailableMessage() { return T("Reporting is not available in this build"); }
std::string ProblemReportClient::refusedMessage() {
    return T("That report could not be sent \u2014 check the address and try again.");
}
std::string ProblemReportClient::encodingMessage() { return T("Something went wrong on this computer \u2014 try again"); }
std::string ProblemReportClient::rateMessage() {
    return T("That is a lot of reports \u2014 give us a moment to read the last one.");
}
std::string ProblemReportClient::unreachableMessage() {
    return T("We couldn\u2019t reach the server \u2014 check your connection and try again.");
}

bool ProblemReportClient::validEmail(std::string_view email) {
    if (!ReportBounds::boundedText(email, ReportBounds::emailMinimumBytes, ReportBounds::emailMaximumBytes)) return false;
    const std::size_t at = email.find('@');
    // The second search starts after the first hit: in "a@b@c" it finds index 3 and the address is
    // refused. The shortest accepted form is "a@b", with `at` 1 and size 3.
    if (at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return false;
    if (at == 0 || at + 1 == email.size()) return false;
    // boundedText() looks for white space at the ends only, so "a b@c" gets as far as this test.
    return !ReportBounds::containsWhiteSpace(email);
}

bool ProblemReportClient::reportPayloadIsValid(std::string_view email, std::string_view description,
                                               const ProblemReport::Diagnostics& diagnostics,
                                               std::string_view logTail) {
    if (!validEmail(email)) return false;
    // boundedText() is not used here because it refuses control characters, and a description may
    // contain line breaks. Validity comes first, since trimming decodes the text and would replace
    // ill-formed bytes.
    if (!ReportBounds::isValidUTF8(description) || ReportBounds::trimmed(description) != description) return false;
    const std::size_t characters = ReportBounds::characterCount(description);
    if (characters < ReportBounds::descriptionMinimumCharacters ||
        characters > ReportBounds::descriptionMaximumCharacters) {
        return false;
    }
    // 5000 characters of four bytes make exactly 20000, but one character may consist of several
    // scalars, so the count alone does not bound the size.
    if (description.size() > ReportBounds::descriptionMaximumBytes) return false;
    if (diagnostics.size() > ReportBounds::maximumDiagnostics) return false;
    for (const auto& [key, value] : diagnostics) {
        if (!isKnownKey(key)) return false;
        // The minimum of 1 refuses an empty value; a fact that is not known has to be left out of
        // the map.
        if (!ReportBounds::boundedText(value, 1, ReportBounds::diagnosticMaximumBytes)) return false;
        if (ReportBounds::characterCount(value) > ReportBounds::diagnosticMaximumCharacters) return false;
    }
    // The size test comes first so that the character count runs on bounded text. An empty log
    // passes. UTF-8 is not tested here: an ill-formed log fails in encodedBody() and gets the
    // encoding message, not the refusal.
    if (logTail.size() > ReportBounds::logMaximumBytes) return false;
    return ReportBounds::characterCount(logTail) <= ReportBounds::logMaximumCharacters;
}

std::optional<std::string> ProblemReportClient::encodedBody(const std::string& email, const std::string& description,
                                                            const ProblemReport::Diagnostics& diagnostics,
                                                            const std::string& logTail) {
    try {
        // Starts as an object so that a report without diagnostics encodes as {} and not as null.
        json facts = json::object();
        for (const auto& [key, value] : diagnostics) facts[key] = value;
        // dump() throws on ill-formed UTF-8, which the catch turns into nothing. Without an indent
        // argument it writes a single line.
        return json{{"email", email}, {"description", description}, {"diagnostics", facts}, {"log_tail", logTail}}
            .dump();
    } catch (...) {
        return std::nullopt;  // text that is not UTF-8
    }
}

HTTPRequest ProblemReportClient::request(const std::string& url, const std::string& body) {
    return HTTPRequest(url, "POST", {{"Content-Type", "application/json"}, {"Accept", "application/json"}}, body,
                       std::chrono::duration_cast<std::chrono::milliseconds>(requestTimeout));
}

bool ProblemReportClient::replyAccepted(std::string_view body) {
    const std::optional<json> object = jsonObject(body);
    if (!object) return false;
    const auto found = object->find("ok");
    // An empty optional never equals true, so a missing "ok" and one of another type are both
    // rejected: {"ok":true} passes, {"ok":1} does not.
    return boolean(found == object->end() ? nullptr : &*found) == true;
}

ProblemReportClient::Answer ProblemReportClient::answerForReply(long status, std::string_view body) {
    switch (status) {
        case 200:
            // The status alone is not enough: an HTML page served with 200 is not a JSON object
            // and is answered as unreachable. Other 2xx codes fall to the default and count as
            // failures too.
            if (replyAccepted(body)) return std::nullopt;
            return unreachableMessage();
        case 422:
            return refusedMessage();
        case 429:
            return rateMessage();
        default:
            return unreachableMessage();
    }
}

ProblemReportClient::Answer ProblemReportClient::sendReport(const std::string& email, const std::string& description,
                                                            const ProblemReport::Diagnostics& diagnostics,
                                                            const std::string& logTail) {
    if (stopped_ || !endpoint_) return unavailableMessage();
    const std::string url = endpoint_->url(path);
    if (!reportPayloadIsValid(email, description, diagnostics, logTail)) return refusedMessage();
    const std::optional<std::string> body = encodedBody(email, description, diagnostics, logTail);
    if (!body) return encodingMessage();

    HTTPRequest post = request(url, *body);
    // Replaces the 60000 ms set by request() with 30000 ms.
    post.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(sendTimeout);
    const std::shared_ptr<NetworkSession> network = session();
    const FetchResult fetched = SecureNetwork::data(post, *network, ReportBounds::replyLimit);
    if (!fetched.ok()) {
        // Cancelling the session surfaces as a failed fetch. The flag tells this apart from a real
        // network error, so a stop is neither logged nor reported as a connection problem.
        if (stopped_) return unavailableMessage();
        Log::info("problem report failed: " + Log::errorShape(*fetched.error));
        return unreachableMessage();
    }
    if (stopped_) return unavailableMessage();
    return answerForReply(fetched.response.statusCode, fetched.body);
}

void ProblemReportClient::sendInBackground(std::string email, std::string description,
                                           ProblemReport::Diagnostics diagnostics, std::string logTail,
                                           std::function<void(Answer)> completion) {
    // The texts are moved into the task, which may run long after the caller has returned. The raw
    // `this` stays valid because the destructor waits for the pool. An empty completion is
    // allowed; one that touches widgets must switch to the main thread itself.
    worker_->start([this, email = std::move(email), description = std::move(description),
                    diagnostics = std::move(diagnostics), logTail = std::move(logTail),
                    completion = std::move(completion)] {
        Answer answer = sendReport(email, description, diagnostics, logTail);
        if (completion) completion(std::move(answer));
    });
}

}  // namespace gw
