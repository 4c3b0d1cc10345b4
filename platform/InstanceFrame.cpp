#include "platform/InstanceFrame.h"

#include <limits>

namespace gw {

namespace {

void putU16(std::string& out, std::size_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void putU32(std::string& out, std::uint64_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void putText16(std::string& out, std::string_view text) {
    putU16(out, text.size());
    out.append(text);
}

// Reads fields from a byte range; once a read fails, every later read fails too, so checking the
// last field of a group checks them all.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    std::optional<std::uint32_t> u(std::size_t width) {
        if (failed_ || bytes_.size() - offset_ < width) return fail<std::uint32_t>();
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[offset_ + i])) << (8 * i);
        }
        offset_ += width;
        return value;
    }

    std::optional<std::string_view> text(std::size_t lengthWidth, std::size_t maxBytes) {
        auto length = u(lengthWidth);
        if (!length || *length > maxBytes || bytes_.size() - offset_ < *length) return fail<std::string_view>();
        std::string_view value = bytes_.substr(offset_, *length);
        offset_ += *length;
        return value;
    }

    bool atEnd() const { return !failed_ && offset_ == bytes_.size(); }

private:
    template <typename T>
    std::optional<T> fail() {
        failed_ = true;
        return std::nullopt;
    }

    bool failed_ = false;
    std::string_view bytes_;
    std::size_t offset_ = 0;
};

bool isAppID(std::string_view text) {
    return !text.empty() && text.size() <= InstanceFrame::maxAppIDBytes && SourceApplication::isDesktopID(text);
}

}  // namespace

bool InstanceFrame::isActivationToken(std::string_view text) {
    if (text.size() > maxTokenBytes) return false;
    for (char c : text) {
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

InstanceFrame InstanceFrame::notDelivered(std::string_view appID, std::uint32_t count) {
    InstanceFrame frame;
    frame.appID = std::string(appID);
    frame.kind = Kind::open;
    frame.leftOutCount = count;
    return frame;
}

InstanceFrame InstanceFrame::forLinks(std::string_view appID, const std::vector<std::string>& links,
                                      std::optional<SourceApplication> sender, std::string_view activationToken) {
    InstanceFrame frame;
    frame.appID = std::string(appID);
    frame.kind = links.empty() ? Kind::show : Kind::open;
    for (const std::string& link : links) {
        if (frame.urls.size() == maxURLs) {
            if (frame.leftOutCount < std::numeric_limits<std::uint32_t>::max()) ++frame.leftOutCount;
            continue;
        }
        frame.urls.push_back(link.size() <= maxURLBytes ? link : std::string());
    }
    if (sender && SourceApplication::isDisplayName(sender->name) &&
        (!sender->desktopID || SourceApplication::isDesktopID(*sender->desktopID))) {
        frame.sender = std::move(sender);
    }
    if (isActivationToken(activationToken)) frame.activationToken = std::string(activationToken);
    return frame;
}

std::string InstanceFrame::encode() const {
    if (!isAppID(appID) || urls.size() > maxURLs || !isActivationToken(activationToken)) return {};
    if (kind == Kind::show ? (!urls.empty() || leftOutCount != 0) : (urls.empty() && leftOutCount == 0)) return {};
    if (sender && (!SourceApplication::isDisplayName(sender->name) ||
                   (sender->desktopID && !SourceApplication::isDesktopID(*sender->desktopID)))) {
        return {};
    }
    std::string body;
    putText16(body, appID);
    putText16(body, sender ? std::string_view(sender->name) : std::string_view());
    putText16(body, sender && sender->desktopID ? std::string_view(*sender->desktopID) : std::string_view());
    putText16(body, activationToken);
    putU32(body, leftOutCount);
    putU16(body, urls.size());
    for (const std::string& url : urls) {
        if (url.size() > maxURLBytes) return {};
        putU32(body, url.size());
        body.append(url);
    }
    if (body.size() > maxFrameBytes - headerSize) return {};

    std::string out(magic);
    out.push_back(static_cast<char>(version));
    out.push_back(static_cast<char>(kind));
    putU16(out, 0);
    putU32(out, body.size());
    out.append(body);
    return out;
}

std::optional<std::size_t> InstanceFrame::frameSize(std::string_view header) {
    if (header.size() < headerSize || header.substr(0, 4) != magic) return std::nullopt;
    Reader reader(header.substr(4, headerSize - 4));
    auto headerVersion = reader.u(1);
    auto kindValue = reader.u(1);
    auto reserved = reader.u(2);
    auto bodyLength = reader.u(4);  // absent when any field before it failed
    if (!bodyLength || *headerVersion != version || (*kindValue != 1 && *kindValue != 2) || *reserved != 0) {
        return std::nullopt;
    }
    if (*bodyLength > maxFrameBytes - headerSize) return std::nullopt;
    return headerSize + *bodyLength;
}

std::optional<InstanceFrame> InstanceFrame::decode(std::string_view bytes) {
    auto size = frameSize(bytes);
    if (!size || *size != bytes.size()) return std::nullopt;

    InstanceFrame frame;
    frame.kind = static_cast<Kind>(static_cast<unsigned char>(bytes[5]));
    Reader reader(bytes.substr(headerSize));
    auto appID = reader.text(2, maxAppIDBytes);
    auto senderName = reader.text(2, SourceApplication::maxNameBytes);
    auto senderID = reader.text(2, SourceApplication::maxDesktopIDBytes);
    auto token = reader.text(2, maxTokenBytes);
    auto leftOut = reader.u(4);
    auto count = reader.u(2);  // absent when any field before it failed
    if (!count || !isAppID(*appID) || !isActivationToken(*token)) return std::nullopt;
    if (frame.kind == Kind::show ? (*count != 0 || *leftOut != 0)
                                 : ((*count == 0 && *leftOut == 0) || *count > maxURLs)) {
        return std::nullopt;
    }
    if (!senderName->empty()) {
        if (!SourceApplication::isDisplayName(*senderName)) return std::nullopt;
        frame.sender = SourceApplication{std::string(*senderName), std::nullopt};
        if (!senderID->empty()) {
            if (!SourceApplication::isDesktopID(*senderID)) return std::nullopt;
            frame.sender->desktopID = std::string(*senderID);
        }
    } else if (!senderID->empty()) {
        return std::nullopt;
    }
    frame.appID = std::string(*appID);
    frame.activationToken = std::string(*token);
    frame.leftOutCount = *leftOut;
    frame.urls.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto url = reader.text(4, maxURLBytes);
        if (!url) return std::nullopt;
        frame.urls.emplace_back(*url);
    }
    if (!reader.atEnd()) return std::nullopt;
    return frame;
}

}  // namespace gw
