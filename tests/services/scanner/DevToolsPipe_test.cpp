// The DevTools pipe against a peer standing in for the browser's end of it: a page that floods the
// browser with events while a command waits leaves the pipe holding a bounded queue of only the
// events its owner reads.
#include "services/scanner/DevToolsPipe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

using namespace gw::scanner;
using namespace std::chrono_literals;

namespace {

// The browser's end: reads one command, then writes what the test gives before answering it, and
// closes its end.
struct BrowserEnd {
    int commands[2] = {-1, -1};
    int answers[2] = {-1, -1};
    std::thread peer;

    BrowserEnd() {
        EXPECT_EQ(pipe2(commands, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(answers, O_CLOEXEC), 0);
    }
    ~BrowserEnd() {
        if (peer.joinable())
            peer.join();
        close(commands[0]);
    }
    // Once a command has come: `count` events of `method` with about `bytes` of text each, then
    // the answer to the command.
    void floodBeforeAnswering(const std::string& method, int count, std::size_t bytes) {
        peer = std::thread([=, this] {
            std::string command;
            char c;
            while (read(commands[0], &c, 1) == 1 && c != '\0')
                command.push_back(c);
            const auto id = nlohmann::json::parse(command)["id"].get<int>();
            const std::string event = nlohmann::json{{"method", method}, {"params", {{"text", std::string(bytes, 'x')}}}}.dump();
            std::string batch;
            for (int i = 0; i < count; ++i) {
                batch += event;
                batch.push_back('\0');
                if (batch.size() > 256 * 1024 || i + 1 == count) {
                    writeAll(batch);
                    batch.clear();
                }
            }
            writeAll(nlohmann::json{{"method", "Page.loadEventFired"}, {"params", nlohmann::json::object()}}.dump() + '\0');
            writeAll(nlohmann::json{{"id", id}, {"result", {{"answered", true}}}}.dump() + '\0');
            close(answers[1]);  // the browser goes, as after a visit
        });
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

}  // namespace

// A console message of 1 KB a time, 20 MB of them, while a command waits: none is kept, and the
// event the owner reads comes first.
TEST(ScannerDevToolsPipe, EventsTheOwnerDoesNotReadAreNotKept) {
    BrowserEnd browser;
    DevToolsPipe pipe(browser.commands[1], browser.answers[0], {"Page.loadEventFired", "Network.webSocketCreated"});
    browser.floodBeforeAnswering("Runtime.consoleAPICalled", 20'000, 1024);
    const auto answer = pipe.call("Runtime.enable", nlohmann::json::object(), {}, 120s);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["answered"], true);
    const auto first = pipe.nextEvent(1s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->method, "Page.loadEventFired");
    EXPECT_FALSE(pipe.nextEvent(10ms));
    EXPECT_EQ(pipe.droppedEvents(), 0u);
    EXPECT_TRUE(pipe.droppedKinds().empty());
}

// Events the owner reads stay within the queue's bounds, by number and by size; the rest are
// dropped and counted.
TEST(ScannerDevToolsPipe, TheQueueOfEventsIsBounded) {
    struct Case {
        const char* name;
        DevToolsBounds bounds;
        std::size_t eventBytes;
        std::size_t mostKept;
    };
    const std::vector<Case> cases = {
        {"by number", {32 * 1024 * 1024, 100, 16 * 1024 * 1024}, 64, 100},
        {"by size", {32 * 1024 * 1024, 4096, 64 * 1024}, 1024, 64},
    };
    for (const Case& c : cases) {
        BrowserEnd browser;
        DevToolsPipe pipe(browser.commands[1], browser.answers[0], {"Page.loadEventFired", "Network.webSocketCreated"}, c.bounds);
        browser.floodBeforeAnswering("Network.webSocketCreated", 5'000, c.eventBytes);
        ASSERT_TRUE(pipe.call("Page.navigate", nlohmann::json::object(), {}, 120s)) << c.name;
        std::size_t kept = 0;
        while (pipe.nextEvent(10ms))
            ++kept;
        EXPECT_LE(kept, c.mostKept) << c.name;
        EXPECT_GE(kept, c.mostKept / 2) << c.name;
        EXPECT_EQ(kept + pipe.droppedEvents(), 5'001u) << c.name;
        EXPECT_TRUE(pipe.droppedKinds().count("Network.webSocketCreated")) << c.name;
    }
}
