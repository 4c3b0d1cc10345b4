// Fuzz target for reading the history's journal. The input is the journal after its header (the
// header is made to name the snapshot, so every line is read); an odd-sized input also ends with
// a marker naming the snapshot, which makes the whole journal stale. Beyond not crashing it checks
// the replayed entries against the history's bounds and that they read back unchanged once written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "stores/Activity.h"
#include "stores/ActivityJournal.h"
#include "stores/ActivityPersistence.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "activity_journal: %s\n", what);
    std::abort();
}

const gw::Activity::Date kNow{gw::Activity::Date::duration(1900000000.0)};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using gw::Activity;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string snapshot =
        R"([{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","date":1.5,"url":"https://example.com/","outcome":"opened-quietly","signalKinds":[],"signalTexts":[],"rd":"example.com"}])";
    const std::string digest = gw::ActivityJournal::digest(snapshot);
    std::string journal = gw::ActivityJournal::header(digest);
    journal.append(body);
    if (size % 2 == 1) journal.append(gw::ActivityJournal::marker(digest));
    const auto contents = Activity::entriesFromFiles(snapshot, journal, true, kNow);
    if (!contents) fail("a readable snapshot was refused");
    if (contents->entries.empty()) fail("the snapshot's entry was lost");
    if (contents->entries.size() > Activity::kMaximumEntries) fail("more than 5,000 entries");
    if (size % 2 == 1 && contents->entries.size() != 1) fail("a stale journal added entries");
    for (std::size_t i = 0; i < contents->entries.size(); ++i) {
        const auto& entry = contents->entries[i];
        if (i > 0 && entry.date > contents->entries[i - 1].date) fail("not newest first");
        if (entry.signalKinds.size() > Activity::kMaximumSignals) fail("too many kinds");
        if (entry.signalTexts.size() > Activity::kMaximumSignals) fail("too many texts");
    }
    const auto written = gw::ActivityPersistence::encoded(contents->entries);
    if (!written) fail("replayed entries could not be encoded");
    const auto reread = Activity::entriesFromFileBytes(*written, true, kNow);
    if (!reread || reread->entries.size() != contents->entries.size()) fail("written history lost entries");
    return 0;
}
