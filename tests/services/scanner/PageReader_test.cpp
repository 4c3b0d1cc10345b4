// The reading of a settled page over a stand-in for the browser's end of the DevTools pipe: an
// account of the page's frames too big to be sent (a page can make its frames' addresses run to
// megabytes) costs only the frames it would have named, and the report says they went unread.
#include "services/scanner/PageReader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

using namespace gw::scanner;
using namespace std::chrono_literals;

namespace {

// The browser's end: answers the frame tree with a message past the bound, and the page's reading
// with a page of one sign-in form.
struct PageBrowser {
    int commands[2] = {-1, -1};
    int answers[2] = {-1, -1};
    std::thread peer;

    explicit PageBrowser(std::size_t treeBytes) {
        EXPECT_EQ(pipe2(commands, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(answers, O_CLOEXEC), 0);
        peer = std::thread([=, this] {
            std::string command;
            for (char c; read(commands[0], &c, 1) == 1;) {
                if (c != '\0') {
                    command.push_back(c);
                    continue;
                }
                const nlohmann::json asked = nlohmann::json::parse(command, nullptr, false);
                command.clear();
                const auto id = asked.value("id", 0);
                const std::string method = asked.value("method", "");
                nlohmann::json result = nlohmann::json::object();
                if (method == "Page.getFrameTree") {
                    nlohmann::json children = nlohmann::json::array();
                    for (std::size_t at = 0; at * 1024 * 1024 < treeBytes; ++at)
                        children.push_back({{"frame", {{"id", "F" + std::to_string(at)}, {"url", "data:text/html," + std::string(1024 * 1024, 'a')}}}});
                    result = {{"frameTree", {{"frame", {{"id", "MAIN"}, {"url", "https://example.test/"}}}, {"childFrames", children}}}};
                } else if (method == "Page.createIsolatedWorld") {
                    result = {{"executionContextId", 7}};
                } else if (method == "Runtime.evaluate") {
                    result = {{"result",
                               {{"type", "object"},
                                {"value",
                                 {{"title", "Sign in"},
                                  {"language", "en"},
                                  {"text", "Sign in to continue"},
                                  {"fields", nlohmann::json::array()},
                                  {"forms", {{{"action", "https://collector.test/"}, {"method", "post"}, {"kinds", {"password"}}}}}}}}}};
                }
                // The browser writes an answer's id first.
                const std::string answer = "{\"id\":" + std::to_string(id) + ",\"result\":" + result.dump() + "}" + '\0';
                for (std::size_t done = 0; done < answer.size();) {
                    const ssize_t wrote = write(answers[1], answer.data() + done, answer.size() - done);
                    if (wrote <= 0)
                        return;
                    done += static_cast<std::size_t>(wrote);
                }
            }
            close(answers[1]);  // the visit is over: the browser goes
        });
    }
    ~PageBrowser() {
        if (peer.joinable())
            peer.join();
        close(commands[0]);
    }
};

}  // namespace

TEST(ScannerPageReader, FramesNamedInAnAnswerTooBigToSendAreSaidToBeUnread) {
    struct Case {
        const char* name;
        std::size_t treeBytes;
        bool hidden;
    };
    const std::vector<Case> cases = {{"within the bound", 2 * 1024 * 1024, false}, {"past the bound", 12 * 1024 * 1024, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageBrowser browser(c.treeBytes);
        BrowserObservation seen;
        {
            DevToolsPipe pipe(browser.commands[1], browser.answers[0], {}, {8 * 1024 * 1024, 4096, 16 * 1024 * 1024});
            PageReader reader(pipe, std::chrono::steady_clock::now() + 60s, 16);
            reader.readMain("S", "MAIN", seen);
            reader.readFrames("S", "MAIN", {}, seen);
            EXPECT_FALSE(pipe.closed());  // the answer past the bound cost only itself
        }
        EXPECT_TRUE(seen.pageExtracted);
        EXPECT_EQ(seen.title, "Sign in");
        // Every frame named is read (each the stand-in's same page); none when none could be named.
        EXPECT_EQ(seen.forms.size(), c.hidden ? 1u : 3u);
        EXPECT_EQ(seen.frameCapMet, c.hidden);
        EXPECT_EQ(seen.framesUnread, c.hidden ? 1 : 0);
    }
}
