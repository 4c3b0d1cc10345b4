// The threat lists and their parser.
//
// List files are UTF-8 text split at line feeds; a carriage return directly before a line feed
// joins the two sides into one line (it is one character of the text). Most lines are plain
// ASCII and go through a path that neither copies nor calls ICU; other lines are decoded, trimmed
// and lower-cased scalar by scalar. Host names are stored in HostSet, one contiguous buffer laid
// out by hash with a small directory, so a large list costs little more than its bytes.
#include "engine/ThreatLists.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_set>
#include <utility>

#include "engine/Checks.h"
#include "engine/ConfusableSkeleton.h"
#include "engine/DissectedURL.h"
#include "engine/PlainHostName.h"

namespace gw {

// ---------------------------------------------------------------------------------------------
// HostSet

namespace {
constexpr std::size_t longNameMarker = 0xFF;
constexpr std::size_t maxBufferBytes = std::numeric_limits<std::uint32_t>::max() - 8;

std::size_t initialCapacity(std::size_t expectedCount) {
    return std::max<std::size_t>(16, expectedCount + expectedCount / 4 + 1);
}
}  // namespace

HostSet::HostSet() = default;

HostSet::HostSet(const std::vector<std::string>& hosts) {
    std::size_t bytes = 0;
    for (const auto& host : hosts) bytes += host.size() + 1;
    Builder builder(hosts.size(), bytes);
    for (const auto& host : hosts) builder.insert(host);
    *this = std::move(builder).finish();
}

std::string_view HostSet::nameAt(const std::string& names, std::size_t offset, std::size_t* next) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(names.data());
    std::size_t length = bytes[offset];
    std::size_t start = offset + 1;
    if (length == longNameMarker) {
        length = static_cast<std::size_t>(bytes[offset + 1]) | static_cast<std::size_t>(bytes[offset + 2]) << 8 |
                 static_cast<std::size_t>(bytes[offset + 3]) << 16 | static_cast<std::size_t>(bytes[offset + 4]) << 24;
        start = offset + 5;
    }
    if (next) *next = start + length;
    return std::string_view(names.data() + start, length);
}

// Eight bytes at a time, each word mixed in by a multiplication, and a final mix so that both the
// tag (the low bits) and the slot or bucket (the high bits) depend on every byte.
std::uint64_t HostSet::hashOf(std::string_view host) {
    std::uint64_t hash = host.size() * 0x9E3779B97F4A7C15ULL;
    std::size_t i = 0;
    for (; i + 8 <= host.size(); i += 8) {
        hash = (hash ^ engine::plainhost::load(host.data() + i, 8)) * 0xBF58476D1CE4E5B9ULL;
        hash ^= hash >> 29;
    }
    if (const std::size_t rest = host.size() - i; rest > 0) {
        hash = (hash ^ engine::plainhost::loadTail(host, rest)) * 0x94D049BB133111EBULL;
    }
    hash ^= hash >> 32;
    hash *= 0xD6E8FEB86659FD93ULL;
    return hash ^ (hash >> 32);
}

std::size_t HostSet::slotFor(std::uint64_t hash, std::size_t capacity) {
    return static_cast<std::size_t>(((hash >> 32) * static_cast<std::uint64_t>(capacity)) >> 32);
}

std::uint8_t HostSet::tagFor(std::uint64_t hash) {
    const auto tag = static_cast<std::uint8_t>(hash & 0xFF);
    return tag == 0 ? 1 : tag;
}

// About four names to a bucket: a lookup reads one directory entry and, unless the filter tells
// the name is absent, some eighty bytes of adjacent records; the directory costs two bytes a name.
// With two of 32 bits set by each of four names, about one absent name in twenty passes the filter.
std::size_t HostSet::bucketCount(std::size_t count) { return count / 4 + 1; }

std::size_t HostSet::bucketFor(std::uint32_t highHash, std::size_t buckets) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(highHash) * buckets) >> 32);
}

std::uint32_t HostSet::filterBits(std::uint64_t hash) {
    return (std::uint32_t{1} << (hash & 31)) | (std::uint32_t{1} << ((hash >> 5) & 31));
}

