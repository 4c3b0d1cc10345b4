/*
 * Plays the scanner's end of a job over HTTPS: it admits a job once its proof checks out, then
 * answers that job's status, result and artifact requests from a script. Requests reach ownAnswer
 * through the registered routes and go on to admissionAnswer or jobAnswer. Admission stores the
 * grant, and the sealing step later reads the recipient key from that grant, so a job has to be
 * admitted before its result can be sealed to a real key. The maps, the clock and the poll counts
 * share mutex_, which is not recursive, so code holding it must let go before calling a method
 * that locks.
 */
#include "tests/support/ScannerPeer.h"


#include <QDateTime>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <stdexcept>

namespace gw::test {

// Owns the key pair. EVP_PKEY_free accepts null, so a Key whose generation failed can still be
// destroyed.
struct ScannerPeer::Key {
    EVP_PKEY* key = nullptr;
    ~Key() { EVP_PKEY_free(key); }
};

// One Ed25519 key pair serves two signers: key_ signs receipts and sealer_, built from the same
// raw private bytes, signs reports. reportPublicKey_ therefore verifies both.
ScannerPeer::ScannerPeer() : key_(std::make_unique<Key>()) {
    key_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key_->key == nullptr) throw std::runtime_error("scanner peer: no Ed25519 key");
    reportPublicKey_.assign(32, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written, hence the
    // check against 32 afterwards.
    std::size_t length = reportPublicKey_.size();
    if (EVP_PKEY_get_raw_public_key(key_->key, reinterpret_cast<unsigned char*>(reportPublicKey_.data()), &length) != 1 ||
        length != 32) {
        throw std::runtime_error("scanner peer: no public key");
    }
    std::string privateKey(32, '\0');
    std::size_t privateLength = privateKey.size();
    if (EVP_PKEY_get_raw_private_key(key_->key, reinterpret_cast<unsigned char*>(privateKey.data()), &privateLength) != 1 ||
        privateLength != 32) {
        throw std::runtime_error("scanner peer: no private key");
    }
    sealer_ = std::make_unique<ReportSealer>(privateKey);
    OPENSSL_cleanse(privateKey.data(), privateKey.size());
    route("POST", "/v1/jobs", jobsRoute);
    replaceAnswer(jobsRoute, nullptr);
}

// Members are destroyed in reverse order, which would leave server_ running after the maps and
// sealer_ its handlers use are gone. Stopping it first prevents that.
ScannerPeer::~ScannerPeer() { server_.stop(); }

std::shared_ptr<NetworkSession> ScannerPeer::clientSession(std::chrono::milliseconds requestTimeout,
                                                           std::chrono::milliseconds resourceTimeout) const {
    return std::make_shared<NetworkSession>(requestTimeout, resourceTimeout, SecureNetwork::noRedirectDelegate(),
                                            caPEM());
}

// Paths are registered literally per job, while the route names are shared by all jobs. Admission
// calls this with no artifacts, and playJob adds the artifact paths later.
void ScannerPeer::registerJob(const std::string& jobID, const std::vector<std::string>& artifactIDs) {
    const std::string job = "/v1/jobs/" + jobID;
    route("GET", job, statusRoute);
    route("POST", job + "/cancel", cancelRoute);
    route("GET", job + "/result", resultRoute);
    for (const std::string& artifact : artifactIDs) route("GET", job + "/artifacts/" + artifact, artifactRoute);
    route("POST", job + "/acknowledge", acknowledgeRoute);
    route("DELETE", job, deleteRoute);
}

// The handler captures this, so the peer must outlive the serving of requests.
void ScannerPeer::route(const std::string& method, const std::string& path, const std::string& name) {
    routes_.add(method, path, name, [this](const Request& request) { return ownAnswer(request); });
}

// Admission is tested first because its path carries no job ID. A deletion answers 204 even for an
// unknown job, whereas a cancel request falls through to the 404.
Reply ScannerPeer::ownAnswer(const Request& request) {
    if (request.route == jobsRoute) return admissionAnswer(request);
    if (auto played = jobAnswer(request)) return *played;
    if (request.route == deleteRoute) {
        Reply deleted;
        deleted.status = 204;
        return deleted;
    }
    // The scanner's other answers are not part of this peer yet: a job it does not know.
    return errorReply(404, "not_found");
}

// Touches no shared state, so it may be called with mutex_ held, as jobAnswer does.
Reply ScannerPeer::errorReply(int status, const std::string& code, const std::optional<std::string>& receipt,
                              const std::string& message) {
    QJsonObject error{{"code", QString::fromStdString(code)}, {"message", QString::fromStdString(message)}};
    if (receipt) error.insert("reconciliation_receipt", QString::fromStdString(*receipt));
    return Reply::json(status, peerCompactJSON(QJsonObject{{"contract", "deep_inspection.v1"}, {"error", error}}));
}

std::string ScannerPeer::makeReceipt(const std::string& reservationID, const std::string& disposition) const {
    const std::string header = peerBase64URL(peerCompactJSON(QJsonObject{{"alg", "EdDSA"}, {"typ", "reconciliation"}}));
    const std::string claims = peerBase64URL(peerCompactJSON(QJsonObject{{"reservation_id", QString::fromStdString(reservationID)},
                                                             {"disposition", QString::fromStdString(disposition)}}));
    // The signature covers the encoded text, not the JSON beneath it, so a receipt must be
    // verified over its first two parts exactly as received.
    const std::string signingInput = header + "." + claims;
    return signingInput + "." + peerBase64URL(peerSignEd25519(key_->key, signingInput));
}

namespace {

// Writes the length as eight big-endian bytes, then the field: "POST" becomes seven zero bytes, a
// 4 and the four letters. Without the length, the fields "ab", "c" and "a", "bc" would sign alike.
void appendField(std::string& message, std::string_view field) {
    const std::uint64_t length = field.size();
    for (int shift = 56; shift >= 0; shift -= 8) message.push_back(static_cast<char>((length >> shift) & 0xff));
    message.append(field);
}

}  // namespace

// Rebuilds the signed message from the request and the grant's claims, then verifies it with the
// key named in those claims. A missing header, an undecodable part or a wrong length gives false
// rather than an exception.
bool ScannerPeer::hasValidProof(const RecordedRequest& request, const std::string& compactGrant) {
    const std::size_t first = compactGrant.find('.');
    const std::size_t second = compactGrant.find('.', first + 1);
    // With no dot at all, first + 1 wraps to 0 and the second search also fails, so testing both
    // afterwards is enough. For "h.c.s" the dots are at 1 and 3, and the claims part is "c".
    if (first == std::string::npos || second == std::string::npos) return false;
    const auto claimsText = peerFromBase64URL(std::string_view(compactGrant).substr(first + 1, second - first - 1));
    if (!claimsText) return false;
    const std::optional<QJsonObject> claims = peerJSONObject(*claimsText);
    if (!claims) return false;
    const auto publicKey = peerFromBase64URL(claims->value("proof_public_key").toString().toStdString());
    const auto nonce = request.header("X-Deep-Inspection-Proof-Nonce");
    const auto timestamp = request.header("X-Deep-Inspection-Proof-Timestamp");
    const auto signatureText = request.header("X-Deep-Inspection-Proof-Signature");
    // The length check must come before the key is built below, where OpenSSL is told to read 32
    // bytes whatever the string holds.
    if (!publicKey || publicKey->size() != 32 || !nonce || !timestamp || !signatureText) return false;
    const auto signature = peerFromBase64URL(*signatureText);
    if (!signature || signature->size() != 64) return false;

    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(request.body.data()), request.body.size(), digest);
    // The query is left out of the signed path: "/v1/jobs?x=1" counts as "/v1/jobs". Without a
    // question mark, find gives npos and the whole path is kept.
    const std::string path = request.rawPath.substr(0, request.rawPath.find('?'));
    // The label is 24 bytes and has no length prefix; the zero byte added next ends it. Changing
    // the label means changing the count too.
    std::string message("deep_inspection.proof.v1", 24);
    message.push_back('\0');
    // The order is part of the signature: a client that signs the same fields in another order is
    // refused. The body enters as the base64url text of its digest, not as raw bytes.
    for (const std::string& field : {claims->value("jti").toString().toStdString(), claims->value("aud").toString().toStdString(),
                                     request.method, path,
                                     peerBase64URL(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)),
                                     *nonce, *timestamp}) {
        appendField(message, field);
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey->data()), 32),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named and the message is verified in one call.
    // The null tests come first so that a failed allocation gives false.
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// admissionAnswer calls this function with mutex_ held, so it must not call back into a peer
// method that locks, such as grantOf.
void ScannerPeer::setClock(std::function<std::int64_t()> now) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(now);
}

