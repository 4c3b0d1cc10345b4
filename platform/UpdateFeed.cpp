#include "platform/UpdateFeed.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "engine/WebURL.h"
#include "stores/ServerEndpoint.h"
#include "protocol/Base64.h"
#include "protocol/Ed25519.h"
#include "threatdata/ThreatData.h"

namespace gw {

namespace {

using Numbers = std::array<std::uint32_t, 4>;

std::optional<Numbers> versionNumbers(std::string_view text) {
    if (text.empty() || text.size() > UpdateFeed::maximumVersionBytes) return std::nullopt;
    Numbers numbers{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (count == numbers.size() || part.empty() || part.size() > 9) return std::nullopt;
        if (part.size() > 1 && part.front() == '0') return std::nullopt;
        std::uint32_t value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        numbers[count++] = value;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return numbers;
}

// True when some object of the JSON text repeats a key. Keys are compared after unescaping.
bool hasRepeatedKey(std::string_view text) {
    std::vector<std::set<std::string>> open;
    bool repeated = false;
    const auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            open.emplace_back();
        } else if (event == Event::object_end) {
            if (!open.empty()) open.pop_back();
        } else if (event == Event::key && !open.empty() && value.is_string()) {
            if (!open.back().insert(value.get<std::string>()).second) repeated = true;
        }
        return true;
    };
    const auto parsed = nlohmann::json::parse(text.begin(), text.end(), callback, false);
    return parsed.is_discarded() || repeated;
}

}  // namespace

bool UpdateFeed::isVersion(std::string_view text) { return versionNumbers(text).has_value(); }

std::optional<int> UpdateFeed::compareVersions(std::string_view a, std::string_view b) {
    const auto left = versionNumbers(a);
    const auto right = versionNumbers(b);
    if (!left || !right) return std::nullopt;
    for (std::size_t i = 0; i < left->size(); ++i) {
        if ((*left)[i] != (*right)[i]) return (*left)[i] < (*right)[i] ? -1 : 1;
    }
    return 0;
}

std::optional<std::string> UpdateFeed::publicKey(std::string_view base64) {
    auto key = Base64::decodeStrict(base64);
    if (!key || key->size() != Ed25519::publicKeyBytes || !Ed25519::isAcceptablePublicKey(*key)) return std::nullopt;
    return key;
}

std::optional<UpdateFeed> UpdateFeed::parse(std::string_view feed, std::string_view siteOrigin) {
    if (feed.empty() || feed.size() > maximumFeedBytes) return std::nullopt;
    if (hasRepeatedKey(feed)) return std::nullopt;
    const auto json = nlohmann::json::parse(feed.begin(), feed.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto version = json.find("version");
    const auto notes = json.find("release_notes");
    if (version == json.end() || notes == json.end() || !version->is_string() || !notes->is_string()) {
        return std::nullopt;
    }
    UpdateFeed result{version->get<std::string>(), notes->get<std::string>()};
    if (!isVersion(result.version)) return std::nullopt;
    if (result.releaseNotesURL.size() > maximumReleaseNotesBytes) return std::nullopt;
    const auto url = WebURL::parse(result.releaseNotesURL);
    if (!url || url->scheme != "https" || url->user || url->password) return std::nullopt;
    if (!ServerEndpoint::sameOrigin(url->url, siteOrigin)) return std::nullopt;
    result.releaseNotesURL = url->url;
    return result;
}

std::optional<UpdateFeed> UpdateFeed::verify(std::string_view feed, std::string_view signatureFile,
                                             std::string_view publicKeyBase64, std::string_view siteOrigin) {
    if (feed.empty() || feed.size() > maximumFeedBytes) return std::nullopt;
    if (signatureFile.size() > maximumSignatureFileBytes) return std::nullopt;
    const auto key = publicKey(publicKeyBase64);
    if (!key) return std::nullopt;
    const auto signature = ThreatData::decodeSignatureFile(signatureFile);
    if (!signature) return std::nullopt;
    if (!Ed25519::verify(*key, *signature, feed)) return std::nullopt;
    return parse(feed, siteOrigin);
}

}  // namespace gw
