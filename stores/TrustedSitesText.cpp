#include "stores/TrustedSitesText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "stores/PrivateFile.h"

namespace gw {

namespace {

bool isValidUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 codePoint = 0;
        U8_NEXT(bytes, offset, length, codePoint);
        if (codePoint < 0) return false;
    }
    return true;
}

bool isTrimmed(UChar32 codePoint) { return codePoint == 0x09 || u_charType(codePoint) == U_SPACE_SEPARATOR; }

// Spaces and tabs off both ends. A piece that is not valid UTF-8 at an end is left as it is.
std::string_view trimmed(std::string_view line) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    auto start = static_cast<int32_t>(0);
    auto end = static_cast<int32_t>(line.size());
    while (start < end) {
        int32_t next = start;
        UChar32 codePoint = 0;
        U8_NEXT(bytes, next, end, codePoint);
        if (codePoint < 0 || !isTrimmed(codePoint)) break;
        start = next;
    }
    while (end > start) {
        int32_t previous = end;
        UChar32 codePoint = 0;
        U8_PREV(bytes, start, previous, codePoint);
        if (codePoint < 0 || !isTrimmed(codePoint)) break;
        end = previous;
    }
    return line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

TrustedSitesText::Problem TrustedSitesText::check(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(kMaximumBytes)) return Problem::tooLarge;
    if (text.find('\0') != std::string_view::npos) return Problem::containsNul;
    std::size_t lineFeeds = 0;
    std::size_t lineBytes = 0;
    for (const char c : text) {
        if (c == '\n') {
            if (++lineFeeds >= kLineFeedLimit) return Problem::tooManyLines;
            lineBytes = 0;
        } else if (++lineBytes > kMaximumLineBytes) {
            return Problem::lineTooLong;
        }
    }
    if (!isValidUTF8(text)) return Problem::notUTF8;
    return Problem::none;
}

TrustedSitesText::ReadResult TrustedSitesText::read(const std::filesystem::path& location) {
    // A file the user picked to import may be anyone's.
    PrivateFile::ReadResult file = PrivateFile::readWithReason(location, kMaximumBytes, PrivateFile::Owner::anyone);
    switch (file.failure) {
        case PrivateFile::ReadFailure::none: break;
        case PrivateFile::ReadFailure::missing: return {std::nullopt, Problem::missing};
        case PrivateFile::ReadFailure::notRegularFile: return {std::nullopt, Problem::notRegularFile};
        case PrivateFile::ReadFailure::tooLarge: return {std::nullopt, Problem::tooLarge};
        case PrivateFile::ReadFailure::changedDuringRead:
        case PrivateFile::ReadFailure::notOwned:
        case PrivateFile::ReadFailure::ioError: return {std::nullopt, Problem::unreadable};
    }
    if (!file.bytes) return {std::nullopt, Problem::unreadable};
    if (const Problem problem = check(*file.bytes); problem != Problem::none) return {std::nullopt, problem};
    return {std::move(file.bytes), Problem::none};
}

std::vector<std::string_view> TrustedSitesText::candidateLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trimmed(line);
        if (line.empty() || line.front() == '#') continue;
        lines.push_back(line);
    }
    return lines;
}

std::string TrustedSitesText::exportText(const std::vector<std::string>& domains) {
    std::string text;
    for (std::size_t i = 0; i < domains.size(); ++i) {
        if (i > 0) text += '\n';
        text += domains[i];
    }
    text += '\n';
    return text;
}

std::string_view TrustedSitesText::name(Problem problem) {
    switch (problem) {
        case Problem::none: return "none";
        case Problem::tooLarge: return "too-large";
        case Problem::containsNul: return "contains-nul";
        case Problem::tooManyLines: return "too-many-lines";
        case Problem::lineTooLong: return "line-too-long";
        case Problem::notUTF8: return "not-utf8";
        case Problem::missing: return "missing";
        case Problem::notRegularFile: return "not-regular-file";
        case Problem::unreadable: return "unreadable";
    }
    return "unknown";
}

}  // namespace gw
