// The reading of a download's content over the DevTools pipe, a bounded chunk at a time, so that
// no answer of the browser's carries more than a chunk: the body of a response paused at its
// headers, taken from the browser as a stream; or what a blob: or data: address holds in the
// frame that made it, fetched in a world of the cell's own and read from the browser's blob store.
// Each read has its own byte bound and its own time, within the visit's: content past the bound,
// or still coming at its time, is cut, and of what was read only its first bytes are judged.
// Nothing is kept of the content but its size, its digest and how it begins.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "services/scanner/BrowserCell.h"
#include "services/scanner/DevToolsPipe.h"

namespace gw::scanner {

enum class ContentRead {
    whole,         // the download's bytes, digest and first-bytes check are filled in
    cut,           // past the byte bound or the time: its size so far and first-bytes check, no digest
    unread,        // the browser gave none of it, or its stream failed before its end (the page had let
                   // it go, the server cut the connection): its first-bytes check of what came, no digest
    frameNotHere,  // the session holds no such frame: another session's may
};

class DownloadReader {
public:
    using Clock = std::chrono::steady_clock;

    // The most asked for in one chunk; its answer (in base64) stays well within the pipe's bound.
    static constexpr std::int64_t chunkBytes = 1024 * 1024;

    // maxBytes: the most read of this content; until: when reading it ends, whatever is left.
    DownloadReader(DevToolsPipe& pipe, std::int64_t maxBytes, Clock::time_point until);

    // The body of the response paused at its headers as `requestId` in `session`. The request
    // can then only be failed (or fulfilled): the caller fails it.
    ContentRead readResponse(const std::string& session, const std::string& requestId, DownloadRecord& download);
    // What the blob: or data: address holds, in the frame `frameId` of `session`; its media type
    // too.
    ContentRead readPageHeld(const std::string& session, const std::string& frameId, const std::string& url,
                             DownloadRecord& download);

private:
    std::optional<nlohmann::json> call(const std::string& session, const std::string& method, const nlohmann::json& params);
    ContentRead readStream(const std::string& session, const std::string& handle, DownloadRecord& download);

    DevToolsPipe& pipe_;
    const std::int64_t maxBytes_;
    const Clock::time_point until_;
};

}  // namespace gw::scanner
