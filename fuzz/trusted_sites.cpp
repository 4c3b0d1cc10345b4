// Fuzz target for the trusted-sites readers: the same bytes are read as trusted-domains.json (under
// the built-in suffix list, provisionally and not) and imported as a trusted-sites text. Beyond
// not crashing it checks the list's invariants, that a written list reads back unchanged, and that
// exporting and importing the list adds nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/DissectedURL.h"
#include "stores/TrustList.h"
#include "stores/TrustedSitesText.h"

namespace {

std::string_view currentInput;

// Names the broken rule and prints the input, escaped, so that it can become a seed.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "trusted_sites: %s\ninput: \"", what);
    for (const char c : currentInput) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            std::fputc(c, stderr);
        } else {
            std::fprintf(stderr, "\\x%02X", byte);
        }
    }
    std::fprintf(stderr, "\"\n");
    std::abort();
}

const gw::TrustList::Date kNow{gw::TrustList::Date::duration(1900000000.0)};

// A list whose file is never on disk: writes are kept in memory.
struct MemoryList {
    std::string written;
    gw::TrustList list;
    MemoryList()
        : list(gw::PublicSuffixList::fallback(), "/nonexistent-glintwatch-fuzz/trusted-domains.json",
               gw::PrivateFileIO{[this](std::string_view bytes, const std::filesystem::path&) -> std::optional<gw::Error> {
                                     written.assign(bytes);
                                     return std::nullopt;
                                 },
                                 [](const std::filesystem::path&) -> std::optional<gw::Error> { return std::nullopt; }},
               true, [] { return kNow; }) {}
};

void checkFile(std::string_view bytes, bool provisional) {
    const auto& psl = gw::PublicSuffixList::fallback();
    const auto contents = gw::TrustList::entriesFromFileBytes(bytes, psl, provisional, kNow);
    if (!contents) return;
    if (contents->entries.size() > gw::TrustList::kMaximumEntries) fail("more than 10,000 entries");
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < contents->entries.size(); ++i) {
        const auto& entry = contents->entries[i];
        if (i > 0 && entry.added > contents->entries[i - 1].added) fail("not newest first");
        if (!seen.insert(entry.domain).second) fail("duplicate domain");
        if (gw::DissectedURL::canonicalASCIIHost(entry.domain) != entry.domain) fail("domain not canonical");
        if (!provisional && psl.registrableDomain(entry.domain, false) != entry.domain) fail("not registrable");
    }
    MemoryList memory;
    if (!memory.list.persist(contents->entries)) return;  // over the size bound
    const auto reread = gw::TrustList::entriesFromFileBytes(memory.written, psl, provisional, kNow);
    if (!reread || reread->needsRewrite || reread->entries != contents->entries) fail("written list read back differently");
}

void checkImport(std::string_view text) {
    const auto problem = gw::TrustedSitesText::check(text);
    const auto lines = gw::TrustedSitesText::candidateLines(text);
    for (const auto line : lines) {
        if (line.empty() || line.front() == '#' || line.find('\n') != std::string_view::npos) fail("bad candidate line");
    }
    MemoryList memory;
    const auto result = memory.list.importText(text);
    if (result.valid != (problem == gw::TrustedSitesText::Problem::none)) fail("validity disagrees with the check");
    if (!result.valid) {
        if (result.added != 0 || result.skipped != 0 || !memory.list.entries().empty()) fail("refused text changed the list");
        return;
    }
    if (static_cast<std::size_t>(result.added + result.skipped) > lines.size()) fail("more results than lines");
    if (memory.list.entries().size() != static_cast<std::size_t>(result.added)) fail("added count disagrees");
    const auto again = memory.list.importText(memory.list.exportText());
    if (again.added != 0 || again.skipped != 0 || !again.valid) fail("export then import changed something");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    currentInput = bytes;
    checkFile(bytes, false);
    checkFile(bytes, true);
    checkImport(bytes);
    return 0;
}
