// Parsing of web links. The text is checked in single passes (bounds, characters, escapes),
// the characters RFC 3986 forbids after the authority and the non-ASCII bytes inside it are
// percent-encoded, and uriparser splits the authority of the result unless it is a plain name.
// Every text is handled with explicit lengths: a decoded %00 never cuts a field.
#include "engine/WebURL.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <cstdint>

#include "engine/DissectedURL.h"

namespace gw {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isASCIILetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `lowerLetters` holds lower-case ASCII letters only: a byte equals one of them in either case
// exactly when setting its 0x20 bit gives the letter.
bool equalsIgnoringASCIICase(std::string_view text, std::string_view lowerLetters) {
    if (text.size() != lowerLetters.size()) return false;
    unsigned difference = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        difference |= static_cast<unsigned char>(text[i] | 0x20) ^ static_cast<unsigned char>(lowerLetters[i]);
    }
    return difference == 0;
}

// What the first pass needs to know of each byte: whether it needs a closer look (a "%", a
// refused byte, the start of a non-ASCII character), and whether the layout would encode it
// (which "[" and "]" only need after the authority, but taking the slower layout for them is
// harmless).
enum ByteClass : std::uint8_t { plainByte = 0, percentByte = 1, refusedByte = 2, nonASCIIByte = 3 };
constexpr std::uint8_t classMask = 3;
constexpr std::uint8_t encodedMark = 4;
constexpr std::array<std::uint8_t, 256> byteClasses = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t b = 0; b < 256; ++b) {
        if (b >= 0x80) table[b] = nonASCIIByte | encodedMark;
        else if (b < 0x20 || b == 0x7F || b == '\\') table[b] = refusedByte;  // controls, DEL, "\"
        else if (b == '%') table[b] = percentByte;
        else table[b] = plainByte;
    }
    for (const char c : {' ', '"', '<', '>', '[', ']', '{', '}', '|', '^', '`'})
        table[static_cast<unsigned char>(c)] |= encodedMark;
    return table;
}();

// One pass over the text: it must be well-formed UTF-8, hold no control or format character and
// no backslash anywhere, neither begin nor end with white space or a line break, and every "%"
// must be followed by two hexadecimal digits. Browsers read "\" as "/": a link holding one would
// be checked for another host than the one the browser visits, so it is refused wherever it
// appears.
// `encodes` tells whether the layout will have anything to encode, `firstPercent` where the first
// "%" is (npos when there is none).
bool passesFirstScan(std::string_view text, bool& encodes, std::size_t& firstPercent) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    if (bytes[0] == ' ' || bytes[length - 1] == ' ') return false;
    std::uint8_t seen = 0;
    std::int32_t i = 0;
    while (i < length) {
        // The bulk of every link: bytes that need no closer look and that the layout keeps,
        // passed over eight at a time while they last.
        while (i + 8 <= length &&
               (byteClasses[bytes[i]] | byteClasses[bytes[i + 1]] | byteClasses[bytes[i + 2]] |
                byteClasses[bytes[i + 3]] | byteClasses[bytes[i + 4]] | byteClasses[bytes[i + 5]] |
                byteClasses[bytes[i + 6]] | byteClasses[bytes[i + 7]]) == 0) {
            i += 8;
        }
        while (i < length && byteClasses[bytes[i]] == 0) ++i;
        if (i == length) break;
        const std::uint8_t byteClass = byteClasses[bytes[i]];
        seen |= byteClass;
        switch (static_cast<ByteClass>(byteClass & classMask)) {
        case plainByte:
            ++i;
            continue;
        case percentByte:
            firstPercent = std::min(firstPercent, static_cast<std::size_t>(i));
            if (i + 2 >= length || !isHexDigit(static_cast<char>(bytes[i + 1])) ||
                !isHexDigit(static_cast<char>(bytes[i + 2]))) {
                return false;
            }
            i += 3;
            continue;
        case refusedByte:
            return false;
        case nonASCIIByte:
            break;
        }
        const bool first = i == 0;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
        const bool atEdge = first || i == length;
        const auto type = static_cast<UCharCategory>(u_charType(c));
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return false;
        if (atEdge && (type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR)) {
            return false;
        }
    }
    encodes = (seen & encodedMark) != 0;
    return true;
}

