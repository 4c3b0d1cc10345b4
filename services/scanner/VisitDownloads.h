// The downloads of one visit, however the page starts them: a response that is a file rather than
// a page (paused at its headers, its body read from the browser as a stream, then refused), a
// download the browser itself begins and announces (an anchor with a download name, a Blob or
// data: address, a response let through as a page: the browser's download behaviour is deny, and
// what a Blob or data: address held is read back from the frame that made it), and what a popup
// of a Blob or data: address held. Each is read into memory only to be measured and hashed:
// nothing reaches the disk and nothing runs. At most 16 are kept, their reading within the
// download budget, each for the download read time at most and never past the time kept for
// reading the page.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "services/scanner/BrowserCell.h"
#include "services/scanner/DevToolsPipe.h"
#include "services/scanner/DownloadReader.h"
#include "services/scanner/EgressBroker.h"

namespace gw::scanner {

// A paused response's headers as one object, by their names as sent.
nlohmann::json responseHeaders(const nlohmann::json& paused);
// A header's value, its name matched in any case ("" when there is none); `name` in lower case.
std::string headerValue(const nlohmann::json& headers, const std::string& name);
// Whether a response is a download rather than a page: an attachment, or a type no browser renders.
bool isDownload(const nlohmann::json& headers, const std::string& resourceType);

// A body sent without a length that proves it whole (in chunks, or until its connection ends)
// ends, to the browser's reader, the same whether it was whole or cut: the browser keeps its
// own verdict. Its connection tells: the download's content was cut when a connection to its
// server, one that had carried data since the request went out, ended under the browser before
// the content ended, or a moment after (the browser may read the server's close alert before the
// broker reads the end that follows it). Such a download keeps its size so far and loses its digest.
// A server that closes its connection right after a whole body is read the same way: its body is
// not known to be whole.
void dropDigestsOfCutDownloads(std::vector<DownloadRecord>& downloads, const std::vector<ConnectionEnd>& ends);

class VisitDownloads {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t maxKept = 16;

    // readBy: when every reading ends, whatever is left of it.
    VisitDownloads(const BrowserCellSettings& settings, DevToolsPipe& pipe, Clock::time_point readBy, BrowserObservation& seen);

    // Whether as many downloads are kept as may be.
    bool full() const { return seen_.downloads.size() >= maxKept; }
    // Whether the download budget is spent.
    bool spent() const { return bytes_ >= settings_.maxDownloadBytes; }

    // The request paused as `requestId` goes out now, to the server host:port (named as the broker
    // names it). At most one entry per request the visit lets out, which the request cap bounds.
    void noteSent(const std::string& requestId, const std::string& host, int port);
    // The response paused at its headers as `requestId` in `session` is a download: its body is
    // read and the download kept. The caller then fails the request (or stops the navigation).
    void fromResponse(const std::string& session, const std::string& requestId, const nlohmann::json& headers, const std::string& url);
    // Browser.downloadWillBegin. pageSession: the page target's; frameSessions: the sessions of the
    // frames of other sites, by frame id. The frame that started it holds what a Blob or data:
    // address held: its own session, or the page's, or another frame's.
    void onWillBegin(const nlohmann::json& p, const std::string& pageSession, const std::map<std::string, std::string>& frameSessions);
    // Browser.downloadProgress: the size the browser found, for a download whose content was not read.
    void onProgress(const nlohmann::json& p);
    // What a popup of a Blob or data: address held, in the frame `frameId` of `session`: kept when
    // the browser would have saved it rather than shown it.
    void fromPopup(const std::string& session, const std::string& frameId, const std::string& address);

private:
    // A reader of one download's content: within what is left of the download budget, for the
    // download read time at most, and never past readBy_.
    DownloadReader reader() const;
    // Records a download, however much of it was read.
    void keep(DownloadRecord download, ContentRead read);

    const BrowserCellSettings& settings_;
    DevToolsPipe& pipe_;
    const Clock::time_point readBy_;
    BrowserObservation& seen_;
    std::int64_t bytes_ = 0;
    // The downloads the browser announced, by its id, and where each is in seen_.downloads.
    std::map<std::string, std::size_t> announced_;
    struct Sent {
        std::string host;
        int port = 0;
        Clock::time_point at;
    };
    std::map<std::string, Sent> sent_;  // by request id
};

}  // namespace gw::scanner