bool HostSet::contains(std::string_view host) const {
    if (directory_.empty()) return false;
    const std::uint64_t hash = hashOf(host);
    const std::size_t bucket = bucketFor(static_cast<std::uint32_t>(hash >> 32), directory_.size() / 2);
    const std::uint32_t* entry = directory_.data() + 2 * bucket;
    const std::uint32_t wanted = filterBits(hash);
    if ((entry[1] & wanted) != wanted) return false;
    const std::size_t end = entry[2];
    for (std::size_t offset = entry[0]; offset < end;) {
        if (nameAt(names_, offset, &offset) == host) return true;
    }
    return false;
}

std::size_t HostSet::memoryBytes() const {
    return names_.capacity() + directory_.capacity() * sizeof(std::uint32_t);
}

std::string_view HostSet::Iterator::operator*() const {
    return HostSet::nameAt(*names_, offset_, nullptr);
}

HostSet::Iterator& HostSet::Iterator::operator++() {
    std::size_t next = offset_;
    HostSet::nameAt(*names_, offset_, &next);
    offset_ = next;
    return *this;
}

HostSet::Builder::Builder(std::size_t expectedCount, std::size_t expectedBytes)
    : slots_(initialCapacity(expectedCount), 0), tags_(slots_.size(), 0) {
    names_.reserve(std::min(expectedBytes + expectedCount, maxBufferBytes));
}

void HostSet::Builder::grow() {
    const std::size_t capacity = tags_.size() * 2;
    std::vector<std::uint32_t> slots(capacity, 0);
    std::vector<std::uint8_t> tags(capacity, 0);
    for (std::size_t old = 0; old < tags_.size(); ++old) {
        if (tags_[old] == 0) continue;
        const std::uint64_t hash = hashOf(nameAt(names_, slots_[old], nullptr));
        std::size_t index = slotFor(hash, capacity);
        while (tags[index] != 0) {
            if (++index == capacity) index = 0;
        }
        tags[index] = tags_[old];
        slots[index] = slots_[old];
    }
    slots_ = std::move(slots);
    tags_ = std::move(tags);
}

bool HostSet::Builder::insert(std::string_view host) { return insert(host, hashOf(host)); }

void HostSet::Builder::prefetch(std::uint64_t hash) const {
    const std::size_t index = slotFor(hash, tags_.size());
    __builtin_prefetch(tags_.data() + index);
    __builtin_prefetch(slots_.data() + index);
}

bool HostSet::Builder::insert(std::string_view host, std::uint64_t hash) {
    const std::size_t recordBytes = host.size() + (host.size() < longNameMarker ? 1 : 5);
    if (host.size() > maxBufferBytes || names_.size() + recordBytes > maxBufferBytes) return false;
    // Keep the load at most 0.85.
    if ((count_ + 1) * 20 > tags_.size() * 17) grow();
    const std::uint8_t tag = tagFor(hash);
    const std::size_t capacity = tags_.size();
    std::size_t index = slotFor(hash, capacity);
    while (const std::uint8_t seen = tags_[index]) {
        if (seen == tag && nameAt(names_, slots_[index], nullptr) == host) return false;
        if (++index == capacity) index = 0;
    }
    const std::size_t offset = names_.size();
    if (host.size() < longNameMarker) {
        names_.push_back(static_cast<char>(host.size()));
    } else {
        const auto length = static_cast<std::uint32_t>(host.size());
        names_.push_back(static_cast<char>(longNameMarker));
        for (int shift = 0; shift < 32; shift += 8) names_.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    names_.append(host);
    slots_[index] = static_cast<std::uint32_t>(offset);
    tags_[index] = tag;
    ++count_;
    return true;
}

// A counting sort by bucket: each bucket's bytes (and its filter), their running sums as the
// buckets' offsets, then every record copied to its bucket's next place, which keeps the order of
// adding within a bucket. The new buffer is made at its exact size; the index and the gathered
// records go with the builder.
HostSet HostSet::Builder::finish() && {
    HostSet set;
    set.count_ = count_;
    // The index has told every repeat; it goes before the new buffer is made.
    slots_ = std::vector<std::uint32_t>();
    tags_ = std::vector<std::uint8_t>();
    if (count_ == 0) return set;
    const std::size_t buckets = bucketCount(count_);
    std::vector<std::uint32_t> directory(2 * buckets + 1, 0);
    for (std::size_t offset = 0; offset < names_.size();) {
        const std::size_t start = offset;
        const std::uint64_t hash = hashOf(nameAt(names_, start, &offset));
        std::uint32_t* entry = directory.data() + 2 * bucketFor(static_cast<std::uint32_t>(hash >> 32), buckets);
        entry[0] += static_cast<std::uint32_t>(offset - start);
        entry[1] |= filterBits(hash);
    }
    std::uint32_t total = 0;
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) total += std::exchange(directory[2 * bucket], total);
    directory[2 * buckets] = total;
    std::string names(names_.size(), '\0');
    std::vector<std::uint32_t> places(buckets);
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) places[bucket] = directory[2 * bucket];
    for (std::size_t offset = 0; offset < names_.size();) {
        const std::size_t start = offset;
        const std::uint64_t hash = hashOf(nameAt(names_, start, &offset));
        std::uint32_t& place = places[bucketFor(static_cast<std::uint32_t>(hash >> 32), buckets)];
        std::memcpy(names.data() + place, names_.data() + start, offset - start);
        place += static_cast<std::uint32_t>(offset - start);
    }
    set.names_ = std::move(names);
    set.directory_ = std::move(directory);
    return set;
}

