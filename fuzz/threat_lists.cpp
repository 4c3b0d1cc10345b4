// The threat-list parser over arbitrary list files. The input holds up to four files separated
// by the byte 0x1E (bad domains, shorteners, brands, suffix list); missing ones get a small valid
// default so that the parser gets past the first file. Each piece is also read as a bad-domain
// file on its own and compared with the general reading of the same bytes (meaningfulLines, each
// line canonical and listed once), and every line that passes as a plain host name must be one
// the canonicaliser keeps unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/DissectedURL.h"
#include "engine/PlainHostName.h"
#include "engine/ThreatLists.h"

namespace {

void compareWithGeneralReading(const std::string& bytes) {
    gw::ThreatData::DataFiles files{{"bad-domains.txt", bytes},
                                    {"shorteners.txt", "sho.rt\n"},
                                    {"brands.txt", "acme=acme.test\n"},
                                    {"public_suffix_list.dat", "test\n"}};
    const auto parsed = gw::ThreatData::parseLists(files, "1", std::nullopt);
    const auto lines = gw::ThreatData::meaningfulLines(std::string_view(bytes), U'#');
    bool accepted = lines && !lines->empty();
    std::vector<std::string> unique;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; accepted && i < lines->size(); ++i) {
        const std::string& line = (*lines)[i];
        accepted = gw::DissectedURL::canonicalASCIIHost(line) == line && seen.insert(line).second;
        unique.push_back(line);
    }
    if (parsed.has_value() != accepted) __builtin_trap();
    if (!accepted) return;
    const gw::ThreatLists general(unique, {}, {}, gw::PublicSuffixList::fallback(), "1", std::nullopt);
    // The set walks its names by hash: the same names, each once, and every one found.
    std::vector<std::string_view> read(parsed->badDomains().begin(), parsed->badDomains().end());
    std::vector<std::string_view> expected(unique.begin(), unique.end());
    std::sort(read.begin(), read.end());
    std::sort(expected.begin(), expected.end());
    if (read != expected || parsed->badDomains().size() != unique.size()) __builtin_trap();
    for (const auto& host : unique) {
        if (!parsed->badDomains().contains(host)) __builtin_trap();
        if (parsed->knownBadAddress(host) != general.knownBadAddress(host)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (pieces.size() < 3) {
        const auto separator = input.find('\x1e', start);
        if (separator == std::string_view::npos) break;
        pieces.emplace_back(input.substr(start, separator - start));
        start = separator + 1;
    }
    pieces.emplace_back(input.substr(start));
    const char* names[] = {"bad-domains.txt", "shorteners.txt", "brands.txt", "public_suffix_list.dat"};
    const char* defaults[] = {"shop.test\n", "sho.rt\n", "acme=acme.test\n", "test\n"};
    gw::ThreatData::DataFiles files;
    for (std::size_t i = 0; i < 4; ++i) files[names[i]] = i < pieces.size() ? pieces[i] : defaults[i];

    for (const auto& piece : pieces) {
        compareWithGeneralReading(piece);
        for (std::size_t start = 0; start <= piece.size();) {
            const auto end = std::min(piece.find('\n', start), piece.size());
            const std::string_view line = std::string_view(piece).substr(start, end - start);
            const bool plain = gw::engine::isPlainHostName(line);
            if (plain && gw::DissectedURL::canonicalASCIIHost(line) != line) __builtin_trap();
            if (gw::engine::isPlainHostName(line, piece.size() - start) != plain) __builtin_trap();
            if (const auto shortLine = gw::engine::scanShortLine(std::string_view(piece).substr(start))) {
                if (end == piece.size() || shortLine->length != line.size() || shortLine->plain != plain) __builtin_trap();
            }
            start = end + 1;
        }
        gw::ThreatData::linesAreBounded(piece);
        gw::ThreatData::meaningfulLines(std::string_view(piece), U'#');
        gw::ThreatLists::dottedQuad(piece.substr(0, 300));
    }
    const auto lists = gw::ThreatData::parseLists(files, "1", std::nullopt);
    if (lists) {
        std::size_t found = 0;
        for (const std::string_view host : lists->badDomains()) {
            found += lists->badDomains().contains(host) ? 1 : 0;
            if (lists->knownBadAddress(host)) ++found;
        }
        if (found < lists->badDomains().size()) __builtin_trap();
        for (const auto& [skeleton, domains] : lists->brands()) {
            if (skeleton.empty() || domains.empty()) __builtin_trap();
        }
        lists->shorteners().contains(pieces.front().substr(0, 64));
    }
    return 0;
}
