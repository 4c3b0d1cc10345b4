#include "stores/ActivityJournal.h"

#include <optional>

#include "stores/StoredObjectArray.h"
#include "stores/DigestService.h"

namespace gw {

namespace {

constexpr std::string_view kHeaderStart = R"({"journal":1,"follows":")";
constexpr std::string_view kHeaderEnd = "\"}\n";
constexpr std::string_view kMarkerStart = R"({"next":")";
constexpr std::string_view kMarkerEnd = "\"}";

// One line read as a single object, with the snapshot reader's bounds.
std::optional<nlohmann::json> lineObject(std::string_view line) {
    std::string wrapped;
    wrapped.reserve(line.size() + 2);
    wrapped.append("[").append(line).append("]");
    std::optional<StoredObjectArray> array = StoredObjectArray::read(wrapped, 1);
    if (!array || array->count != 1) return std::nullopt;
    return std::move(array->objects.front());
}

}  // namespace

std::filesystem::path ActivityJournal::url(const std::filesystem::path& snapshotURL) {
    return std::filesystem::path(snapshotURL).replace_extension(".journal");
}

std::string ActivityJournal::digest(std::string_view snapshotBytes) {
    // By the helper program when the application has named one (stores/DigestService.h).
    return DigestService::sha256({snapshotBytes}).front();
}

std::string ActivityJournal::header(std::string_view snapshotDigest) {
    std::string line;
    line.reserve(kHeaderStart.size() + snapshotDigest.size() + kHeaderEnd.size());
    line.append(kHeaderStart).append(snapshotDigest).append(kHeaderEnd);
    return line;
}

std::string ActivityJournal::marker(std::string_view nextSnapshotDigest) {
    std::string line = "\n";
    line.append(kMarkerStart).append(nextSnapshotDigest).append(kMarkerEnd).append("\n");
    return line;
}

ActivityJournal::Contents ActivityJournal::read(std::string_view bytes, std::string_view snapshotDigest,
                                                std::size_t keep) {
    Contents contents;
    if (snapshotDigest.empty() || bytes.substr(0, bytes.find('\n') + 1) != header(snapshotDigest)) {
        return contents;  // stale, or no header of ours
    }
    contents.intact = true;
    std::size_t start = bytes.find('\n') + 1;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) {
            contents.intact = false;  // cut short while it was appended
            break;
        }
        const std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;  // before a marker
        if (line.starts_with(kMarkerStart) && line.ends_with(kMarkerEnd)) {
            const std::string_view next =
                line.substr(kMarkerStart.size(), line.size() - kMarkerStart.size() - kMarkerEnd.size());
            // The snapshot begun from this journal is the one on disk: it holds every entry here.
            if (next == snapshotDigest) return Contents{};
            contents.intact = false;  // a snapshot was begun but did not land
            continue;
        }
        if (std::optional<nlohmann::json> object = lineObject(line)) {
            contents.objects.push_back(std::move(*object));
        } else {
            contents.intact = false;
        }
    }
    if (contents.objects.size() > keep) {
        contents.objects.erase(contents.objects.begin(),
                               contents.objects.end() - static_cast<std::ptrdiff_t>(keep));
    }
    return contents;
}

}  // namespace gw