// ---------------------------------------------------------------------------------------------
// Text rules of the list files

namespace {

constexpr std::size_t maxLineBytes = 4096;
constexpr std::size_t maxBrandNameBytes = 128;

bool isASCII(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < n; ++i) {
        if (static_cast<unsigned char>(text[i]) & 0x80) return false;
    }
    return true;
}

// Runs of ASCII are passed over eight bytes at a time; every other sequence is decoded.
bool isValidUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        std::uint64_t word;
        while (i + 8 <= length) {
            std::memcpy(&word, bytes + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i == length) break;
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

bool isASCIISpace(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

bool isHorizontalSpace(UChar32 c) {
    if (c < 0x80) return c == ' ' || c == '\t';
    return u_charType(c) == U_SPACE_SEPARATOR;
}

// Whether scalar c stays in the same character as the scalar before it.
bool extendsCharacter(UChar32 c) {
    if (c < 0x80) return false;
    const auto kind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
    return kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK;
}

bool joinsNextCharacter(UChar32 c) {
    return c >= 0x80 && u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_PREPEND;
}

std::vector<UChar32> scalarsOf(std::string_view text) {
    std::vector<UChar32> scalars;
    scalars.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) c = 0xFFFD;  // not reached: the text was validated first
        scalars.push_back(c);
    }
    return scalars;
}

void appendUTF8(std::string& out, UChar32 c) {
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, c, error);
    if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

// Full lower-case mapping of one scalar, without context (a final sigma stays sigma).
void appendLowercased(std::string& out, UChar32 c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
        return;
    }
    UChar source[2];
    int32_t sourceLength = 0;
    U16_APPEND_UNSAFE(source, sourceLength, c);
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(lowered, 8, source, sourceLength, "", &status);
    if (U_FAILURE(status) || length > 8) {
        appendUTF8(out, c);
        return;
    }
    for (int32_t i = 0; i < length;) {
        UChar32 scalar;
        U16_NEXT(lowered, i, length, scalar);
        appendUTF8(out, scalar);
    }
}

// Calls visit with each piece of text between line feeds, empty pieces included; a carriage
// return directly before a line feed keeps the line going. Stops when visit answers false.
template <typename Visit>
bool forEachPiece(std::string_view text, Visit&& visit) {
    std::size_t start = 0;
    std::size_t search = 0;
    while (true) {
        const void* found = search < text.size() ? std::memchr(text.data() + search, '\n', text.size() - search) : nullptr;
        if (!found) return visit(text.substr(start));
        const auto position = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        if (position > 0 && text[position - 1] == '\r') {
            search = position + 1;
            continue;
        }
        if (!visit(text.substr(start, position - start))) return false;
        start = search = position + 1;
    }
}

