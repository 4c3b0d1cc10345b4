#include "tests/support/SitePeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QDateTime>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>

#include "BuildConfig.h"
#include "tests/support/PeerEncoding.h"

namespace gw::test {

namespace {

bool headerIs(const RecordedRequest& request, std::string_view name, std::string_view value) {
    const std::optional<std::string> found = request.header(name);
    return found && *found == value;
}

QJsonObject finding(const char* code, const QJsonValue& metadata) {
    return QJsonObject{{"code", code}, {"metadata", metadata}};
}

}  // namespace

struct SitePeer::GrantKey {
    EVP_PKEY* key = nullptr;
    ~GrantKey() { EVP_PKEY_free(key); }
};

SitePeer::SitePeer() {
    grantKey_ = std::make_shared<GrantKey>();
    grantKey_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    grantPublicKey_.assign(32, '\0');
    std::size_t length = grantPublicKey_.size();
    if (grantKey_->key == nullptr ||
        EVP_PKEY_get_raw_public_key(grantKey_->key, reinterpret_cast<unsigned char*>(grantPublicKey_.data()), &length) != 1) {
        throw std::runtime_error("site peer: no grant key");
    }
    const auto route = [this](const char* path, const char* name, Handler own) {
        routes_.add("POST", path, name, std::move(own));
    };
    route(grantPath, grantRoute, [this](const Request& request) { return grantAnswer(request); });
    route(cloudCheckPath, cloudCheckRoute, [this](const Request& request) { return cloudCheckAnswer(request); });
    route(reportPath, reportRoute, [this](const Request& request) { return reportAnswer(request); });
    route(flightCheckAvailabilityPath, flightCheckAvailabilityRoute,
          [this](const Request& request) { return flightCheckAvailabilityAnswer(request); });
    route(reconcilePath, reconcileRoute, [this](const Request& request) { return reconcileAnswer(request); });
}

SitePeer::~SitePeer() { server_.stop(); }

ServerEndpoint SitePeer::endpoint() const {
    const std::vector<std::string> arguments = {std::string(ServerEndpoint::overrideArgument) + baseURL()};
    return ServerEndpoint::resolve(arguments, std::nullopt, true).value();
}

std::shared_ptr<NetworkSession> SitePeer::clientSession(std::chrono::milliseconds requestTimeout,
                                                        std::chrono::milliseconds resourceTimeout,
                                                        const RedirectDelegate& delegate) const {
    return std::make_shared<NetworkSession>(requestTimeout, resourceTimeout, delegate, caPEM());
}

void SitePeer::registerDomain(const std::string& domain, Registration registration) {
    std::lock_guard lock(mutex_);
    registrations_[domain] = registration;
}

Reply SitePeer::jsonReply(int status, const QJsonObject& object) {
    return Reply::json(status, peerCompactJSON(object));
}

Reply SitePeer::errorReply(int status, const std::string& code, const std::string& message) {
    return jsonReply(status, QJsonObject{{"error", QString::fromStdString(code)},
                                         {"message", QString::fromStdString(message)}});
}

Reply SitePeer::cloudCheckAnswer(const Request& request) const {
    // The request: JSON both ways, and a body of exactly one text member.
    if (!headerIs(request.http, "Content-Type", "application/json") ||
        !headerIs(request.http, "Accept", "application/json")) {
        return errorReply(415, "unsupported_media_type", "Send and accept application/json.");
    }
    if (!request.json || request.json->size() != 1 || !request.json->value("registrable_domain").isString()) {
        return errorReply(400, "invalid_request", "Send only registrable_domain.");
    }
    const QString domain = request.json->value("registrable_domain").toString();
    if (domain.isEmpty() || domain.size() > 253) return errorReply(400, "invalid_request", "Bad domain.");

    Registration registration;
    {
        std::lock_guard lock(mutex_);
        const auto found = registrations_.find(domain.toStdString());
        if (found != registrations_.end()) registration = found->second;
    }

    QJsonArray notes;
    QJsonArray codes;
    QJsonValue age = QJsonValue::Null;
    if (registration.allowanceExhausted) {
        notes.append("The daily allowance for this installation is used up.");
        codes.append(finding("daily_allowance_exhausted", QJsonValue::Null));
    } else {
        if (registration.ageDays) age = *registration.ageDays;
        if (registration.ageDays && *registration.ageDays <= 30) {
            notes.append("The domain was registered in the last 30 days.");
            codes.append(finding("recent_domain", QJsonObject{{"age_days", *registration.ageDays}}));
        }
        if (registration.knownBad) {
            notes.append("The domain is on a list of dangerous sites.");
            codes.append(finding("known_bad_domain", QJsonValue::Null));
        }
    }
    notes.append("Only public registration data was used.");
    codes.append(finding("domain_only_check", QJsonValue::Null));

    return jsonReply(200, QJsonObject{{"ok", true},
                                      {"registrable_domain", domain},
                                      {"domain_age_days", age},
                                      {"notes", notes},
                                      {"note_codes", codes}});
}

void SitePeer::setFlightCheckOffer(FlightCheckOffer offer) {
    std::lock_guard lock(mutex_);
    offer_ = std::move(offer);
}

SitePeer::FlightCheckOffer SitePeer::flightCheckOffer() const {
    std::lock_guard lock(mutex_);
    return offer_;
}

QJsonObject SitePeer::availabilityObject() const {
    const FlightCheckOffer offer = flightCheckOffer();
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    const auto counter = [&](std::int64_t month, std::int64_t day) {
        return QJsonObject{{"month_remaining", static_cast<qint64>(month)},
                           {"month_resets_at", text(offer.monthResetsAt)},
                           {"day_remaining", static_cast<qint64>(day)},
                           {"day_resets_at", text(offer.dayResetsAt)}};
    };
    const bool available = offer.reason == "available";
    if (!available) {
        // An unavailable answer names every key; the terms are null.
        return QJsonObject{{"contract", "deep_inspection.v1"},
                           {"grants_enabled", offer.grantsEnabled},
                           {"available", false},
                           {"reason", text(offer.reason)},
                           {"scanner_origin", QJsonValue::Null},
                           {"region", QJsonValue::Null},
                           {"processor_manifest", QJsonValue::Null},
                           {"profile", QJsonValue::Null},
                           {"report_signing_key_id", QJsonValue::Null},
                           {"allowance", QJsonValue::Null}};
    }
    return QJsonObject{
        {"contract", "deep_inspection.v1"},
        {"grants_enabled", offer.grantsEnabled},
        {"available", true},
        {"reason", "available"},
        {"scanner_origin", text(offer.scannerOrigin)},
        {"region", text(offer.region)},
        {"processor_manifest", QJsonObject{{"version", text(offer.manifestVersion)}, {"digest", text(offer.manifestDigest)}}},
        {"profile", QJsonObject{{"version", text(offer.profileVersion)}, {"digest", text(offer.profileDigest)}}},
        {"report_signing_key_id", text(offer.reportSigningKeyID)},
        {"allowance", QJsonObject{{"visits", counter(offer.visitsMonthRemaining, offer.visitsDayRemaining)},
                                  {"attempts", counter(offer.attemptsMonthRemaining, offer.attemptsDayRemaining)},
                                  {"outstanding", false}}},
    };
}

Reply SitePeer::flightCheckAvailabilityAnswer(const Request& request) const {
    if (!headerIs(request.http, "Content-Type", "application/json") ||
        !headerIs(request.http, "Accept", "application/json")) {
        return errorReply(415, "unsupported_media_type", "Send and accept application/json.");
    }
    if (!request.json || *request.json != QJsonObject{{"contract", "deep_inspection.v1"}}) {
        return errorReply(400, "invalid_request", "Send only the contract.");
    }
    return jsonReply(200, availabilityObject());
}

void SitePeer::registerReceipt(const std::string& receipt, Reconciliation reconciliation) {
    std::lock_guard lock(mutex_);
    receipts_[receipt] = std::move(reconciliation);
}

Reply SitePeer::reconcileAnswer(const Request& request) {
    if (!headerIs(request.http, "Content-Type", "application/json") ||
        !headerIs(request.http, "Accept", "application/json")) {
        return errorReply(415, "unsupported_media_type", "Send and accept application/json.");
    }
    if (!request.json || request.json->size() != 1 || !request.json->value("receipt").isString()) {
        return errorReply(400, "invalid_request", "Send only the receipt.");
    }
    const std::string receipt = request.json->value("receipt").toString().toStdString();
    Reconciliation found;
    bool replayed = false;
    {
        std::lock_guard lock(mutex_);
        const auto known = receipts_.find(receipt);
        if (known == receipts_.end()) return errorReply(404, "unknown_receipt", "No reservation has this receipt.");
        found = known->second;
        replayed = !settledReceipts_.insert(receipt).second;
    }
    return jsonReply(200, QJsonObject{{"ok", true},
                                      {"reservation_id", QString::fromStdString(found.reservationID)},
                                      {"disposition", QString::fromStdString(found.disposition)},
                                      {"replayed", replayed}});
}

void SitePeer::setClock(std::function<std::int64_t()> now) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(now);
}