bool isValidUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// How the layout treats each byte after the authority: copied, percent-encoded (the characters
// RFC 3986 allows nowhere in a path, query or fragment, and the bytes of non-ASCII characters;
// controls never get this far and the backslash refuses the link), or a part mark.
enum PartByte : std::uint8_t { keptByte, encodedByte, questionMark, hashMark };
constexpr std::array<PartByte, 256> partBytes = [] {
    std::array<PartByte, 256> table{};
    for (std::size_t b = 0x80; b < 256; ++b) table[b] = encodedByte;
    for (const char c : {' ', '"', '<', '>', '[', ']', '{', '}', '|', '^', '`'})
        table[static_cast<unsigned char>(c)] = encodedByte;
    table['?'] = questionMark;
    table['#'] = hashMark;
    return table;
}();

// The link text made acceptable to an RFC 3986 parser, and where its parts begin. The scheme
// stays as written. In the authority only the bytes of non-ASCII characters are encoded, so a host
// or user name in Unicode letters reaches the parser as escaped octets (which RFC 3986 allows
// there) and comes back decoded; every ASCII character of the authority stays as written, so one
// the parser does not allow there (a space, "<") still refuses the link. The path, query and
// fragment get every character RFC 3986 forbids encoded.
struct Layout {
    std::string_view input;
    std::size_t authorityStart = 0;  // just after the "//"; the scheme and "//" are never encoded
    std::string encodedText;  // filled only when something had to be encoded
    bool encoded = false;
    // The laid-out text: the input itself, or its encoded copy.
    std::string_view text() const { return encoded ? std::string_view(encodedText) : input; }
    std::size_t pathStart = 0;
    std::size_t queryMark = npos;     // offset of the "?"
    std::size_t fragmentMark = npos;  // offset of the "#"
};