// The meaningful form of one piece (trimmed, lower-cased), or nothing when it is empty or a
// comment. The view points into the piece or into scratch.
std::optional<std::string_view> meaningfulForm(std::string_view piece, char32_t comment, std::string& scratch) {
    if (isASCII(piece)) {
        while (!piece.empty() && isASCIISpace(piece.front())) piece.remove_prefix(1);
        while (!piece.empty() && isASCIISpace(piece.back())) piece.remove_suffix(1);
        if (piece.empty()) return std::nullopt;
        // An ASCII character never extends the one before it, so a leading comment character
        // is a character of its own.
        if (static_cast<char32_t>(static_cast<unsigned char>(piece.front())) == comment) return std::nullopt;
        if (std::any_of(piece.begin(), piece.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
            scratch.assign(piece);
            for (char& c : scratch) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
            }
            return std::string_view(scratch);
        }
        return piece;
    }
    const std::vector<UChar32> scalars = scalarsOf(piece);
    std::size_t first = 0;
    std::size_t last = scalars.size();
    while (first < last && ThreatData::isWhitespaceOrLineBreak(static_cast<char32_t>(scalars[first]))) ++first;
    while (last > first && ThreatData::isWhitespaceOrLineBreak(static_cast<char32_t>(scalars[last - 1]))) --last;
    if (first == last) return std::nullopt;
    scratch.clear();
    for (std::size_t i = first; i < last; ++i) appendLowercased(scratch, scalars[i]);
    if (scratch.empty()) return std::nullopt;
    // The first character is the comment character only when nothing joins it.
    const std::vector<UChar32> lowered = scalarsOf(scratch);
    if (static_cast<char32_t>(lowered[0]) == comment && !joinsNextCharacter(lowered[0]) &&
        (lowered.size() == 1 || !extendsCharacter(lowered[1]))) {
        return std::nullopt;
    }
    return std::string_view(scratch);
}

// Calls visit with each meaningful line; stops when visit answers false.
template <typename Visit>
bool forEachMeaningfulLine(std::string_view text, char32_t comment, Visit&& visit) {
    std::string scratch;
    return forEachPiece(text, [&](std::string_view piece) {
        const auto line = meaningfulForm(piece, comment, scratch);
        return !line || visit(*line);
    });
}

// The text rules of a list file, apart from its not being empty: no line over 4,096 bytes, no
// NUL byte, UTF-8. They hold for a file exactly when they hold for each of its pieces between line
// feeds (no UTF-8 sequence spans a line feed).
bool textRulesHoldWithin(std::string_view bytes) {
    return ThreatData::linesAreBounded(bytes) && std::memchr(bytes.data(), 0, bytes.size()) == nullptr &&
           isValidUTF8(bytes);
}

bool textRulesHold(std::string_view bytes) { return !bytes.empty() && textRulesHoldWithin(bytes); }

std::size_t lineCount(std::string_view bytes) { return engine::countByte(bytes, '\n') + 1; }

bool isCanonicalHost(std::string_view text) {
    const auto canonical = DissectedURL::canonicalASCIIHost(text);
    return canonical && *canonical == text;
}

// The 32-bit address of a legacy IPv4 host, or nothing: read as the links' own hosts are, so a
// listed address is found however either side writes it.
std::optional<std::uint32_t> ipv4Address(std::string_view host) { return DissectedURL::legacyIPv4Address(host); }

