// The history's journal: recent entries appended beside the snapshot (activity.json), so that a
// click writes one line instead of the whole list. "activity.journal" holds a header line naming
// the snapshot it follows (the SHA-256 of the snapshot's bytes), then one entry object per line,
// oldest first, each in the snapshot's own member form and ended by a line feed. Reading replays
// the lines in front of the snapshot. Before the entries are folded into a new snapshot, a marker
// line naming that snapshot ({"next":"<SHA-256>"}) is appended: a journal whose header does not
// name the snapshot on disk, or that has a marker naming it (the compaction landed, but the journal
// was not removed yet), is stale and adds nothing. A last line without its line feed (an append
// cut short) is left out.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace gw {

class ActivityJournal {
public:
    // "activity.journal" beside the snapshot "activity.json".
    static std::filesystem::path url(const std::filesystem::path& snapshotURL);

    // The snapshot's identity in the header: SHA-256 of its bytes, lower-case hexadecimal (computed
    // by the helper program when the application has named one: stores/DigestService.h).
    static std::string digest(std::string_view snapshotBytes);
    // The header line, line feed included.
    static std::string header(std::string_view snapshotDigest);
    // The marker appended before a snapshot is written: on a line of its own (it ends a line that
    // was cut short), line feed included.
    static std::string marker(std::string_view nextSnapshotDigest);

    struct Contents {
        std::vector<nlohmann::json> objects;  // oldest first, each an object
        // Every line was whole and an object, the header names the given snapshot and no snapshot
        // was begun after it: more may be appended to it as it is.
        bool intact = false;
    };
    // The journal's objects when its header names snapshotDigest; none when it follows another
    // snapshot or has no readable header. At most `keep` objects are kept (the newest).
    static Contents read(std::string_view bytes, std::string_view snapshotDigest, std::size_t keep);
};

}  // namespace gw
