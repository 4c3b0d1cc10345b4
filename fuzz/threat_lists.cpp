// The threat-list parser over arbitrary list files. The input holds up to four files separated
// by the byte 0x1E (bad domains, shorteners, brands, suffix list); missing ones get a small valid
// default so that the parser gets past the first file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ThreatLists.h"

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