// Reads a file of hosts (known-bad domains, shorteners): every meaningful line a canonical host
// listed once, at least one line, and the file's text rules kept (textRulesHold). Lines that are
// canonical names as written, nearly all of them, are taken as they stand in one scan; any other
// piece of the file is checked against the text rules and read as meaningfulLines reads it. When
// addresses is given, it receives the address of every host that is a legacy IPv4 number.
std::optional<HostSet> readHostFile(std::string_view bytes, std::vector<std::uint32_t>* addresses) {
    if (bytes.empty()) return std::nullopt;
    HostSet::Builder builder(lineCount(bytes), bytes.size());
    std::string scratch;
    std::size_t lines = 0;
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    const auto next = [&](std::size_t from) {
        return static_cast<const char*>(std::memchr(data + from, '\n', size - from));
    };
    // Each plain name is entered one line later, so that its slots can reach the cache meanwhile.
    std::string_view waiting;
    std::uint64_t waitingHash = 0;
    const auto enterWaiting = [&] {
        if (waiting.empty()) return true;
        const bool entered = builder.insert(waiting, waitingHash);
        // A legacy IPv4 number ends in a digit of its base (hexadecimal at most).
        const char last = waiting.back();
        if (entered && addresses && ((last >= '0' && last <= '9') || (last >= 'a' && last <= 'f'))) {
            if (const auto address = ipv4Address(waiting)) addresses->push_back(*address);
        }
        waiting = {};
        return entered;
    };
    std::size_t start = 0;
    while (true) {
        const char* feed;
        std::size_t end;
        bool plain;
        if (const auto line = engine::scanShortLine(bytes.substr(start))) {
            end = start + line->length;
            feed = data + end;
            plain = line->plain;
        } else {
            feed = next(start);
            end = feed ? static_cast<std::size_t>(feed - data) : size;
            plain = engine::isPlainHostName(std::string_view(data + start, end - start), size - start);
        }
        const std::string_view segment(data + start, end - start);
        if (plain) {
            // Holds the text rules and is its own meaningful, canonical form.
            ++lines;
            const std::uint64_t hash = HostSet::hashOf(segment);
            builder.prefetch(hash);
            if (!enterWaiting()) return std::nullopt;
            waiting = segment;
            waitingHash = hash;
        } else {
            if (!enterWaiting()) return std::nullopt;
            // A carriage return directly before a line feed keeps the piece going.
            while (feed && end > start && data[end - 1] == '\r') {
                feed = next(end + 1);
                end = feed ? static_cast<std::size_t>(feed - data) : size;
            }
            const std::string_view piece(data + start, end - start);
            if (!textRulesHoldWithin(piece)) return std::nullopt;
            if (const auto line = meaningfulForm(piece, U'#', scratch)) {
                ++lines;
                if (!isCanonicalHost(*line) || !builder.insert(*line)) return std::nullopt;
                if (addresses) {
                    if (const auto address = ipv4Address(*line)) addresses->push_back(*address);
                }
            }
        }
        if (!feed) break;
        start = end + 1;
    }
    if (!enterWaiting() || lines == 0) return std::nullopt;
    return std::move(builder).finish();
}

// At least one line that, trimmed of horizontal white space, is neither empty nor a "//" comment.
bool hasSuffixRuleLine(std::string_view text) {
    bool found = false;
    forEachPiece(text, [&](std::string_view piece) {
        if (isASCII(piece)) {
            while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
            while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
            found = !piece.empty() && piece.substr(0, 2) != "//";
            return !found;
        }
        const std::vector<UChar32> scalars = scalarsOf(piece);
        std::size_t first = 0;
        std::size_t last = scalars.size();
        while (first < last && isHorizontalSpace(scalars[first])) ++first;
        while (last > first && isHorizontalSpace(scalars[last - 1])) --last;
        found = first < last && !(last - first >= 2 && scalars[first] == '/' && scalars[first + 1] == '/');
        return !found;
    });
    return found;
}

std::string composed(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    nfc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

// The position of the "=" that ends the brand name: the first one that is a character of its
// own (nothing before joins it, nothing after extends it).
std::optional<std::size_t> brandSeparator(std::string_view line) {
    if (isASCII(line)) {
        const auto position = line.find('=');
        return position == std::string_view::npos ? std::nullopt : std::optional<std::size_t>(position);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    const auto length = static_cast<int32_t>(line.size());
    UChar32 previous = -1;
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c == '=' && !(previous >= 0 && joinsNextCharacter(previous))) {
            UChar32 next = -1;
            if (i < length) {
                int32_t j = i;
                U8_NEXT(bytes, j, length, next);
            }
            if (next < 0 || !extendsCharacter(next)) return static_cast<std::size_t>(start);
        }
        previous = c;
    }
    return std::nullopt;
}

bool isValidBrandName(std::string_view name) {
    if (name.empty() || name.size() > maxBrandNameBytes) return false;
    if (isASCII(name)) return std::none_of(name.begin(), name.end(), isASCIISpace);
    for (const UChar32 c : scalarsOf(name)) {
        if (ThreatData::isWhitespaceOrLineBreak(static_cast<char32_t>(c))) return false;
    }
    return true;
}

using BrandInput = std::map<std::string, std::vector<std::string>>;

// Reads one brand line into brands (keyed by the name's composed form); false refuses the file.
bool readBrandLine(std::string_view line, BrandInput& brands) {
    const auto separator = brandSeparator(line);
    if (!separator) return false;
    const std::string_view name = line.substr(0, *separator);
    std::string_view rest = line.substr(*separator + 1);
    if (!isValidBrandName(name)) return false;
    std::vector<std::string> domains;
    std::unordered_set<std::string_view> seen;
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        if (piece.empty() || !isCanonicalHost(piece) || !seen.insert(piece).second) return false;
        domains.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return brands.emplace(composed(name), std::move(domains)).second;
}