std::int64_t SitePeer::now() const {
    std::function<std::int64_t()> clock;
    {
        std::lock_guard lock(mutex_);
        clock = clock_;
    }
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string SitePeer::quoted(const std::string& text) {
    const std::string array = QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact).toStdString();
    return array.substr(1, array.size() - 2);
}

std::string SitePeer::objectText(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string text = "{";
    for (const auto& [name, value] : members) {
        if (text.size() > 1) text += ",";
        text += quoted(name) + ":" + value;
    }
    return text + "}";
}

std::string SitePeer::dateText(std::int64_t secondsSince1970) {
    return QDateTime::fromSecsSinceEpoch(secondsSince1970, Qt::UTC).toString(Qt::ISODate).toStdString();
}

SitePeer::GrantDraft SitePeer::grantDraft(const QJsonObject& request, std::int64_t issuedAt, std::int64_t lifetime) const {
    const FlightCheckOffer offer = flightCheckOffer();
    const auto member = [&](const char* key) { return quoted(request.value(key).toString().toStdString()); };
    // A fresh grant ID of 32 bytes.
    std::string jti(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(jti.data()), static_cast<int>(jti.size())) != 1) {
        throw std::runtime_error("site peer: no random bytes");
    }
    GrantDraft draft;
    draft.header = {{"alg", quoted("EdDSA")}, {"kid", quoted(grantKeyID)}, {"typ", quoted("deep-inspection-grant+jwt")}};
    draft.claims = {
        {"iss", quoted(build::productSiteURL)},
        {"aud", quoted(offer.scannerOrigin)},
        {"scope", quoted("deep_inspection:submit")},
        {"jti", quoted(peerBase64URL(jti))},
        {"reservation_id", member("reservation_id")},
        {"iat", std::to_string(issuedAt)},
        {"nbf", std::to_string(issuedAt)},
        {"exp", std::to_string(issuedAt + lifetime)},
        {"contract", quoted("deep_inspection.v1")},
        {"region", member("region")},
        {"processor_manifest_version", member("processor_manifest_version")},
        {"processor_manifest_digest", member("processor_manifest_digest")},
        {"profile_version", member("profile_version")},
        {"profile_digest", member("launch_profile_digest")},
        {"max_evidence_ttl_seconds", "3600"},
        {"proof_public_key", member("proof_public_key")},
        {"report_encryption_public_key", member("report_encryption_public_key")},
        {"report_signing_key_id", quoted(offer.reportSigningKeyID)},
    };
    return draft;
}

