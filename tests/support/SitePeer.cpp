#include "tests/support/SitePeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

namespace gw::test {

namespace {

std::optional<QJsonObject> jsonObject(const std::string& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

bool headerIs(const RecordedRequest& request, std::string_view name, std::string_view value) {
    const std::optional<std::string> found = request.header(name);
    return found && *found == value;
}

QJsonObject finding(const char* code, const QJsonValue& metadata) {
    return QJsonObject{{"code", code}, {"metadata", metadata}};
}

}  // namespace

SitePeer::SitePeer() {
    route("POST", cloudCheckPath, cloudCheckRoute, [this](const Request& request) { return cloudCheckAnswer(request); });
    route("POST", flightCheckAvailabilityPath, flightCheckAvailabilityRoute,
          [this](const Request& request) { return flightCheckAvailabilityAnswer(request); });
    route("POST", reconcilePath, reconcileRoute, [this](const Request& request) { return reconcileAnswer(request); });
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

void SitePeer::replaceAnswer(const std::string& route, Handler handler) {
    std::lock_guard lock(mutex_);
    if (handler) {
        replacements_[route] = std::move(handler);
    } else {
        replacements_.erase(route);
    }
}

std::vector<SitePeer::Request> SitePeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<SitePeer::Request> SitePeer::requests(std::string_view route) const {
    std::vector<Request> found;
    for (Request& request : requests()) {
        if (request.route == route) found.push_back(std::move(request));
    }
    return found;
}

Reply SitePeer::jsonReply(int status, const QJsonObject& object) {
    return Reply::json(status, QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
}

Reply SitePeer::errorReply(int status, const std::string& code, const std::string& message) {
    return jsonReply(status, QJsonObject{{"error", QString::fromStdString(code)},
                                         {"message", QString::fromStdString(message)}});
}

void SitePeer::route(const std::string& method, const std::string& path, const std::string& name, Handler handler) {
    server_.handle(method, path, [this, name, handler = std::move(handler)](const RecordedRequest& http) {
        Request request{name, http, jsonObject(http.body)};
        Handler replacement;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            const auto found = replacements_.find(name);
            if (found != replacements_.end()) replacement = found->second;
        }
        return replacement ? replacement(request) : handler(request);
    });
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

}  // namespace gw::test