std::string dottedQuadText(std::uint32_t address) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!text.empty()) text.push_back('.');
        text += std::to_string((address >> shift) & 0xFF);
    }
    return text;
}

}  // namespace

namespace ThreatData {

bool isWhitespaceOrLineBreak(char32_t scalar) {
    if (scalar < 0x80) return scalar == ' ' || (scalar >= 0x09 && scalar <= 0x0D);
    if (scalar == 0x85) return true;
    if (scalar > 0x10FFFF) return false;
    const auto type = u_charType(static_cast<UChar32>(scalar));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool linesAreBounded(std::string_view bytes) {
    std::size_t start = 0;
    while (start <= bytes.size()) {
        const void* found = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
        const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) : bytes.size();
        if (end - start > maxLineBytes) return false;
        if (!found) break;
        start = end + 1;
    }
    return true;
}

std::optional<std::vector<std::string>> meaningfulLines(std::optional<std::string_view> bytes, char32_t comment) {
    if (!bytes || !textRulesHold(*bytes)) return std::nullopt;
    std::vector<std::string> lines;
    forEachMeaningfulLine(*bytes, comment, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    return lines;
}

std::optional<ThreatLists> parseLists(const DataFiles& files, std::string_view version,
                                      std::optional<std::chrono::sys_seconds> date) {
    const auto file = [&](std::string_view name) -> const std::string* {
        const auto found = files.find(name);
        return found == files.end() ? nullptr : &found->second;
    };
    const std::string* badFile = file("bad-domains.txt");
    const std::string* shortenerFile = file("shorteners.txt");
    const std::string* brandFile = file("brands.txt");
    const std::string* suffixFile = file("public_suffix_list.dat");
    if (!badFile || !shortenerFile || !brandFile || !suffixFile) return std::nullopt;
    if (!textRulesHold(*brandFile)) return std::nullopt;
    if (!textRulesHoldWithin(*suffixFile) || !hasSuffixRuleLine(*suffixFile)) return std::nullopt;

    // The host files' text rules are checked as they are read.
    std::vector<std::uint32_t> badAddresses;
    auto badDomains = readHostFile(*badFile, &badAddresses);
    if (!badDomains) return std::nullopt;
    auto shorteners = readHostFile(*shortenerFile, nullptr);
    if (!shorteners) return std::nullopt;

    BrandInput brands;
    std::size_t brandLines = 0;
    const bool brandsOK = forEachMeaningfulLine(*brandFile, U'#', [&](std::string_view line) {
        ++brandLines;
        return readBrandLine(line, brands);
    });
    if (!brandsOK || brandLines == 0) return std::nullopt;

    return ThreatLists(ThreatLists::makeStorage(std::move(*badDomains), std::move(*shorteners), std::move(brands),
                                                PublicSuffixList::parse(*suffixFile), std::string(version), date,
                                                std::move(badAddresses)));
}

}  // namespace ThreatData

// ---------------------------------------------------------------------------------------------
// ThreatLists

struct ThreatLists::Storage {
    HostSet badDomains;
    HostSet shorteners;
    BrandMap brands;
    PublicSuffixList psl;
    std::string version;
    std::optional<Date> date;
    std::vector<std::uint32_t> badAddresses;  // IPv4 entries of badDomains, sorted
    bool brandsMayNameIPv4Labels = true;
};

ThreatLists::ThreatLists(std::shared_ptr<const Storage> storage) : storage_(std::move(storage)) {}

std::shared_ptr<ThreatLists::Storage> ThreatLists::makeStorage(HostSet badDomains, HostSet shorteners,
                                                               std::map<std::string, std::vector<std::string>> brands,
                                                               PublicSuffixList psl, std::string version,
                                                               std::optional<Date> date,
                                                               std::optional<std::vector<std::uint32_t>> badAddresses) {
    auto storage = std::make_shared<Storage>(Storage{std::move(badDomains), std::move(shorteners), {},
                                                     std::move(psl), std::move(version), date, {}});

    // Brand names in ascending order of their composed form; names sharing a skeleton merge.
    std::vector<std::pair<std::string, const std::vector<std::string>*>> names;
    names.reserve(brands.size());
    for (const auto& [name, domains] : brands) names.emplace_back(composed(name), &domains);
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, domains] : names) {
        if (domains->empty()) continue;
        const auto analysis = ConfusableSkeleton::analyze(name);
        if (!analysis || analysis->skeleton.empty()) continue;
        auto& list = storage->brands[analysis->skeleton];
        for (const auto& domain : *domains) {
            if (std::find(list.begin(), list.end(), domain) == list.end()) list.push_back(domain);
        }
    }
    for (auto& [skeleton, domains] : storage->brands) domains.shrink_to_fit();

    storage->brandsMayNameIPv4Labels = std::any_of(storage->brands.begin(), storage->brands.end(),
                                                   [](const auto& brand) { return Checks::brandKeyMayNameIPv4Label(brand.first); });

    if (badAddresses) {
        storage->badAddresses = std::move(*badAddresses);
    } else {
        for (const std::string_view host : storage->badDomains) {
            if (const auto address = ipv4Address(host)) storage->badAddresses.push_back(*address);
        }
    }
    std::sort(storage->badAddresses.begin(), storage->badAddresses.end());
    storage->badAddresses.erase(std::unique(storage->badAddresses.begin(), storage->badAddresses.end()),
                                storage->badAddresses.end());
    storage->badAddresses.shrink_to_fit();
    return storage;
}

