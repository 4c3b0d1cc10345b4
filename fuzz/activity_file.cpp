// Fuzz target for reading the history file. Beyond not crashing (nothing may throw) it checks the
// repaired entries against the history's bounds, and that writing them and reading the bytes back
// gives the same entries with nothing left to repair.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "stores/Activity.h"
#include "stores/ActivityPersistence.h"

namespace {

std::string_view currentInput;

// Names the broken rule and prints the input, escaped, so that it can become a seed.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "activity_file: %s\ninput: \"", what);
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

const gw::Activity::Date kNow{gw::Activity::Date::duration(1900000000.0)};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    currentInput = bytes;
    const bool storesSource = size % 2 == 0;
    const auto contents = gw::Activity::entriesFromFileBytes(bytes, storesSource, kNow);
    if (!contents) return 0;
    using gw::Activity;
    if (contents->entries.size() > Activity::kMaximumEntries) fail("more than 5,000 entries");
    for (std::size_t i = 0; i < contents->entries.size(); ++i) {
        const auto& entry = contents->entries[i];
        if (i > 0 && entry.date > contents->entries[i - 1].date) fail("not newest first");
        if (entry.signalKinds.size() > Activity::kMaximumSignals) fail("too many kinds");
        if (entry.signalTexts.size() > Activity::kMaximumSignals) fail("too many texts");
        for (const auto kind : entry.signalKinds) {
            if (static_cast<int>(kind) < 0 || static_cast<int>(kind) > 6) fail("kind out of range");
        }
        for (const auto& text : entry.signalTexts) {
            if (text.find('\n') != std::string::npos) fail("line feed in a signal text");
        }
        if (!storesSource && (entry.sourceApp || entry.sourceBundleID)) fail("source kept while storage is off");
        if (entry.sourceApp && entry.sourceApp->size() > Activity::kSourceAppFileBytes) fail("source name too long");
    }
    // A stored full link without a registrable domain reads as "[web link]" and only on the next
    // read as "[invalid web link]"; from the second write on the file must be stable.
    const auto written = gw::ActivityPersistence::encoded(contents->entries);
    if (!written) fail("repaired entries could not be encoded");
    const auto reread = gw::Activity::entriesFromFileBytes(*written, storesSource, kNow);
    if (!reread) fail("written history could not be read");
    if (reread->entries.size() != contents->entries.size()) fail("written history lost entries");
    const auto again = gw::ActivityPersistence::encoded(reread->entries);
    if (!again) fail("reread entries could not be encoded");
    const auto stable = gw::Activity::entriesFromFileBytes(*again, storesSource, kNow);
    if (!stable || stable->needsRewrite) fail("written history needs repair");
    if (stable->entries != reread->entries) fail("written history read back differently");
    return 0;
}