// The characters that end the authority: "/", "?" and "#".
constexpr std::array<bool, 256> endsAuthority = [] {
    std::array<bool, 256> table{};
    for (const char c : {'/', '?', '#'}) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// Whether a host holds ":", "[" or "]", the marks of an IPv6 literal.
bool hasAddressMarks(std::string_view host) {
    for (const char c : host) {
        if (c == ':' || c == '[' || c == ']') return true;
    }
    return false;
}

// `encodes`: whether the text holds a byte the layout may have to encode.
std::optional<Layout> layOut(std::string_view text, bool encodes) {
    const std::size_t colon = text.find(':');
    if (colon == npos || colon == 0 || !isASCIILetter(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!isASCIILetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    // Only "scheme://authority" links can carry a host.
    if (text.substr(colon + 1, 2) != "//") return std::nullopt;
    Layout layout;
    layout.authorityStart = colon + 3;
    if (!encodes) {
        // Nothing to encode: the text stays as it is unless a second "#" must be escaped.
        std::size_t authorityStop = colon + 3;
        while (authorityStop < text.size() && !endsAuthority[static_cast<unsigned char>(text[authorityStop])]) {
            ++authorityStop;
        }
        const std::size_t hash = text.find('#', authorityStop);
        if (hash == npos || text.find('#', hash + 1) == npos) {
            layout.pathStart = authorityStop;
            layout.fragmentMark = hash;
            const std::size_t question = text.find('?', authorityStop);
            if (question < hash) layout.queryMark = question;
            layout.input = text;
            return layout;
        }
    }
    layout.encodedText.reserve(text.size() + 16);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::size_t copied = 0;  // text before this offset is in layout.encodedText
    const auto encodeByte = [&](std::size_t i) {
        layout.encodedText.append(text.substr(copied, i - copied));
        copied = i + 1;
        const auto byte = static_cast<unsigned char>(text[i]);
        layout.encodedText.push_back('%');
        layout.encodedText.push_back(hex[byte >> 4]);
        layout.encodedText.push_back(hex[byte & 0x0F]);
    };
    std::size_t authorityStop = colon + 3;
    for (; authorityStop < text.size(); ++authorityStop) {
        const char c = text[authorityStop];
        if (c == '/' || c == '?' || c == '#') break;
        if (static_cast<unsigned char>(c) >= 0x80) encodeByte(authorityStop);
    }
    layout.encodedText.append(text.substr(copied, authorityStop - copied));
    copied = authorityStop;
    layout.pathStart = layout.encodedText.size();
    for (std::size_t i = authorityStop; i < text.size(); ++i) {
        const PartByte kind = partBytes[static_cast<unsigned char>(text[i])];
        if (kind == keptByte) continue;
        if (kind == encodedByte) {
            encodeByte(i);
            continue;
        }
        const char c = text[i];
        layout.encodedText.append(text.substr(copied, i - copied));
        copied = i + 1;
        if (c == '?') {
            if (layout.queryMark == npos && layout.fragmentMark == npos) layout.queryMark = layout.encodedText.size();
            layout.encodedText.push_back(c);
        } else if (layout.fragmentMark != npos) {
            layout.encodedText.append("%23");  // a second "#" belongs to the fragment
        } else {
            layout.fragmentMark = layout.encodedText.size();
            layout.encodedText.push_back(c);
        }
    }
    layout.encodedText.append(text.substr(copied));
    layout.encoded = true;
    return layout;
}

// The memory uriparser asks for while splitting one link (a node per path segment, the address
// bytes of an IP host), taken from a buffer on the stack; what does not fit comes from the heap.
// Blocks in the buffer are released with the buffer.
class ParseArena {
public:
    ParseArena() {
        manager_.malloc = [](UriMemoryManager* m, size_t size) { return self(m).allocate(size); };
        manager_.calloc = [](UriMemoryManager* m, size_t count, size_t size) -> void* {
            if (size != 0 && count > std::numeric_limits<size_t>::max() / size) return nullptr;
            void* block = self(m).allocate(count * size);
            if (block != nullptr) std::memset(block, 0, count * size);
            return block;
        };
        manager_.realloc = [](UriMemoryManager* m, void* block, size_t size) { return self(m).reallocate(block, size); };
        manager_.reallocarray = [](UriMemoryManager* m, void* block, size_t count, size_t size) -> void* {
            if (size != 0 && count > std::numeric_limits<size_t>::max() / size) return nullptr;
            return self(m).reallocate(block, count * size);
        };
        manager_.free = [](UriMemoryManager* m, void* block) { self(m).release(block); };
        manager_.userData = this;
    }
    ParseArena(const ParseArena&) = delete;
    ParseArena& operator=(const ParseArena&) = delete;

    UriMemoryManager* manager() { return &manager_; }

private:
    static constexpr size_t alignment = alignof(std::max_align_t);
    // Each block in the buffer is preceded by its size, so that a reallocation can copy it.
    static constexpr size_t header = alignment;

    static ParseArena& self(UriMemoryManager* m) { return *static_cast<ParseArena*>(m->userData); }

    bool owns(const void* block) const {
        const auto* byte = static_cast<const unsigned char*>(block);
        return byte >= buffer_ && byte < buffer_ + sizeof(buffer_);
    }

    void* allocate(size_t size) {
        const size_t rounded = (size + alignment - 1) / alignment * alignment;
        if (rounded >= size && rounded <= sizeof(buffer_) - header && used_ <= sizeof(buffer_) - header - rounded) {
            unsigned char* start = buffer_ + used_;
            std::memcpy(start, &size, sizeof(size));
            used_ += header + rounded;
            return start + header;
        }
        return std::malloc(size);
    }

    void* reallocate(void* block, size_t size) {
        if (block == nullptr) return allocate(size);
        if (!owns(block)) return std::realloc(block, size);
        size_t old = 0;
        std::memcpy(&old, static_cast<unsigned char*>(block) - header, sizeof(old));
        void* moved = allocate(size);
        if (moved != nullptr) std::memcpy(moved, block, std::min(old, size));
        return moved;
    }

    void release(void* block) {
        if (block != nullptr && !owns(block)) std::free(block);
    }

    UriMemoryManager manager_{};
    alignas(alignment) unsigned char buffer_[2048];
    size_t used_ = 0;
};

// Owns the members uriparser allocates for one parsed text.
class ParsedURI {
public:
    explicit ParsedURI(std::string_view text) {
        ok_ = uriParseSingleUriExMmA(&uri_, text.data(), text.data() + text.size(), nullptr, arena_.manager()) ==
              URI_SUCCESS;
    }
    ~ParsedURI() {
        if (ok_) uriFreeUriMembersMmA(&uri_, arena_.manager());  // uriparser frees them itself on failure
    }
    ParsedURI(const ParsedURI&) = delete;
    ParsedURI& operator=(const ParsedURI&) = delete;

    bool ok() const { return ok_; }
    const UriUriA& uri() const { return uri_; }

private:
    ParseArena arena_;
    UriUriA uri_;  // uriparser clears it before parsing
    bool ok_ = false;
};

bool present(const UriTextRangeA& range) { return range.first != nullptr; }

std::string_view view(const UriTextRangeA& range) {
    if (range.first == nullptr || range.afterLast <= range.first) return {};
    return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

// What a link takes from its authority, as written in the laid-out text: the host (between the
// brackets of an IPv6 literal, escapes still in), and the user information and the port when
// they are there.
struct Authority {
    std::string_view host;
    bool ipv6Literal = false;
    std::optional<std::string_view> userInfo;
    std::optional<std::string_view> port;
};

// Letters, digits, "-", ".", "_" and "~": what RFC 3986 leaves unreserved.
constexpr std::array<bool, 256> unreservedBytes = [] {
    std::array<bool, 256> table{};
    for (char c = 'a'; c <= 'z'; ++c) table[static_cast<unsigned char>(c)] = true;
    for (char c = 'A'; c <= 'Z'; ++c) table[static_cast<unsigned char>(c)] = true;
    for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = true;
    for (const char c : {'-', '.', '_', '~'}) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool isUnreserved(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return unreservedBytes[static_cast<unsigned char>(c)]; });
}

// The authority of a laid-out link, written into the default-made `authority`; false when
// uriparser refuses the text, finds its parts elsewhere than the layout put them, or finds no host
// or an IPvFuture literal.
// Nearly every link's authority is a plain name: unreserved characters alone. Such an authority
// is a registered name as it stands, without user information or port, and the layout has left
// nothing after it that RFC 3986 forbids there, so uriparser would accept the text with exactly
// that host; it is read here without asking uriparser. Every other authority is split by uriparser
// (all of them with `throughURIParser`).
bool authorityOf(const Layout& layout, bool throughURIParser, Authority& authority) {
    const std::string_view text = layout.text();
    const std::string_view written = text.substr(layout.authorityStart, layout.pathStart - layout.authorityStart);
    if (!throughURIParser && !written.empty() && isUnreserved(written)) {
        authority.host = written;
        return true;
    }

    const ParsedURI parsed(text);
    if (!parsed.ok()) return false;
    const UriUriA& uri = parsed.uri();
    if (!present(uri.scheme) || present(uri.query) != (layout.queryMark != npos) ||
        present(uri.fragment) != (layout.fragmentMark != npos)) {
        return false;
    }
    if (!present(uri.hostText) || present(uri.hostData.ipFuture)) return false;
    // The ranges point into the laid-out text, not into what uriparser allocated.
    authority.host = view(uri.hostText);
    authority.ipv6Literal = uri.hostData.ip6 != nullptr;
    if (present(uri.userInfo)) authority.userInfo = view(uri.userInfo);
    if (present(uri.portText)) authority.port = view(uri.portText);
    return true;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;  // the first scan let only hexadecimal digits follow a "%"
}

// Puts the percent-decoded text of one component into `out`; false when the decoded bytes are
// not UTF-8. The laid-out text is ASCII (the layout escaped every other byte) and the first scan
// made sure that every "%" begins an escape, so decoding is one pass, never longer than the raw
// text: a short component (nearly every one) is decoded on the stack and stored at its final
// size, a long one in the field itself. Only a decoded byte above 0x7F calls for the UTF-8 test.
// Lengths are explicit throughout, so a decoded %00 stays inside the field.
bool decodeInto(std::string_view raw, std::string& out, bool mayHoldEscapes) {
    const std::size_t percent = mayHoldEscapes ? raw.find('%') : npos;
    if (percent == npos) {
        out.assign(raw);
        return true;
    }
    std::array<char, 256> onStack;
    const bool fitsOnStack = raw.size() <= onStack.size();
    if (!fitsOnStack) out.resize(raw.size());
    char* const begin = fitsOnStack ? onStack.data() : out.data();
    std::memcpy(begin, raw.data(), percent);
    char* written = begin + percent;
    bool nonASCII = false;
    for (std::size_t i = percent; i < raw.size();) {
        if (raw[i] == '%' && i + 2 < raw.size()) {
            const auto byte =
                static_cast<unsigned char>(hexDigitValue(raw[i + 1]) * 16 + hexDigitValue(raw[i + 2]));
            nonASCII = nonASCII || byte >= 0x80;
            *written++ = static_cast<char>(byte);
            i += 3;
        } else {
            *written++ = raw[i++];
        }
    }
    const std::string_view decoded(begin, static_cast<std::size_t>(written - begin));
    if (fitsOnStack) out.assign(decoded);
    else out.resize(decoded.size());
    return !nonASCII || isValidUTF8(decoded);
}

// A decoded component as a field: text that does not decode to UTF-8 keeps its escapes.
void setComponent(std::string& field, std::string_view raw, bool mayHoldEscapes) {
    if (!decodeInto(raw, field, mayHoldEscapes)) field.assign(raw);
}

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lowerCased(std::string_view text) {
    std::string out;
    if (isASCII(text)) {
        out.resize(text.size());
        std::transform(text.begin(), text.end(), out.begin(), asciiLower);
        return out;
    }
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

std::string_view trimmedDots(std::string_view text) {
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

// "[" text "]", put together in one piece (which also keeps GCC 12's -Wrestrict from misreading
// a chain of string additions).
std::string bracketed(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('[');
    out.append(text);
    out.push_back(']');
    return out;
}

// Port absent or empty: fine. Otherwise 1-65535 (uriparser guarantees digits only).
bool hasAcceptablePort(std::string_view port) {
    while (!port.empty() && port.front() == '0' && port.size() > 1) port.remove_prefix(1);
    if (port.empty()) return true;
    if (port.size() > 5) return false;
    unsigned value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

namespace {

// How parsedLink reads a text. With hostOnly, the fields after the host (user information, path,
// query, fragment, the texts) stay empty; whether the text is accepted does not depend on them (a
// component that does not decode keeps its escapes). With throughURIParser, uriparser splits every
// authority, plain names too.
struct Reading {
    bool hostOnly = false;
    bool throughURIParser = false;
};

// The one parse behind WebURL::parse and WebURL::parseHost, filling in a default-made link;
// false when the text is refused (the link is then left part-filled).
bool parsedLink(std::string_view text, Reading reading, WebURL& link) {
    if (text.empty() || text.size() > WebURL::maxBytes) return false;
    bool encodes = false;
    std::size_t firstPercent = npos;
    if (!passesFirstScan(text, encodes, firstPercent)) return false;

    auto layout = layOut(text, encodes);
    if (!layout) return false;
    // The serialised URL is the text uriparser accepts whole (its recomposition would reproduce
    // it, except that it spells IPv6 literals out in full). Encoding may have made it outgrow
    // the bound, so the bound is tested again before the split.
    if (layout->text().size() > WebURL::maxBytes) return false;
    Authority authority;
    if (!authorityOf(*layout, reading.throughURIParser, authority)) return false;
    // A component that ends before the first "%" of the text holds no escape. Only a text the
    // layout left as it was has its "%" where the first scan saw them; in an encoded one every
    // component is searched. Every component read here points into the laid-out text.
    const std::string_view laidOut = layout->text();
    std::size_t noEscapeBefore = 0;
    if (!layout->encoded) noEscapeBefore = firstPercent == npos ? laidOut.size() : firstPercent;
    const auto mayHoldEscapes = [&](std::string_view raw) {
        return !raw.empty() && static_cast<std::size_t>(raw.data() - laidOut.data()) + raw.size() > noEscapeBefore;
    };

    const std::string_view scheme = layout->text().substr(0, layout->authorityStart - 3);
    const bool http = equalsIgnoringASCIICase(scheme, "http");
    if (!http && !equalsIgnoringASCIICase(scheme, "https")) return false;

    const bool ipv6Literal = authority.ipv6Literal;
    // The host as written, or its decoded copy when it holds escapes or is a bracketed literal.
    std::string_view hostComponent = authority.host;
    std::string decodedHost;
    if (ipv6Literal) {
        decodedHost = bracketed(hostComponent);
        hostComponent = decodedHost;
    } else if (mayHoldEscapes(hostComponent)) {
        if (!decodeInto(hostComponent, decodedHost, true)) return false;
        hostComponent = decodedHost;
    }
    if (hostComponent.empty()) return false;
    const bool asciiHost = isASCII(hostComponent);
    // Only a bracketed literal is an IPv6 address; a name must not decode into one, nor become
    // one when its Unicode letters are converted.
    if (!ipv6Literal && !asciiHost && hasAddressMarks(hostComponent)) return false;
    auto canonical = DissectedURL::canonicalASCIIHost(hostComponent);
    if (!canonical || canonical->empty()) return false;
    if (ipv6Literal) {
        if (canonical->front() != '[') canonical = bracketed(*canonical);
    } else if (asciiHost ? canonical->front() == '[' : hasAddressMarks(*canonical)) {
        // An ASCII name comes out bracketed exactly when it held ":", "[" or "]" and read as an
        // IPv6 address; with those marks and any other reading it has no canonical form.
        return false;
    }
    if (authority.port && !hasAcceptablePort(*authority.port)) return false;

    // Accepted: what follows only fills in the fields.
    link.scheme.assign(http ? std::string_view("http") : std::string_view("https"));
    link.host = std::move(*canonical);
    // An ASCII host whose canonical form only lost its outer dots and letter case displays as
    // that form; any other is lower-cased here.
    if (asciiHost && !ipv6Literal && link.host.size() == trimmedDots(hostComponent).size()) {
        link.displayHost = link.host;
    } else {
        link.displayHost = lowerCased(hostComponent);
        const std::string_view display = trimmedDots(link.displayHost);
        if (display.size() != link.displayHost.size()) link.displayHost = std::string(display);
    }
    if (reading.hostOnly) return true;

    if (authority.userInfo) {
        const std::string_view userInfo = *authority.userInfo;
        const std::size_t colon = userInfo.find(':');
        const bool escapes = mayHoldEscapes(userInfo);
        setComponent(link.user.emplace(), userInfo.substr(0, colon), escapes);
        if (colon != npos) setComponent(link.password.emplace(), userInfo.substr(colon + 1), escapes);
    }

    const std::string_view encoded = layout->text();
    const std::size_t pathEnd = std::min({layout->queryMark, layout->fragmentMark, encoded.size()});
    const std::string_view path = encoded.substr(layout->pathStart, pathEnd - layout->pathStart);
    setComponent(link.path, path, mayHoldEscapes(path));
    if (layout->queryMark != npos) {
        const std::size_t queryEnd = std::min(layout->fragmentMark, encoded.size());
        const std::string_view query = encoded.substr(layout->queryMark + 1, queryEnd - layout->queryMark - 1);
        setComponent(link.query.emplace(), query, mayHoldEscapes(query));
    }
    if (layout->fragmentMark != npos) {
        const std::string_view fragment = encoded.substr(layout->fragmentMark + 1);
        setComponent(link.fragment.emplace(), fragment, mayHoldEscapes(fragment));
    }

    link.original.assign(text);
    if (layout->encoded) link.url = std::move(layout->encodedText);
    else link.url.assign(text);
    return true;
}

}  // namespace

std::optional<WebURL> WebURL::parse(std::string_view text) {
    // Made in place and returned as it is, so that accepting a link moves nothing.
    std::optional<WebURL> result(std::in_place);
    if (!parsedLink(text, Reading{}, *result)) result.reset();
    return result;
}

std::optional<WebURL::Host> WebURL::parseHost(std::string_view text) {
    WebURL link;
    if (!parsedLink(text, Reading{.hostOnly = true}, link)) return std::nullopt;
    return Host{std::move(link.host), std::move(link.displayHost)};
}

std::optional<WebURL> WebURL::parseThroughURIParser(std::string_view text) {
    std::optional<WebURL> result(std::in_place);
    if (!parsedLink(text, Reading{.throughURIParser = true}, *result)) result.reset();
    return result;
}

}  // namespace gw
