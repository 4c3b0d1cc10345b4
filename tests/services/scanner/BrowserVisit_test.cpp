// A visit over a stand-in for the browser's end of the DevTools pipe: the events a page makes the
// browser send faster than the visit reads them are dropped at the queue's bound, and the visit
// says which kinds it lost (its report names their stages as limited).
#include "services/scanner/BrowserVisit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

using namespace gw::scanner;
using namespace std::chrono_literals;

namespace {

// The browser's end: answers every command as a page target would, and before it answers the
// first one sends `flood` events of `method` at once, while the visit waits for that answer.
struct FloodingBrowser {
    int commands[2] = {-1, -1};
    int answers[2] = {-1, -1};
    std::thread peer;

    FloodingBrowser(const std::string& method, int flood) {
        EXPECT_EQ(pipe2(commands, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(answers, O_CLOEXEC), 0);
        peer = std::thread([=, this] {
            std::string command;
            bool flooded = false;
            for (char c; read(commands[0], &c, 1) == 1;) {
                if (c != '\0') {
                    command.push_back(c);
                    continue;
                }
                const auto id = nlohmann::json::parse(command, nullptr, false).value("id", 0);
                command.clear();
                if (!flooded) {
                    const std::string event =
                        nlohmann::json{{"method", method}, {"sessionId", "session"}, {"params", {{"requestId", "1"}, {"url", "wss://a.example/"}}}}.dump();
                    std::string batch;
                    for (int i = 0; i < flood; ++i)
                        batch += event + '\0';
                    writeAll(batch);
                    flooded = true;
                }
                writeAll(nlohmann::json{{"id", id}, {"result", {{"targetId", "page"}, {"sessionId", "session"}}}}.dump() + '\0');
            }
            close(answers[1]);  // the visit's pipe closed its end: the browser goes
        });
    }
    ~FloodingBrowser() {
        if (peer.joinable())
            peer.join();
        close(commands[0]);
    }
    void writeAll(const std::string& text) {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t wrote = write(answers[1], text.data() + done, text.size() - done);
            if (wrote <= 0)
                return;
            done += static_cast<std::size_t>(wrote);
        }
    }
};

// A visit of https://a.example/ through `pipe` that ends at its time limit, `limit` from now.
BrowserObservation visit(DevToolsPipe& pipe, std::chrono::milliseconds limit) {
    const BrowserCellSettings settings;
    const std::atomic<bool> cancel = false;
    const BrowserCell::Announce announce;
    const BrowserCell::Progress progress;
    return BrowserVisit(settings, pipe, BrowserVisit::Clock::now() + limit, "__gwtest", cancel, announce, progress)
        .run("https://a.example/");
}

}  // namespace

// Whatever kind of event the page floods the browser with while the visit waits for an answer,
// the visit's observation names the kinds dropped.
TEST(ScannerBrowserVisit, EventsDroppedAtTheQueuesBoundAreNamedInTheObservation) {
    for (const char* method : {"Network.webSocketCreated", "Runtime.bindingCalled", "Network.requestWillBeSent", "Page.frameNavigated"}) {
        BrowserObservation seen;
        {
            FloodingBrowser browser(method, 200);
            DevToolsBounds bounds;
            bounds.maxQueuedEvents = 8;
            DevToolsPipe pipe(browser.commands[1], browser.answers[0], BrowserVisit::events(), bounds);
            // Nothing ever loads: the visit runs to its time limit.
            seen = visit(pipe, 1500ms);
            EXPECT_GE(pipe.droppedEvents(), 200u - 8u) << method;
        }
        EXPECT_EQ(seen.droppedEvents, std::set<std::string>{method}) << method;
    }
}

// A visit whose events all fit names no stage for them.
TEST(ScannerBrowserVisit, AVisitThatDroppedNothingLimitsNoStageForIt) {
    FloodingBrowser browser("Network.webSocketCreated", 4);
    DevToolsBounds bounds;
    bounds.maxQueuedEvents = 8;
    DevToolsPipe pipe(browser.commands[1], browser.answers[0], BrowserVisit::events(), bounds);
    const BrowserObservation seen = visit(pipe, 500ms);
    EXPECT_TRUE(seen.droppedEvents.empty());
    EXPECT_EQ(seen.behaviors, std::set<std::string>{"websocket"});
}
