#include "services/scanner/DownloadReader.h"

#include <algorithm>

#include "protocol/Base64.h"
#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "services/scanner/DevToolsMembers.h"
#include "services/scanner/PageDownloads.h"

namespace gw::scanner {

namespace {

using nlohmann::json;

// Enough of the content's start to tell a program by (see beginsAsProgram).
constexpr std::int64_t headBytes = 4;

}  // namespace

DownloadReader::DownloadReader(DevToolsPipe& pipe, std::int64_t maxBytes, Clock::time_point until)
    : pipe_(pipe), maxBytes_(std::max<std::int64_t>(maxBytes, 0)), until_(until) {}

std::optional<json> DownloadReader::call(const std::string& session, const std::string& method, const json& params) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until_ - Clock::now());
    if (left.count() <= 0)
        return std::nullopt;
    return pipe_.call(method, params, session, left);
}

ContentRead DownloadReader::readResponse(const std::string& session, const std::string& requestId, DownloadRecord& download) {
    const auto stream = call(session, "Fetch.takeResponseBodyAsStream", {{"requestId", requestId}});
    const std::string handle = stream ? stringOf(*stream, "stream") : std::string();
    if (handle.empty())
        return Clock::now() >= until_ ? ContentRead::cut : ContentRead::unread;
    return readStream(session, handle, download);
}

ContentRead DownloadReader::readPageHeld(const std::string& session, const std::string& frameId, const std::string& url,
                                         DownloadRecord& download) {
    const auto world = call(session, "Page.createIsolatedWorld", {{"frameId", frameId}, {"worldName", "downloads"}});
    if (!world || !world->contains("executionContextId"))
        return ContentRead::frameNotHere;
    const auto fetched = call(session, "Runtime.evaluate", {{"expression", pageDownloadFetchScript(url)},
                                                            {"contextId", (*world)["executionContextId"]},
                                                            {"awaitPromise", true}});
    const std::string blob = fetched ? stringOf(objectOf(*fetched, "result"), "objectId") : std::string();
    if (blob.empty())
        return ContentRead::unread;  // the page had let it go
    ContentRead read = ContentRead::unread;
    const auto shape = call(session, "Runtime.callFunctionOn",
                            {{"objectId", blob}, {"functionDeclaration", pageDownloadShapeFunction()}, {"returnByValue", true}});
    if (shape && takePageDownloadShape(objectOf(*shape, "result").value("value", json()), download)) {
        const auto resolved = call(session, "IO.resolveBlob", {{"objectId", blob}});
        const std::string uuid = resolved ? stringOf(*resolved, "uuid") : std::string();
        if (!uuid.empty())
            read = readStream(session, "blob:" + uuid, download);
    }
    pipe_.send("Runtime.releaseObject", {{"objectId", blob}}, session);
    return read;
}

ContentRead DownloadReader::readStream(const std::string& session, const std::string& handle, DownloadRecord& download) {
    // Content known to be past the bound has only its first bytes read.
    const std::int64_t bound = download.bytes > maxBytes_ ? 0 : maxBytes_;
    FlightCheckCrypto::SHA256Stream digest;
    std::string head;
    std::int64_t got = 0;
    bool ended = false, failed = false;
    while (!ended && got <= bound) {
        // The first chunk is small: the browser answers a read once it has all it asked for, and
        // content that trickles in still shows how it begins.
        const std::int64_t want = got < headBytes ? headBytes - got : std::min(chunkBytes, bound + 1 - got);
        const auto chunk = call(session, "IO.read", {{"handle", handle}, {"size", want}});
        if (!chunk) {
            failed = true;
            break;
        }
        std::string bytes = stringOf(*chunk, "data");
        if (chunk->value("base64Encoded", false)) {
            auto decoded = Base64::decodeStrict(bytes);
            if (!decoded) {
                failed = true;
                break;
            }
            bytes = std::move(*decoded);
        }
        got += static_cast<std::int64_t>(bytes.size());
        digest.update(bytes);
        head += bytes.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(headBytes - static_cast<std::int64_t>(head.size()), 0)));
        ended = chunk->value("eof", false);
    }
    pipe_.send("IO.close", {{"handle", handle}}, session);
    download.executableContent = beginsAsProgram(head);
    if (ended && !failed && got <= bound) {
        const auto sum = digest.finish();
        if (!sum)
            return ContentRead::unread;
        download.bytes = got;
        download.sha256 = FlightCheckBase64URL::encode(std::string_view(reinterpret_cast<const char*>(sum->data()), sum->size()));
        return ContentRead::whole;
    }
    download.bytes = std::max(download.bytes, got);
    // A read that failed before its time: the browser had none of it to give, or its connection
    // ended before its end. It is a download whose content could not be had, not one past a bound.
    if (failed && Clock::now() < until_)
        return ContentRead::unread;
    return ContentRead::cut;
}

}  // namespace gw::scanner
