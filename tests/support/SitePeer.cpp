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

Reply jsonReply(int status, const QJsonObject& object) {
    return Reply::json(status, QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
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
    route("POST", reportPath, reportRoute, [this](const Request& request) { return reportAnswer(request); });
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