namespace {

// Gives "abc" for both "/v1/jobs/abc" and "/v1/jobs/abc/result", and "" for a path outside the
// prefix, including "/v1/jobs" itself.
std::string pathJob(const std::string& rawPath) {
    const std::string prefix = "/v1/jobs/";
    if (rawPath.rfind(prefix, 0) != 0) return {};
    const std::string rest = rawPath.substr(prefix.size());
    return rest.substr(0, rest.find('/'));
}

}  // namespace

// Sets the script and starts it at its first state; playing a job again replaces the script and
// resets the count. Just the artifact paths are registered here, so the others must come from
// admission or registerJob.
void ScannerPeer::playJob(const std::string& jobID, JobLife life) {
    std::vector<std::string> artifactIDs;
    // The identifiers are copied out now because life is moved into the map before the routes are
    // added.
    for (const auto& artifact : life.artifacts) artifactIDs.push_back(artifact.id);
    {
        std::lock_guard lock(mutex_);
        played_[jobID] = PlayedJob{std::move(life), 0};
    }
    for (const std::string& id : artifactIDs) route("GET", "/v1/jobs/" + jobID + "/artifacts/" + id, artifactRoute);
}

// Takes mutex_ through grantOf, so the caller must not hold it. An unknown job has an empty grant,
// which has no dots and so gives "", as does a missing claim.
std::string ScannerPeer::reportEncryptionKeyOf(const std::string& jobID) const {
    const std::string grant = grantOf(jobID);
    const std::size_t first = grant.find('.');
    const std::size_t second = grant.find('.', first + 1);
    if (first == std::string::npos || second == std::string::npos) return {};
    const auto claimsText = peerFromBase64URL(std::string_view(grant).substr(first + 1, second - first - 1));
    const std::optional<QJsonObject> claims = claimsText ? peerJSONObject(*claimsText) : std::nullopt;
    if (!claims) return {};
    return peerFromBase64URL(claims->value("report_encryption_public_key").toString().toStdString()).value_or("");
}

