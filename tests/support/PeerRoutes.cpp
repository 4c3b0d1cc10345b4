/*
 * Wraps each handler given to the server so that a request is parsed, recorded and then answered
 * by the route's replacement or its own handler, with one mutex guarding the record and the
 * replacements.
 */
#include "tests/support/PeerRoutes.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace gw::test {

void PeerRoutes::add(const std::string& method, const std::string& path, const std::string& name, Handler own) {
    // The handler holds a plain pointer to this object, so the object must outlive the server's
    // last request.
    server_.handle(method, path, [this, name, own = std::move(own)](const RecordedRequest& http) {
        PeerRequest request{name, http, peerJSONObject(http.body)};
        Handler replacement;
        {
            // The lock ends before the handler runs, so a handler may itself call requests() or
            // replaceAnswer(); the copy in replacement stays valid if the map changes meanwhile.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            const auto found = replacements_.find(name);
            if (found != replacements_.end()) replacement = found->second;
        }
        return replacement ? replacement(request) : own(request);
    });
}

void PeerRoutes::replaceAnswer(const std::string& name, Handler handler) {
    std::lock_guard lock(mutex_);
    if (handler) {
        replacements_[name] = std::move(handler);
    } else {
        replacements_.erase(name);
    }
}

std::vector<PeerRequest> PeerRoutes::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<PeerRequest> PeerRoutes::requests(std::string_view name) const {
    std::vector<PeerRequest> found;
    // requests() returns a copy, so moving entries out of it leaves the record whole.
    for (PeerRequest& request : requests()) {
        if (request.route == name) found.push_back(std::move(request));
    }
    return found;
}

std::optional<QJsonObject> peerJSONObject(const std::string& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

std::string peerCompactJSON(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace gw::test