std::string SitePeer::signGrant(const GrantDraft& draft) const {
    const std::string signingInput = peerBase64URL(objectText(draft.header)) + "." + peerBase64URL(objectText(draft.claims));
    return signingInput + "." + peerBase64URL(peerSignEd25519(grantKey_->key, signingInput));
}

std::string SitePeer::signGrantOverDecodedTexts(const GrantDraft& draft) const {
    const std::string decoded = objectText(draft.header) + "." + objectText(draft.claims);
    return peerBase64URL(objectText(draft.header)) + "." + peerBase64URL(objectText(draft.claims)) + "." +
           peerBase64URL(peerSignEd25519(grantKey_->key, decoded));
}

Reply SitePeer::grantAnswer(const Request& request) const {
    if (!headerIs(request.http, "Content-Type", "application/json") ||
        !headerIs(request.http, "Accept", "application/json")) {
        return errorReply(415, "unsupported_media_type", "Send and accept application/json.");
    }
    static const QStringList members = {"contract", "launch_profile_digest", "processor_manifest_digest",
                                        "processor_manifest_version", "profile_version", "proof_public_key",
                                        "region", "report_encryption_public_key", "reservation_id"};
    if (!request.json || request.json->keys() != members) return errorReply(422, "bad_request", "Send the nine members.");
    for (const QString& key : members) {
        if (!request.json->value(key).isString()) return errorReply(422, "bad_request", "Members are texts.");
    }
    if (request.json->value("contract").toString() != "deep_inspection.v1") {
        return errorReply(422, "contract_mismatch", "Unknown contract.");
    }
    const FlightCheckOffer offer = flightCheckOffer();
    if (request.json->value("region").toString().toStdString() != offer.region) {
        return errorReply(422, "region_mismatch", "Unknown region.");
    }
    const std::int64_t issuedAt = now();
    const GrantDraft draft = grantDraft(*request.json, issuedAt);
    const std::string reservation = request.json->value("reservation_id").toString().toStdString();
    return jsonReply(200, QJsonObject{{"contract", "deep_inspection.v1"},
                                      {"reservation_id", QString::fromStdString(reservation)},
                                      {"scanner_origin", QString::fromStdString(offer.scannerOrigin)},
                                      {"grant", QString::fromStdString(signGrant(draft))},
                                      {"expires_at", QString::fromStdString(dateText(issuedAt + 120))}});
}

Reply SitePeer::reportAnswer(const Request& request) const {
    if (!headerIs(request.http, "Content-Type", "application/json") ||
        !headerIs(request.http, "Accept", "application/json")) {
        return errorReply(415, "unsupported_media_type", "Send and accept application/json.");
    }
    // Exactly the four members, each of its type; every diagnostic a text.
    if (!request.json || request.json->size() != 4 || !request.json->value("email").isString() ||
        !request.json->value("description").isString() || !request.json->value("diagnostics").isObject() ||
        !request.json->value("log_tail").isString()) {
        return errorReply(400, "invalid_request", "Send email, description, diagnostics and log_tail.");
    }
    const QJsonObject diagnostics = request.json->value("diagnostics").toObject();
    for (auto value = diagnostics.begin(); value != diagnostics.end(); ++value) {
        if (!value->isString()) return errorReply(400, "invalid_request", "Diagnostics are texts.");
    }
    const QString email = request.json->value("email").toString();
    if (email.count(QLatin1Char('@')) != 1 || email.startsWith(QLatin1Char('@')) || email.endsWith(QLatin1Char('@'))) {
        return errorReply(422, "invalid_email", "That address cannot receive a reply.");
    }
    return jsonReply(200, QJsonObject{{"ok", true}, {"id", "report-1"}});
}

}  // namespace gw::test
