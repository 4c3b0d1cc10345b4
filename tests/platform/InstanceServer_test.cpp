/*
 * Runs a real InstanceServer on a Unix socket in a temporary folder and talks to it through
 * InstanceClient or through raw sockets that misbehave on purpose. A test first opens the
 * listening socket, then builds the server on it, and the server reports frames and dropped
 * connections to the recorder's handlers. Those calls arrive while the test thread is blocked in a
 * client call, so the recorder's lists are shared under its mutex. The server is a local of the
 * test body and is thus gone before TearDown closes the socket and before the recorder is
 * destroyed.
 */
#include "platform/InstanceServer.h"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/InstanceClient.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* appID = "app.glintwatch.Glintwatch";
// The user ID that Linux systems conventionally give to an account without privileges. The tests
// that need root switch to it to act as a different user.
constexpr uid_t nobody = 65534;

// Passing another id yields a well-formed frame that is addressed to a different application.
std::string openFrame(const std::string& url, const std::string& id = appID) {
    return InstanceFrame::forLinks(id, {url}, SourceApplication{"Mail", std::nullopt}, "").encode();
}

// Records what the server hands out, with a wait for the next change.
struct Recorder {
    // Guards both lists, which the handlers fill while a test is waiting.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<InstanceFrame> frames;
    std::vector<InstanceServer::Drop> drops;

    InstanceServer::FrameHandler frameHandler() {
        // Keeps a plain pointer to the recorder, which must therefore outlive the server. The
        // accepted reply is what the client reports as delivered.
        return [this](InstanceFrame&& frame) {
            std::lock_guard<std::mutex> guard(mutex);
            frames.push_back(std::move(frame));
            changed.notify_all();
            return InstanceFrame::Reply::accepted;
        };
    }
    InstanceServer::DropHandler dropHandler() {
        return [this](InstanceServer::Drop drop) {
            std::lock_guard<std::mutex> guard(mutex);
            drops.push_back(drop);
            changed.notify_all();
        };
    }
    bool waitForDrops(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        // The count is checked before the first wait, so a drop already recorded returns at once.
        // After 10 seconds without enough drops the answer is false.
        return changed.wait_for(lock, 10s, [&] { return drops.size() >= count; });
    }
};

class InstanceServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gw-server-XXXXXX").string();
        // mkdtemp replaces the X characters inside the string itself, so the pattern holds the
        // real path afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = (dir_ / "s.sock").string();
    }
    void TearDown() override {
        // Still -1 in a test that never called listenHere.
        if (listenFD_ >= 0) close(listenFD_);
        fs::remove_all(dir_);
    }

    sockaddr_un address() const {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and one byte is kept back, so the path stays NUL-terminated.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        return address;
    }
    void listenHere() {
        listenFD_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un a = address();
        ASSERT_EQ(bind(listenFD_, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        // The backlog lets clients connect before the server accepts them, which the test of the
        // connection cap relies on.
        ASSERT_EQ(listen(listenFD_, 16), 0);
    }
    // A raw connection that sends the given bytes (possibly none) and keeps the socket open.
    int rawClient(const std::string& bytes) {
        // The caller owns the descriptor and closes it. The checks use EXPECT because GoogleTest's
        // fatal assertions cannot leave a function that returns a value.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un a = address();
        EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        if (!bytes.empty()) {
            EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        }
        return fd;
    }
    // True when the server closes the connection without a reply within the timeout.
    static bool closedWithoutReply(int fd, int timeoutMs) {
        pollfd entry{fd, POLLIN, 0};
        // A time-out gives 0 and counts as not closed.
        if (poll(&entry, 1, timeoutMs) != 1) return false;
        char byte;
        const ssize_t n = recv(fd, &byte, 1, 0);
        // Zero is an orderly close. A reset counts too, since closing a socket with bytes still
        // unread can cause one, as with the body sent in the oversized test. A received byte would
        // be a reply.
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    InstanceClient::Result sendFrame(const std::string& frame, std::chrono::milliseconds wait = 3000ms) {
        // The wait becomes an absolute deadline on the steady clock, which a change of the system
        // time does not move.
        return InstanceClient::send(path_, frame, Clock::now() + wait);
    }

    fs::path dir_;
    std::string path_;
    int listenFD_ = -1;
    Recorder recorder_;
};

TEST_F(InstanceServerTest, DeliversOneFrameAndRefusesMalformedOrForeignApplicationFrames) {
    listenHere();
    InstanceServer server(listenFD_, appID, recorder_.frameHandler(), recorder_.dropHandler());
    EXPECT_EQ(sendFrame(openFrame("https://a.example/")), InstanceClient::Result::delivered);
    EXPECT_EQ(sendFrame(openFrame("https://a.example/", "other.App")), InstanceClient::Result::refused);
    std::string broken = openFrame("https://a.example/");
    broken[12] = 0;  // app ID length
    EXPECT_EQ(sendFrame(broken), InstanceClient::Result::refused);

    // Nothing is waited for here, so the test relies on a frame or drop being recorded before its
    // reply reaches the client. The drops then follow the order of the sends.
    std::lock_guard<std::mutex> guard(recorder_.mutex);
    ASSERT_EQ(recorder_.frames.size(), 1u);
    EXPECT_EQ(recorder_.frames[0].urls, std::vector<std::string>{"https://a.example/"});
    EXPECT_EQ(recorder_.drops, (std::vector{InstanceServer::Drop::otherApp, InstanceServer::Drop::malformed}));
}

TEST_F(InstanceServerTest, AFrameArrivingInPiecesIsDeliveredWhole) {
    listenHere();
    InstanceServer server(listenFD_, appID, recorder_.frameHandler(), recorder_.dropHandler());
    const std::string frame = openFrame("https://pieces.example/");
    // Cut inside the header, at its end and inside the body; the server reads each piece as it comes.
    const int fd = rawClient(frame.substr(0, 5));
    // Piece boundaries in bytes: 5 to 12 completes the header, 12 to 20 starts the body and the
    // last piece brings the rest.
    for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{5, 12}, {12, 20}, {20, frame.size()}}) {
        // Gives the server time to read one piece before the next is sent; without the pause they
        // could merge into a single read.
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(send(fd, frame.data() + from, to - from, MSG_NOSIGNAL), ssize_t(to - from));
    }
    pollfd entry{fd, POLLIN, 0};
    // A bounded wait, so a missing reply fails the test instead of blocking recv.
    ASSERT_EQ(poll(&entry, 1, 3000), 1);
    unsigned char reply = 0xff;
    EXPECT_EQ(recv(fd, &reply, 1, 0), 1);
    EXPECT_EQ(reply, static_cast<unsigned char>(InstanceFrame::Reply::accepted));
    close(fd);
    std::lock_guard<std::mutex> guard(recorder_.mutex);
    ASSERT_EQ(recorder_.frames.size(), 1u);
    EXPECT_EQ(recorder_.frames[0].urls, std::vector<std::string>{"https://pieces.example/"});
    EXPECT_TRUE(recorder_.drops.empty());
}

TEST_F(InstanceServerTest, OversizedFrameIsDroppedAndOthersAreServed) {
    listenHere();
    InstanceServer server(listenFD_, appID, recorder_.frameHandler(), recorder_.dropHandler());
    std::string header = openFrame("https://a.example/").substr(0, 12);
    // The length is little-endian, so 0x20 in its third byte is 32 * 65536 = 2097152.
    header[8] = 0, header[9] = 0, header[10] = 0x20, header[11] = 0;  // announces 2 MiB
    const int big = rawClient(header + std::string(4096, 'x'));
    EXPECT_TRUE(closedWithoutReply(big, 2000));
    close(big);
    EXPECT_EQ(sendFrame(openFrame("https://b.example/")), InstanceClient::Result::delivered);
    // The client may see the close before the drop is recorded, hence the wait.
    ASSERT_TRUE(recorder_.waitForDrops(1));
    EXPECT_EQ(recorder_.drops[0], InstanceServer::Drop::oversized);
}

