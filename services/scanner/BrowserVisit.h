// One visit of the browser cell, driven over its DevTools pipe once the browser runs: the blank
// tab it starts with taken (or a target made) and its domains enabled, the navigation sent, then
// one handler per event the browser sends until the page has loaded and been quiet for the settle
// time (or the settle cap ends the wait), the last quarter of the time limit comes, the browser
// goes or the job is cancelled; then the cell's way out shut (the broker's), the page's main frame
// read and its screenshot taken, at once, its other frames read, and its controls pressed in every
// frame to see what they would copy (PageClicks). A page still unsettled halfway through its watch
// is read and shot then too, without stopping the watch, in case its process is too busy for the
// final reading to end in time (BrowserVisitReading.cpp). Frames of other sites and workers of every kind
// run in targets of their own, attached as they start and held until their requests are paused as
// the page's are: each frame is made ready on a thread of its own, a few at a time, so no frame's
// process (slow to start, or kept busy by the page) holds the watch; one not ready by the watch's
// end never runs. Every paused request is answered at once, in the session it came from, until the
// watch ends; none after. A dialog the page opens is dismissed (PageDialogs). Its downloads are
// read by VisitDownloads, its popups followed by VisitPopups. What it saw is the visit's
// BrowserObservation.
//
// The browser's start and end (its sandbox, the watchdog past the time limit, its profile) are the
// BrowserCell's.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/scanner/BrowserCell.h"
#include "services/scanner/DevToolsPipe.h"
#include "services/scanner/VisitDownloads.h"
#include "services/scanner/VisitFrames.h"
#include "services/scanner/VisitPopups.h"

namespace gw::scanner {

class BrowserVisit {
public:
    using Clock = std::chrono::steady_clock;

    // The events a visit reads; the pipe queues no other.
    static std::set<std::string> events();

    // bindingName: the page binding the cell's scripts report through (a name nobody can guess).
    BrowserVisit(const BrowserCellSettings& settings, DevToolsPipe& pipe, Clock::time_point deadline, std::string bindingName,
                 const std::atomic<bool>& cancel, const BrowserCell::Announce& announce, const BrowserCell::Progress& progress,
                 const BrowserCell::ShutEgress& shutEgress = {});

    BrowserObservation run(const std::string& address);

private:
    using json = nlohmann::json;

    std::optional<json> call(const std::string& method, const json& params = json::object(), bool inSession = true);
    std::optional<json> callIn(const std::string& session, const std::string& method, const json& params = json::object());
    bool send(const std::string& method, const json& params);
    // Sends to the session whose event is being handled.
    bool answer(const std::string& method, const json& params);
    // The browser's settings, the page target and its domains; false when the browser would not take them.
    bool prepare();
    // The event loop, until the page has settled or the visit must end; frames not ready by then never run.
    void watch();
    void watchFor();
    // One handler per event; false when the visit ends with it.
    bool onRequestPaused(const json& p);
    bool onResponsePaused(const json& p, const std::string& id, const std::string& type, const std::string& url,
                          const std::string& network, bool mainNavigation);
    void onDownload(const json& p, const json& headers, const std::string& id, const std::string& url, const std::string& network,
                    bool mainNavigation);
    void waitForTheFirstPage();
    bool onRequestWillBeSent(const json& p);
    void onResponseReceived(const json& p);
    void onFrameNavigated(const json& p);
    void onLoadEventFired();
    void onNavigationRequested(const json& p);
    void onLoadingFailed(const json& p);
    void onBindingCalled(const json& p);
    // A frame of another site starts in a target of its own, waiting for the visit.
    void onFrameAttached(const json& p);
    void onFrameDetached(const json& p);
    // The page has been quiet for the settle time since its last change, request or timer due,
    // or the settle cap has come (and the observation says whether the page was still busy).
    bool settled();
    void noteChange();
    void onPopup(const std::string& address);
    // The main frame read and the page's screenshot taken, at once, then its other frames.
    void readAndShootPage();
    void readPage();
    void makeReaderWorld();
    void readFrames();
    // A page that has not settled halfway through the watch is read and shot then too, as the
    // watch goes on: should its process be too busy for the final reading to end in time (a
    // storm of frames, a busy machine), the page is read as it stood then.
    struct EarlyRead {
        BrowserObservation page;
        std::string screenshot;
    };
    void readEarly();
    // The early reading, once it has ended; nothing when there was none.
    const EarlyRead* earlyRead();
    void takePageOf(const BrowserObservation& read);
    // The page's screenshot as PNG, waited for until `by`; nothing when the browser gave none.
    std::string screenshot(Clock::time_point by) const;

    void pushHop(const std::string& url, const char* kind, const std::string& request);
    bool lastHopIs(const std::string& request) const;
    // Takes back the hops a stopped navigation added; the first hop stays whatever happens.
    void dropHopsOf(const std::string& request);
    // The committed page has loaded: the first time is the visit's load moment, and what the
    // page does next is watched for the settle time from now.
    void markLoaded();
    // Stops a navigation of the main frame where it stands: the page it would have replaced
    // stays, and no answer is made up in a server's name. A page that started to navigate
    // before its load ended its own loading: it gets no load event, and is read as it stands.
    void stopNavigation(const std::string& id, const std::string& request);
    void announceOrigin(const std::string& origin);

    const BrowserCellSettings& settings_;
    DevToolsPipe& pipe_;
    const Clock::time_point deadline_;
    // The last quarter of what the visit has once the browser runs is kept for reading the page
    // and taking its screenshot: the watch, and every download's reading, end before it, however
    // the page keeps them busy.
    const Clock::time_point readBy_;
    const std::string bindingName_;
    const std::atomic<bool>& cancel_;
    const BrowserCell::Announce& announce_;
    const BrowserCell::Progress& progress_;
    const BrowserCell::ShutEgress shutEgress_;

    BrowserObservation seen_;
    std::string session_;
    std::string mainFrame_;
    std::string mainRequest_;
    bool ready_ = false;
    bool loaded_ = false;
    std::optional<Clock::time_point> settleUntil_;
    Clock::time_point settleCap_;
    std::optional<Clock::time_point> lastChange_;
    std::set<Clock::time_point> timersDue_;  // of the page's own timers, within the horizon
    std::string replyTo_;  // the session of the event being handled
    // The frames of other sites attached so far, by frame id, with their sessions (those past the
    // frame cap run unread, their requests still paused); and how many were attached.
    std::map<std::string, std::string> frameSessions_;
    int framesAttached_ = 0;
    // The network request of each hop, in step with seen_.hops; and the main frame's navigations
    // the cell stopped itself, whose outcome is the cell's and not a server's.
    std::vector<std::string> hopRequests_;
    std::set<std::string> stoppedHere_;
    int requests_ = 0;
    VisitDownloads downloads_;
    VisitPopups popups_;
    std::future<std::optional<json>> readerWorld_;  // the reader's world, made as the page commits
    Clock::time_point earlyReadAt_;
    bool earlyAsked_ = false;
    std::future<EarlyRead> early_;
    std::optional<EarlyRead> earlyTaken_;
    VisitFrames frames_;  // last: the frames being made ready end before anything they read goes
};

}  // namespace gw::scanner