// polls counts the status answers given, capped at the number of states. With queued, running,
// completed, the first three requests read indexes 0, 1 and 2; a fourth reads min(3, 2) = 2, so
// the last state stays.
std::optional<Reply> ScannerPeer::jobAnswer(const Request& request) {
    const std::string jobID = pathJob(request.http.rawPath);
    std::unique_lock lock(mutex_);
    const auto found = played_.find(jobID);
    if (found == played_.end()) return std::nullopt;
    PlayedJob& job = found->second;
    // Judges by the state last shown to the client, at index polls - 1, so a result asked for
    // before any status request is still pending. A state other than "queued" or "running" counts
    // as finished, a failure included. Testing polls for 0 keeps the subtraction from wrapping.
    const auto finished = [&] {
        if (job.polls == 0 || job.life.statuses.empty()) return false;
        const std::string& run = job.life.statuses[std::min(job.polls, job.life.statuses.size()) - 1].first;
        return run != "queued" && run != "running";
    };
    if (request.route == statusRoute) {
        if (job.life.statuses.empty()) return errorReply(404, "not_found");
        const auto& [run, contact] = job.life.statuses[std::min(job.polls, job.life.statuses.size() - 1)];
        job.polls = std::min(job.polls + 1, job.life.statuses.size());
        // statusBody locks mutex_ itself and would deadlock if called with it held.
        lock.unlock();
        return Reply::json(200, statusBody(jobID, run, contact));
    }
    if (request.route == acknowledgeRoute) {
        Reply done;
        done.status = 204;
        return done;
    }
    // Cancel and delete requests go back to ownAnswer, which decides them.
    if (request.route != resultRoute && request.route != artifactRoute) return std::nullopt;
    if (!finished()) return errorReply(409, "result_pending");
    // Copied under the lock, since playJob may replace the script while the sealing below runs
    // without it.
    const JobLife life = job.life;
    lock.unlock();
    const std::string recipient = reportEncryptionKeyOf(jobID);
    if (!sealer_) return errorReply(500, "internal_error");
    if (request.route == resultRoute) {
        return Reply::json(200, sealer_->seal(life.reportPayload, recipient, reportKeyID_, jobID, life.reportNonce).body());
    }
    for (const auto& artifact : life.artifacts) {
        // A route stays registered when a second playJob drops its artifact, so the path is
        // compared with the current script and may find nothing.
        if (request.http.rawPath == "/v1/jobs/" + jobID + "/artifacts/" + artifact.id) {
            return Reply::json(
                200, sealer_->sealArtifact(artifact.payload, recipient, reportKeyID_, jobID, artifact.id, artifact.nonce).body());
        }
    }
    return errorReply(404, "artifact_not_found");
}