TEST_F(InstanceServerTest, SilentClientIsDroppedAtItsDeadlineWithoutBlockingOthers) {
    listenHere();
    InstanceServer server(listenFD_, appID, recorder_.frameHandler(), recorder_.dropHandler(),
                          InstanceServer::Limits{8, 1000ms});
    const int silent = rawClient("");
    // The full 12-byte header and 8 bytes of body: a client that starts well and then stalls.
    const int half = rawClient(openFrame("https://a.example/").substr(0, 20));
    EXPECT_EQ(sendFrame(openFrame("https://b.example/")), InstanceClient::Result::delivered);
    {
        std::lock_guard<std::mutex> guard(recorder_.mutex);
        EXPECT_TRUE(recorder_.drops.empty());  // served while the other two still held their slots
    }
    // The 3 seconds allowed here are well past the server's limit of 1000 ms.
    EXPECT_TRUE(closedWithoutReply(silent, 3000));
    EXPECT_TRUE(closedWithoutReply(half, 3000));
    close(silent);
    close(half);
    ASSERT_TRUE(recorder_.waitForDrops(2));
    EXPECT_EQ(recorder_.drops, (std::vector{InstanceServer::Drop::timedOut, InstanceServer::Drop::timedOut}));
}

TEST_F(InstanceServerTest, ConnectionsBeyondTheCapWaitInTheQueueAndAreServedLater) {
    listenHere();
    InstanceServer server(listenFD_, appID, recorder_.frameHandler(), recorder_.dropHandler(),
                          InstanceServer::Limits{1, 300ms});
    const int silent = rawClient("");
    std::this_thread::sleep_for(50ms);  // the silent one takes the only slot
    const auto start = Clock::now();
    EXPECT_EQ(sendFrame(openFrame("https://b.example/")), InstanceClient::Result::delivered);
    // After the 50 ms pause about 250 ms of the silent client's 300 remain. A frame served only
    // once the slot is free therefore takes more than 150 ms, with some slack, while one served
    // straight away would fail here.
    EXPECT_GE(Clock::now() - start, 150ms);
    close(silent);
}

TEST_F(InstanceServerTest, ConnectionFromAnotherUserIsRefusedWithoutAReply) {
    if (geteuid() != 0) GTEST_SKIP() << "changing user needs root";
    // mkdtemp creates the folder for its owner only. Opening up the folder and the socket lets the
    // other user connect, so the refusal has to come from the server.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    listenHere();
    ASSERT_EQ(chmod(path_.c_str(), 0777), 0);
    InstanceServer server(listenFD_, appID, recorder_.frameHandler(), recorder_.dropHandler());
    // Built before the fork, so the child needs little more than system calls. Another thread
    // could hold a lock, such as the allocator's, at the moment of forking.
    const std::string frame = openFrame("https://a.example/");
    const sockaddr_un a = address();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups go first, because the right to change them is lost with setuid. The exit code
        // tells the parent what went wrong: 10 for switching user, 11 for connecting, 12 for an
        // unexpected reply.
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(10);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) _exit(11);
        (void)send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        char byte;
        const ssize_t n = recv(fd, &byte, 1, 0);
        _exit(n == 1 ? 12 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(recorder_.waitForDrops(1));
    std::lock_guard<std::mutex> guard(recorder_.mutex);
    EXPECT_EQ(recorder_.drops[0], InstanceServer::Drop::foreignPeer);
    EXPECT_TRUE(recorder_.frames.empty());
}

TEST_F(InstanceServerTest, ClientRefusesAListenerOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "changing user needs root";
    // Lets the other user create its socket in this folder. The test itself never listens.
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const sockaddr_un a = address();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(10);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) _exit(11);
        (void)!write(ready[1], "r", 1);
        const int peer = accept(fd, nullptr, nullptr);
        char byte;
        const ssize_t n = peer >= 0 ? recv(peer, &byte, 1, 0) : -1;
        _exit(n > 0 ? 12 : 0);  // the client must not send anything
    }
    // With the parent's copy of the write end closed, a child that exits early makes the read
    // below return 0 instead of hanging.
    close(ready[1]);
    char byte;
    // The byte is written after listen has succeeded, so the client cannot connect too early.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_EQ(sendFrame(openFrame("https://a.example/")), InstanceClient::Result::wrongPeer);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace gw