ThreatLists::ThreatLists(const std::vector<std::string>& badDomains, const std::vector<std::string>& shorteners,
                         const std::map<std::string, std::vector<std::string>>& brands, PublicSuffixList psl,
                         std::string version, std::optional<Date> date) {
    const auto canonicalSet = [](const std::vector<std::string>& hosts) {
        std::vector<std::string> canonical;
        canonical.reserve(hosts.size());
        for (const auto& host : hosts) {
            if (auto value = DissectedURL::canonicalASCIIHost(host)) canonical.push_back(std::move(*value));
        }
        return HostSet(canonical);
    };
    BrandInput canonicalBrands;
    for (const auto& [name, domains] : brands) {
        std::vector<std::string> kept;
        for (const auto& domain : domains) {
            auto value = DissectedURL::canonicalASCIIHost(domain);
            if (value && std::find(kept.begin(), kept.end(), *value) == kept.end()) kept.push_back(std::move(*value));
        }
        if (!kept.empty()) canonicalBrands.emplace(name, std::move(kept));
    }
    storage_ = makeStorage(canonicalSet(badDomains), canonicalSet(shorteners), std::move(canonicalBrands),
                           std::move(psl), std::move(version), date);
}

const ThreatLists& ThreatLists::empty() {
    static const ThreatLists lists(
        makeStorage(HostSet(), HostSet(), {}, PublicSuffixList::fallback(), "none", std::nullopt));
    return lists;
}

const HostSet& ThreatLists::badDomains() const { return storage_->badDomains; }
const HostSet& ThreatLists::shorteners() const { return storage_->shorteners; }
const ThreatLists::BrandMap& ThreatLists::brands() const { return storage_->brands; }
const PublicSuffixList& ThreatLists::psl() const { return storage_->psl; }
const std::string& ThreatLists::version() const { return storage_->version; }
const std::optional<ThreatLists::Date>& ThreatLists::date() const { return storage_->date; }
bool ThreatLists::brandsMayNameIPv4Labels() const { return storage_->brandsMayNameIPv4Labels; }

std::optional<std::string> ThreatLists::dottedQuad(std::string_view host) {
    const auto address = ipv4Address(host);
    if (!address) return std::nullopt;
    return dottedQuadText(*address);
}

std::optional<std::string> ThreatLists::knownBadAddress(std::string_view host) const {
    if (storage_->badAddresses.empty()) return std::nullopt;
    const auto address = ipv4Address(host);
    if (!address) return std::nullopt;
    return knownBadAddress(*address);
}

std::optional<std::string> ThreatLists::knownBadAddress(std::uint32_t address) const {
    const auto& addresses = storage_->badAddresses;
    if (!std::binary_search(addresses.begin(), addresses.end(), address)) return std::nullopt;
    return dottedQuadText(address);
}

}  // namespace gw
