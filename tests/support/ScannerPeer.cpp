#include "tests/support/ScannerPeer.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <openssl/evp.h>

#include <stdexcept>

namespace gw::test {

struct ScannerPeer::Key {
    EVP_PKEY* key = nullptr;
    ~Key() { EVP_PKEY_free(key); }
};

namespace {

std::optional<QJsonObject> jsonObject(const std::string& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

std::string compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

ScannerPeer::ScannerPeer() : key_(std::make_unique<Key>()) {
    key_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key_->key == nullptr) throw std::runtime_error("scanner peer: no Ed25519 key");
    reportPublicKey_.assign(32, '\0');
    std::size_t length = reportPublicKey_.size();
    if (EVP_PKEY_get_raw_public_key(key_->key, reinterpret_cast<unsigned char*>(reportPublicKey_.data()), &length) != 1 ||
        length != 32) {
        throw std::runtime_error("scanner peer: no public key");
    }
    route("POST", "/v1/jobs", jobsRoute);
}

ScannerPeer::~ScannerPeer() { server_.stop(); }

std::shared_ptr<NetworkSession> ScannerPeer::clientSession(std::chrono::milliseconds requestTimeout,
                                                           std::chrono::milliseconds resourceTimeout) const {
    return std::make_shared<NetworkSession>(requestTimeout, resourceTimeout, SecureNetwork::noRedirectDelegate(),
                                            caPEM());
}

void ScannerPeer::registerJob(const std::string& jobID, const std::vector<std::string>& artifactIDs) {
    const std::string job = "/v1/jobs/" + jobID;
    route("GET", job, statusRoute);
    route("POST", job + "/cancel", cancelRoute);
    route("GET", job + "/result", resultRoute);
    for (const std::string& artifact : artifactIDs) route("GET", job + "/artifacts/" + artifact, artifactRoute);
    route("POST", job + "/acknowledge", acknowledgeRoute);
    route("DELETE", job, deleteRoute);
}

void ScannerPeer::route(const std::string& method, const std::string& path, const std::string& name) {
    server_.handle(method, path, [this, name](const RecordedRequest& http) {
        Request request{name, http, jsonObject(http.body)};
        Handler replacement;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            const auto found = replacements_.find(name);
            if (found != replacements_.end()) replacement = found->second;
        }
        // The scanner's own answers are not part of this peer yet: a job it does not know.
        return replacement ? replacement(request) : errorReply(404, "not_found");
    });
}

void ScannerPeer::replaceAnswer(const std::string& route, Handler handler) {
    std::lock_guard lock(mutex_);
    if (handler) {
        replacements_[route] = std::move(handler);
    } else {
        replacements_.erase(route);
    }
}

std::vector<ScannerPeer::Request> ScannerPeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<ScannerPeer::Request> ScannerPeer::requests(std::string_view route) const {
    std::vector<Request> found;
    for (Request& request : requests()) {
        if (request.route == route) found.push_back(std::move(request));
    }
    return found;
}

Reply ScannerPeer::errorReply(int status, const std::string& code, const std::optional<std::string>& receipt,
                              const std::string& message) {
    QJsonObject error{{"code", QString::fromStdString(code)}, {"message", QString::fromStdString(message)}};
    if (receipt) error.insert("reconciliation_receipt", QString::fromStdString(*receipt));
    return Reply::json(status, compact(QJsonObject{{"contract", "deep_inspection.v1"}, {"error", error}}));
}

std::string ScannerPeer::base64URL(std::string_view bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

std::string ScannerPeer::makeReceipt(const std::string& reservationID, const std::string& disposition) const {
    const std::string header = base64URL(compact(QJsonObject{{"alg", "EdDSA"}, {"typ", "reconciliation"}}));
    const std::string claims = base64URL(compact(QJsonObject{{"reservation_id", QString::fromStdString(reservationID)},
                                                             {"disposition", QString::fromStdString(disposition)}}));
    const std::string signingInput = header + "." + claims;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_->key) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) != 1) {
        throw std::runtime_error("scanner peer: cannot sign a receipt");
    }
    return signingInput + "." + base64URL(signature);
}

}  // namespace gw::test
