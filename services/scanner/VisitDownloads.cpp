/*
 * Turns the download events of one visit into records in the shared observation, with a digest
 * where the content was read whole. A paused response that isDownload accepts is read by
 * fromResponse, a browser announcement goes through onWillBegin and then onProgress, and a popup's
 * content comes by fromPopup. The reading paths draw on one byte budget, charged for whole reads
 * only. noteSent has to come before fromResponse for the same request, since a body without a
 * proving length keeps its digest only with that note. Once the broker's record is there,
 * dropDigestsOfCutDownloads takes back the digests it disproves.
 */
#include "services/scanner/VisitDownloads.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "services/scanner/DevToolsMembers.h"
#include "services/scanner/PageDownloads.h"
#include "services/scanner/ScannerText.h"

namespace gw::scanner {

namespace {

using nlohmann::json;

// Falls back on the last part of the URL's path when the header gives no name:
// "/get/setup.exe?v=2" gives "setup.exe". A path that ends in a slash gives an empty name.
std::string downloadName(const json& headers, const std::string& url) {
    const std::string disposition = headerValue(headers, "content-disposition");
    // Lowering keeps the length, so a position found here also fits the original text, from which
    // the name is cut with its case kept.
    const std::string lower = lowered(disposition);
    if (std::size_t at = lower.find("filename="); at != std::string::npos) {
        std::string name = disposition.substr(at + 9);
        name = name.substr(0, name.find(';'));
        // A quoted name ends at its second quote: for "a.exe" that quote is at 6, so 5 characters
        // from position 1 are kept. Without a second quote the rest of the text is taken.
        if (name.size() >= 2 && name.front() == '"')
            name = name.substr(1, name.find('"', 1) - 1);
        if (!name.empty())
            return name;
    }
    std::string path = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

json responseHeaders(const json& paused) {
    json headers = json::object();
    // The const lookup by key is only allowed for a key that exists, so the contains check has to
    // come first. A name sent twice in the same spelling keeps its last value.
    if (paused.contains("responseHeaders") && paused["responseHeaders"].is_array())
        for (const json& header : paused["responseHeaders"])
            headers[stringOf(header, "name")] = stringOf(header, "value");
    return headers;
}

std::string headerValue(const json& headers, const std::string& name) {
    if (!headers.is_object())
        return {};
    for (const auto& [key, value] : headers.items())
        if (lowered(key) == name && value.is_string())
            return value.get<std::string>();
    return {};
}

bool isDownload(const json& headers, const std::string& resourceType) {
    const std::string disposition = lowered(headerValue(headers, "content-disposition"));
    if (disposition.rfind("attachment", 0) == 0)
        return true;
    // From here on the type decides, and for documents alone: a script or image fetched as
    // application/octet-stream does not count as a download.
    if (resourceType != "Document")
        return false;
    std::string type = lowered(headerValue(headers, "content-type"));
    type = type.substr(0, type.find(';'));
    static const char* downloads[] = {"application/octet-stream", "application/x-msdownload", "application/x-msdos-program",
                                      "application/vnd.microsoft.portable-executable", "application/x-executable",
                                      "application/x-dosexec", "application/zip", "application/x-zip-compressed",
                                      "application/java-archive", "application/vnd.android.package-archive",
                                      "application/x-apple-diskimage", "application/x-msi", "application/x-sh",
                                      "application/x-rar-compressed", "application/x-7z-compressed"};
    return std::any_of(std::begin(downloads), std::end(downloads), [&](const char* known) { return type == known; });
}

VisitDownloads::VisitDownloads(const BrowserCellSettings& settings, DevToolsPipe& pipe, Clock::time_point readBy, BrowserObservation& seen)
    : settings_(settings), pipe_(pipe), readBy_(readBy), seen_(seen) {}

void VisitDownloads::fromResponse(const std::string& session, const std::string& requestId, const json& headers, const std::string& url) {
    DownloadRecord download;
    download.url = url;
    download.name = downloadName(headers, url);
    std::string media = lowered(headerValue(headers, "content-type"));
    download.mediaType = media.substr(0, media.find(';'));
    const std::string declared = headerValue(headers, "content-length");
    if (!declared.empty())
        download.bytes = std::max<std::int64_t>(std::strtoll(declared.c_str(), nullptr, 10), 0);
    if (full() || spent()) {
        seen_.downloadCapMet = true;
        return;
    }
    const auto sent = sent_.find(requestId);
    ContentRead read = reader().readResponse(session, requestId, download);
    // A body that ended short of the length its server declared was cut off on its way (the
    // browser ends the stream there as if it were whole): its content could not be had. A body
    // sent encoded declares the encoded length, and is not judged by it, nor is one sent without
    // a length: whether its connection was cut under it is judged by the broker's record.
    const std::string encoding = lowered(headerValue(headers, "content-encoding"));
    const bool lengthProves = !declared.empty() && (encoding.empty() || encoding == "identity");
    // With 1000 bytes declared and 600 read, the record says 1000, has no digest and counts as
    // unread, so keep() charges nothing to the budget.
    if (read == ContentRead::whole && lengthProves) {
        const std::int64_t length = std::strtoll(declared.c_str(), nullptr, 10);
        if (download.bytes < length) {
            download.bytes = length;
            download.sha256.clear();
            read = ContentRead::unread;
        }
    } else if (read == ContentRead::whole && sent != sent_.end()) {
        // The digest stays for now, along with the server and the span from request to end of
        // content that dropDigestsOfCutDownloads will compare.
        download.unproven = DownloadRecord::Unproven{sent->second.host, sent->second.port, sent->second.at, Clock::now()};
    } else if (read == ContentRead::whole) {
        download.sha256.clear();  // no request of the visit's: nothing tells whether it was cut
        read = ContentRead::unread;
    }
    if (sent != sent_.end())
        sent_.erase(sent);
    keep(std::move(download), read);
}

void VisitDownloads::noteSent(const std::string& requestId, const std::string& host, int port) {
    sent_[requestId] = {host, port, Clock::now()};
}

void dropDigestsOfCutDownloads(std::vector<DownloadRecord>& downloads, const std::vector<ConnectionEnd>& ends) {
    // How long after the content ended the broker may yet note the end that cut it; a server that
    // keeps its connection open after a whole body (as HTTP/1.1 and 2 do) leaves it open far longer.
    constexpr auto endNoticedWithin = std::chrono::seconds(2);
    for (DownloadRecord& download : downloads) {
        if (!download.unproven || download.sha256.empty())
            continue;
        const DownloadRecord::Unproven& read = *download.unproven;
        // Content asked for at 10 s and ended at 12 s is taken as cut by a connection that ended
        // at 13.5 s, but not by one that ended at 14.5 s. The lastData test leaves out connections
        // to the same server that were already idle when the request went out.
        const bool cut = std::any_of(ends.begin(), ends.end(), [&](const ConnectionEnd& end) {
            return end.host == read.host && end.port == read.port && end.lastData >= read.sent && end.ended <= read.ended + endNoticedWithin;
        });
        if (cut)
            download.sha256.clear();
    }
}

void VisitDownloads::onWillBegin(const json& p, const std::string& pageSession, const std::map<std::string, std::string>& frameSessions) {
    const std::string guid = stringOf(p, "guid");
    if (guid.empty() || announced_.count(guid))
        return;
    if (full()) {
        seen_.downloadCapMet = true;
        return;
    }
    DownloadRecord download;
    download.url = stringOf(p, "url").substr(0, 2048);
    download.name = stringOf(p, "suggestedFilename");
    const std::string url = stringOf(p, "url");
    // This is the index the record is about to take, as either way out below adds exactly one.
    // Nothing else may be added to seen_.downloads in between, or onProgress would change the
    // wrong record.
    announced_[guid] = seen_.downloads.size();
    // An ordinary address is recorded without content, and its size can still come through
    // onProgress. A Blob or data: address left unread because the budget is spent also sets the
    // cap flag.
    if (!isPageHeldAddress(url) || spent()) {
        seen_.downloadCapMet = seen_.downloadCapMet || isPageHeldAddress(url);
        seen_.downloads.push_back(std::move(download));
        return;
    }
    // The frame that started it may be one of another site, in a session of its own, or a frame
    // within one: its own session holds it, and no other.
    const std::string frameId = stringOf(p, "frameId");
    std::vector<std::string> sessions;
    if (const auto own = frameSessions.find(frameId); own != frameSessions.end())
        sessions.push_back(own->second);
    sessions.push_back(pageSession);
    for (const auto& [target, session] : frameSessions)
        if (std::find(sessions.begin(), sessions.end(), session) == sessions.end())
            sessions.push_back(session);
    ContentRead read = ContentRead::frameNotHere;
    DownloadReader reader = this->reader();
    // Stops at the first session that has the frame, even if the read there was cut or failed. If
    // none has it, the download is kept as unread.
    for (const std::string& session : sessions)
        if ((read = reader.readPageHeld(session, frameId, url, download)) != ContentRead::frameNotHere)
            break;
    keep(std::move(download), read == ContentRead::frameNotHere ? ContentRead::unread : read);
}

void VisitDownloads::onProgress(const json& p) {
    const auto known = announced_.find(stringOf(p, "guid"));
    if (known == announced_.end() || known->second >= seen_.downloads.size())
        return;
    DownloadRecord& download = seen_.downloads[known->second];
    const auto total = numberOf<std::int64_t>(p, "totalBytes", 0);
    // The size only grows, and only while there is no digest, so the size of hashed content is not
    // overwritten. With a limit of 100, a reported total of 150 is noted as 100.
    if (download.sha256.empty() && total > download.bytes)
        download.bytes = std::min<std::int64_t>(total, settings_.maxDownloadBytes);
}

void VisitDownloads::fromPopup(const std::string& session, const std::string& frameId, const std::string& address) {
    DownloadRecord download;
    download.url = address.substr(0, 2048);
    // A spent budget counts as a cut read, so the popup is dropped and the cap flag set without
    // asking the browser. full() is not tested here: the caller has to do that.
    const ContentRead read = !spent() ? reader().readPageHeld(session, frameId, address, download) : ContentRead::cut;
    if (read == ContentRead::cut)
        seen_.downloadCapMet = true;  // the page held more than could be read
    if (read != ContentRead::whole || (!download.executableContent && shownAsPage(download.mediaType)))
        return;
    bytes_ += download.bytes;
    seen_.downloads.push_back(std::move(download));
}

DownloadReader VisitDownloads::reader() const {
    // Each caller tests spent() first, so the budget handed over is above zero.
    return DownloadReader(pipe_, settings_.maxDownloadBytes - bytes_, std::min(Clock::now() + settings_.downloadReadTime, readBy_));
}

void VisitDownloads::keep(DownloadRecord download, ContentRead read) {
    if (read == ContentRead::cut)
        seen_.downloadCapMet = true;  // more came than could be read, or for longer
    if (read == ContentRead::whole)
        bytes_ += download.bytes;
    seen_.downloads.push_back(std::move(download));
}

}  // namespace gw::scanner
