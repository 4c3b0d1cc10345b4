// The DevTools pipe against a peer standing in for the browser's end of it: a page that floods the
// browser with events while a command waits leaves the pipe holding a bounded queue of only the
// events its owner reads.
#include "services/scanner/DevToolsPipe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <set>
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

// A message past the bound (an answer a page made huge, an event with a page's huge text) costs
// only itself: its command fails at once instead of waiting out its time, the event counts as
// dropped, and the pipe goes on with the browser's next message.
TEST(ScannerDevToolsPipe, AMessagePastTheBoundCostsOnlyItself) {
    int commands[2], answers[2];
    ASSERT_EQ(pipe2(commands, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(answers, O_CLOEXEC), 0);
    const std::size_t bound = 1024 * 1024;
    const auto readCommand = [&] {
        std::string command;
        char c;
        while (read(commands[0], &c, 1) == 1 && c != '\0')
            command.push_back(c);
        return nlohmann::json::parse(command)["id"].get<std::int64_t>();
    };
    const auto writeAll = [&](const std::string& text) {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t wrote = write(answers[1], text.data() + done, text.size() - done);
            if (wrote <= 0)
                return;
            done += static_cast<std::size_t>(wrote);
        }
    };
    std::promise<void> finished;
    std::thread peer([&] {
        const std::int64_t first = readCommand();
        // The browser writes an answer's id first, and an event's method.
        const std::string huge(3 * bound, 'x');
        writeAll("{\"id\":" + std::to_string(first) + ",\"result\":{\"data\":\"" + huge + "\"}}" + '\0');
        writeAll("{\"method\":\"Network.webSocketCreated\",\"params\":{\"url\":\"" + huge + "\"}}" + '\0');
        writeAll(nlohmann::json{{"method", "Page.loadEventFired"}, {"params", nlohmann::json::object()}}.dump() + '\0');
        const std::int64_t second = readCommand();
        writeAll(nlohmann::json{{"id", second}, {"result", {{"answered", true}}}}.dump() + '\0');
        finished.get_future().wait();  // the browser stays until the test is done with it
        close(answers[1]);
    });
    {
        DevToolsPipe pipe(commands[1], answers[0], {"Page.loadEventFired", "Network.webSocketCreated"}, {bound, 4096, 16 * bound});
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_FALSE(pipe.call("IO.read", nlohmann::json::object(), {}, 120s));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s);  // it did not wait out its time
        const auto next = pipe.call("Page.enable", nlohmann::json::object(), {}, 120s);
        ASSERT_TRUE(next);
        EXPECT_EQ((*next)["answered"], true);
        const auto event = pipe.nextEvent(60s);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->method, "Page.loadEventFired");
        EXPECT_FALSE(pipe.closed());
        EXPECT_EQ(pipe.droppedEvents(), 1u);
        EXPECT_EQ(pipe.droppedKinds(), std::set<std::string>{"Network.webSocketCreated"});
        finished.set_value();
        peer.join();
    }
    close(commands[0]);
}

// However the stream is cut into reads, the splitter gives the same messages, none past its
// bound, and holds no more than the bound of one not yet ended.
TEST(ScannerDevToolsPipe, TheSplitterGivesWholeMessagesWithinItsBound) {
    const std::string stream = std::string("{\"id\":1,\"result\":{}}") + '\0' + "{\"id\":2,\"result\":{\"a\":\"" + std::string(100, 'y') +
                               "\"}}" + '\0' + "{\"method\":\"Page.loadEventFired\",\"params\":{}}" + '\0' + "{\"method\":\"Big\",\"x\":\"" +
                               std::string(200, 'z') + "\"}" + '\0' + "{\"id\":3,\"result\":{}}" + '\0';
    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(64), stream.size()}) {
        DevToolsSplitter splitter(120);
        std::vector<std::string> messages;
        std::vector<DevToolsSplitter::Oversized> oversized;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            auto pieces = splitter.feed(std::string_view(stream).substr(at, piece));
            messages.insert(messages.end(), pieces.messages.begin(), pieces.messages.end());
            oversized.insert(oversized.end(), pieces.oversized.begin(), pieces.oversized.end());
            EXPECT_LE(splitter.held(), 120u) << piece;
        }
        ASSERT_EQ(messages.size(), 3u) << piece;
        EXPECT_EQ(messages[0], "{\"id\":1,\"result\":{}}");
        EXPECT_EQ(messages[1], "{\"method\":\"Page.loadEventFired\",\"params\":{}}");
        EXPECT_EQ(messages[2], "{\"id\":3,\"result\":{}}");
        ASSERT_EQ(oversized.size(), 2u) << piece;
        EXPECT_EQ(oversized[0].id, 2);
        EXPECT_EQ(oversized[1].method, "Big");
        EXPECT_FALSE(oversized[1].id);
    }
}