std::string ScannerPeer::grantOf(const std::string& jobID) const {
    std::lock_guard lock(mutex_);
    const auto found = grants_.find(jobID);
    return found == grants_.end() ? std::string() : found->second;
}

// Starts from a copy of the stored admission, so the dates stay those of admission and the stored
// object is unchanged. A job that was registered but not admitted gives empty text.
std::string ScannerPeer::statusBody(const std::string& jobID, const std::string& runStatus,
                                    const std::string& contactState, bool cancelRequested) const {
    std::lock_guard lock(mutex_);
    const auto found = admissions_.find(jobID);
    if (found == admissions_.end()) return {};
    QJsonObject status = found->second;
    status.remove("replayed");
    status["run_status"] = QString::fromStdString(runStatus);
    status["contact_state"] = QString::fromStdString(contactState);
    status["cancel_requested"] = cancelRequested;
    return peerCompactJSON(status);
}

std::vector<std::string> ScannerPeer::admittedJobs() const {
    std::lock_guard lock(mutex_);
    return admitted_;
}

Reply ScannerPeer::admissionAnswer(const Request& request) {
    // QJsonObject::keys() returns sorted names, so this list must stay in alphabetical order.
    // Comparing whole lists refuses a missing member as well as an extra one.
    static const QStringList members = {"contract", "grant", "idempotency_key", "target_digest", "target_url"};
    if (!request.json || request.json->keys() != members) return errorReply(400, "invalid_request");
    const std::string grant = request.json->value("grant").toString().toStdString();
    // Checked before the idempotency key is looked up, so a repeated request needs a valid proof
    // of its own.
    if (!hasValidProof(request.http, grant)) return errorReply(401, "invalid_proof");
    const std::string idempotencyKey = request.json->value("idempotency_key").toString().toStdString();

    // Held from the lookup to the last insertion, so two simultaneous requests with one key cannot
    // create two jobs.
    std::unique_lock lock(mutex_);
    const auto known = jobsByIdempotencyKey_.find(idempotencyKey);
    if (known != jobsByIdempotencyKey_.end()) {
        // A copy is marked, so the stored admission keeps "replayed" false. The job ID and dates
        // are those of the first admission.
        QJsonObject again = admissions_[known->second];
        again["replayed"] = true;
        return Reply::json(202, peerCompactJSON(again));
    }
    std::string jobBytes(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(jobBytes.data()), static_cast<int>(jobBytes.size())) != 1) {
        throw std::runtime_error("scanner peer: no random bytes");
    }
    // Sixteen bytes give 22 characters of unpadded base64url, an alphabet without '/' or '?', so
    // the ID can stand in a path and pathJob can cut it out again.
    const std::string jobID = peerBase64URL(jobBytes);
    const std::int64_t now = clock_ ? clock_()
                                    : std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch()).count();
    // With a clock at 0, accepted_at is "1970-01-01T00:00:00Z", the queue expires at 00:01:00 and
    // the evidence at 01:00:00.
    const auto date = [](std::int64_t seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate); };
    const QJsonObject admission{{"contract", "deep_inspection.v1"},
                                {"job_id", QString::fromStdString(jobID)},
                                {"run_status", "queued"},
                                {"contact_state", "not_committed"},
                                {"accepted_at", date(now)},
                                {"queue_expires_at", date(now + 60)},
                                {"evidence_expires_at", date(now + 3600)},
                                {"replayed", false}};
    jobsByIdempotencyKey_[idempotencyKey] = jobID;
    admissions_[jobID] = admission;
    grants_[jobID] = grant;
    admitted_.push_back(jobID);
    lock.unlock();
    // Done before the reply is returned, so the client can ask for the job's status as soon as it
    // learns the ID.
    registerJob(jobID);
    return Reply::json(202, peerCompactJSON(admission));
}

}  // namespace gw::test
