// The real programs against crowds of stalled connections, and their stop when a thread of theirs is
// stuck: the connection table never freezes, new callers are let in among a crowd at the cap, a
// socket its caller has left is closed, and SIGTERM ends the process within its bound
// (ShutdownSignal) whatever its threads do.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/common/ShutdownSignal.h"
#include "tests/services/common/RawConnection.h"
#include "tests/services/common/ServicePrograms.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/WaitUntil.h"

namespace gw::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds boundOf(ServiceKind kind) {
    return kind == ServiceKind::site ? services::ShutdownSignal::siteBound : services::ShutdownSignal::scannerBound;
}

long long millisecondsOf(Clock::duration span) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

class ServicesHttpService : public ::testing::Test {
protected:
    void SetUp() override {
        raiseOpenFileLimit();
        caFile_ = folder_.write("ca.pem", authority_.certificatePEM(), 0644);
    }

    TemporaryFolder folder_;
    TestCertificateAuthority authority_;
    std::filesystem::path caFile_;
};

// The service's sockets on `port` whose caller has closed its side and which the service has not
// closed yet (CLOSE-WAIT), as the system reports them.
std::size_t closeWaiting(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    std::size_t count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state != "08" || local.size() < 5) continue;
        if (std::stoi(local.substr(local.find(':') + 1), nullptr, 16) == port) ++count;
    }
    return count;
}

// New callers, one after another, each from an address of its own, each asking over TLS, on a
// connection of its own, for the product page (which a lane answers from memory): how long the
// slowest took from its connect to its answer, and how many were not answered.
class Prober {
public:
    Prober(int port, std::filesystem::path ca) : port_(port), ca_(std::move(ca)), thread_([this] { run(); }) {}
    ~Prober() { finish(); }

    void finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    std::size_t probes() const { return probes_; }
    std::size_t unanswered() const { return unanswered_; }
    std::size_t answered() const { return probes_ - unanswered_; }
    // Answered within a second of their connect.
    std::size_t answeredInASecond() const { return answered() - late_; }
    Clock::duration slowest() const { return Clock::duration(slowest_.load()); }
    // How each caller slower than a second spent its time.
    std::string slowOnes() {
        std::lock_guard lock(mutex_);
        return slowOnes_;
    }

private:
    void run() {
        for (std::size_t i = 0;; ++i) {
            const std::string source = "127.250." + std::to_string(i / 250 % 250) + "." + std::to_string(1 + i % 250);
            const auto start = Clock::now();
            auto connection = RawConnection::open(port_, source, ca_, false, 5s);
            const auto connected = Clock::now();
            const bool shaken = connection && SSL_do_handshake(connection->ssl()) == 1;
            const auto handshaken = Clock::now();
            const bool answered =
                shaken &&
                connection->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") &&
                connection->readAnswers(1).complete == 1 && connection->readAnswers(1).answers[0].status == 200;
            const auto took = (Clock::now() - start).count();
            ++probes_;
            if (!answered) ++unanswered_;
            else if (took > std::chrono::duration_cast<Clock::duration>(1s).count()) ++late_;
            for (auto seen = slowest_.load(); took > seen && !slowest_.compare_exchange_weak(seen, took);) {
            }
            if (took > std::chrono::duration_cast<Clock::duration>(1s).count() || !answered) {
                std::lock_guard lock(mutex_);
                slowOnes_ += "connect " + std::to_string(millisecondsOf(connected - start)) + " ms, handshake " +
                             std::to_string(millisecondsOf(handshaken - connected)) + " ms, answer " +
                             std::to_string(millisecondsOf(Clock::now() - handshaken)) + " ms" +
                             (answered ? "" : " (unanswered)") + "\n";
            }
            // A caller every tenth of a second or so.
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, 100ms, [this] { return done_; })) return;
        }
    }

    const int port_;
    const std::filesystem::path ca_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::string slowOnes_;
    std::atomic<std::size_t> probes_{0};
    std::atomic<std::size_t> unanswered_{0};
    std::atomic<std::size_t> late_{0};
    std::atomic<Clock::rep> slowest_{0};
    std::thread thread_;
};

// `addresses` addresses with 64 connections each, from several threads at once: connections that
// send the first 5 bytes of a TLS hello and no more, or that finish their handshake and send
// nothing. Each address keeps its 64 for `hold` once they are open: one the service closes (at its
// deadline, giving way to another, or refused at the cap) is opened again, a few at a time a tenth
// of a second apart, or all at once as soon as it closes (`reopen`). Answers how many were opened.
enum class Stall { handshake, silence };
enum class Reopen { paced, atOnce };

std::size_t attack(int port, const std::filesystem::path& ca, Stall stall, int block, std::chrono::milliseconds hold,
                   int addresses = 100, Reopen reopen = Reopen::paced) {
    constexpr int perAddress = 64;
    // Four attackers, or one for each address when all reopen at once.
    const int attackers = reopen == Reopen::paced ? 4 : addresses;
    constexpr int reopenedAtOnce = 4;  // by each attacker, a tenth of a second apart at least
    // Each attacker opens a connection every `attackers` ms at most: 1,000 a second in all, so the
    // table is full within 5 s and connections keep coming while the first reach their deadlines.
    const auto pace = std::chrono::milliseconds(attackers);
    const std::string hello = RawConnection::clientHello().substr(0, 5);
    std::atomic<std::size_t> opened{0};
    const auto open = [&](const std::string& source) -> std::unique_ptr<RawConnection> {
        auto connection = stall == Stall::handshake ? RawConnection::open(port, source, std::nullopt, false, 10s)
                                                    : RawConnection::open(port, source, ca, true, 10s);
        if (connection && stall == Stall::handshake && !connection->writeRaw(hello)) connection.reset();
        if (connection) ++opened;
        return connection;
    };
    // Attackers that reopen at once run on two processors of the test's, as a crowd whose own
    // machines are elsewhere: they never take the processors the service runs on from it.
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ::sched_getaffinity(0, sizeof mine, &mine);
    cpu_set_t theirs;
    CPU_ZERO(&theirs);
    for (int cpu = CPU_SETSIZE - 1, taken = 0; cpu >= 0 && taken < 2; --cpu) {
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, &theirs);
            ++taken;
        }
    }
    std::vector<std::thread> threads;
    for (int attacker = 0; attacker < attackers; ++attacker) {
        threads.emplace_back([&, attacker] {
            if (reopen == Reopen::atOnce) ::pthread_setaffinity_np(pthread_self(), sizeof theirs, &theirs);
            struct Held {
                std::string source;
                std::unique_ptr<RawConnection> connection;
            };
            std::vector<Held> held;
            auto next = Clock::now();
            for (int address = attacker; address < addresses; address += attackers) {
                const std::string source = "127." + std::to_string(block) + ".0." + std::to_string(1 + address);
                for (int i = 0; i < perAddress; ++i) {
                    held.push_back({source, open(source)});
                    next += pace;
                    std::this_thread::sleep_until(next);  // the attackers' own pace
                }
            }
            const auto until = Clock::now() + hold;
            while (Clock::now() < until) {
                std::vector<pollfd> watched;
                for (const Held& one : held) watched.push_back({one.connection ? one.connection->fd() : -1, POLLRDHUP, 0});
                ::poll(watched.data(), watched.size(), 100);
                int reopened = 0;
                const int most = reopen == Reopen::paced ? reopenedAtOnce : perAddress * addresses;
                for (std::size_t i = 0; i < held.size() && reopened < most; ++i) {
                    if (watched[i].fd < 0 || (watched[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                        held[i].connection = open(held[i].source);
                        ++reopened;
                    }
                }
                if (reopened > 0 && reopen == Reopen::paced) std::this_thread::sleep_for(100ms);  // the attackers' own pace
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return opened;
}

// At the 4,096 connection cap, 100 addresses × 64 stalled handshakes, then as many silent TLS
// connections, three times: new callers from other addresses are answered all the while, no socket
// stays in CLOSE-WAIT once the attackers have gone, and SIGTERM ends the program within its bound.
TEST_F(ServicesHttpService, StalledHandshakesFromManyAddressesFreezeNothing) {
    ServiceProgram site(ServiceKind::site, true, folder_.path(), authority_,
                        {{"connections", {{"total", 4096}, {"per_caller", 64}}}});
    ASSERT_TRUE(site.start());
    {
        Prober prober(site.port(), caFile_);
        for (int round = 0; round < 3; ++round) {
            for (const Stall stall : {Stall::handshake, Stall::silence}) {
                const char* kind = stall == Stall::handshake ? "stalled handshakes" : "silent TLS connections";
                const auto answeredBefore = prober.answered();
                const auto opened = attack(site.port(), caFile_, stall, 100 + 2 * round + (stall == Stall::silence), 6s);
                std::cout << "round " << round << ", " << kind << ": " << opened << " opened; new callers so far "
                          << prober.probes() << ", the slowest " << millisecondsOf(prober.slowest()) << " ms\n";
                EXPECT_TRUE(waitUntil([&] { return closeWaiting(site.port()) == 0; }, 15s))
                    << "round " << round << ", " << kind << ": " << closeWaiting(site.port())
                    << " sockets stay in CLOSE-WAIT after the attackers left";
                // A frozen service never answers again; a caller answered since the attack began says it still serves.
                EXPECT_TRUE(waitUntil([&] { return prober.answered() > answeredBefore; }, 15s))
                    << "round " << round << ", " << kind << ": no new caller was answered during or after the attack";
            }
        }
        prober.finish();
        std::cout << prober.probes() << " new callers, the slowest answered in " << millisecondsOf(prober.slowest())
                  << " ms\n";
        // How fast new callers are answered under this attack depends on the machine's load as much as on
        // the service, so the test holds what a freeze breaks and prints the rest. At the cap the crowd
        // makes room out of its own connections, but on a loaded machine a caller may still run out of the
        // prober's patience (5 s to connect), so a few may go unanswered.
        EXPECT_GT(prober.probes(), 10u);
        EXPECT_LE(prober.unanswered() * 50, prober.probes())
            << prober.unanswered() << " of " << prober.probes() << " new callers were not answered:\n"
            << prober.slowOnes();
        if (prober.slowest() > 1s) std::cout << "callers slower than a second:\n" << prober.slowOnes();
    }
    const auto bound = boundOf(ServiceKind::site);
    const auto took = site.terminate(bound + 20s);
    ASSERT_TRUE(took) << "SIGTERM did not end the site: " << site.log().substr(site.log().size() - 2000);
    EXPECT_LE(*took, bound) << "SIGTERM took " << millisecondsOf(*took) << " ms";
}

// At the 4,096 connection cap, 200 addresses × 64 stalled handshakes, then as many silent TLS
// connections, each opened again as soon as the service closes it: the crowd's callers hold about
// as many connections as each other and are refused rather than closing each other's, and new
// callers from fresh addresses take places among them: at least 99 in 100 are answered. (How many
// within a second depends on the machine's load as much as on the service: the test prints it.)
// No socket stays in CLOSE-WAIT once the attackers have gone, and SIGTERM ends the program within
// its bound.
TEST_F(ServicesHttpService, NewcomersAreAnsweredAmongACrowdOfTwoHundredAddresses) {
    raiseOpenFileLimit(16384);
    ServiceProgram site(ServiceKind::site, true, folder_.path(), authority_,
                        {{"connections", {{"total", 4096}, {"per_caller", 64}}}});
    ASSERT_TRUE(site.start());
    {
        Prober prober(site.port(), caFile_);
        for (const Stall stall : {Stall::handshake, Stall::silence}) {
            const char* kind = stall == Stall::handshake ? "stalled handshakes" : "silent TLS connections";
            const auto opened =
                attack(site.port(), caFile_, stall, stall == Stall::handshake ? 106 : 107, 6s, 200, Reopen::atOnce);
            std::cout << kind << ": " << opened << " opened; new callers so far " << prober.probes() << ", "
                      << prober.answeredInASecond() << " answered within a second, the slowest "
                      << millisecondsOf(prober.slowest()) << " ms\n";
            EXPECT_TRUE(waitUntil([&] { return closeWaiting(site.port()) == 0; }, 15s))
                << kind << ": " << closeWaiting(site.port()) << " sockets stay in CLOSE-WAIT after the attackers left";
        }
        prober.finish();
        std::cout << prober.probes() << " new callers, " << prober.answered() << " answered, "
                  << prober.answeredInASecond() << " within a second, the slowest in "
                  << millisecondsOf(prober.slowest()) << " ms\n";
        EXPECT_GT(prober.probes(), 100u);
        EXPECT_GE(prober.answered() * 100, prober.probes() * 99)
            << prober.answered() << " of " << prober.probes() << " new callers were answered:\n"
            << prober.slowOnes();
        if (prober.slowest() > 1s) std::cout << "callers slower than a second:\n" << prober.slowOnes();
    }
    const auto bound = boundOf(ServiceKind::site);
    const auto took = site.terminate(bound + 20s);
    ASSERT_TRUE(took) << "SIGTERM did not end the site: " << site.log().substr(site.log().size() - 2000);
    EXPECT_LE(*took, bound) << "SIGTERM took " << millisecondsOf(*took) << " ms";
}

// Holds a thread stopped where it is (ptrace), as a thread stuck in a step that never returns
// would be: it takes no more work and never ends on its own.
bool holdStopped(pid_t thread) {
    if (::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0) return false;
    if (::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0) return false;
    int status = 0;
    return ::waitpid(thread, &status, __WALL) == thread && WIFSTOPPED(status);
}

struct StuckCase {
    ServiceKind kind;
    const char* thread;  // its name
};

// A lane or a pool thread stuck for good, with callers half way through their requests: SIGTERM
// still ends the program within its bound, the log saying what was left and that the bound cut it.
TEST_F(ServicesHttpService, AStopEndsEvenWhenALaneIsStuck) {
    for (const StuckCase& stuck : {StuckCase{ServiceKind::site, "http-lane"}, StuckCase{ServiceKind::site, "http-waiting"},
                                   StuckCase{ServiceKind::scanner, "http-lane"}}) {
        SCOPED_TRACE(std::string(nameOf(stuck.kind)) + ", a stuck " + stuck.thread);
        ServiceProgram service(stuck.kind, false, folder_.path() / stuck.thread, authority_);
        ASSERT_TRUE(service.start());
        // Callers on every lane, each with a request begun and not finished.
        std::vector<std::unique_ptr<RawConnection>> callers;
        for (int i = 0; i < 8; ++i) {
            callers.push_back(RawConnection::open(service.port(), "127.0.60." + std::to_string(1 + i), std::nullopt));
            ASSERT_TRUE(callers.back() && callers.back()->write("GET /healthz HTTP/1.1\r\nHo"));
        }
        auto answered = RawConnection::open(service.port(), "127.0.61.1", std::nullopt);
        ASSERT_TRUE(answered && answered->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_EQ(answered->readAnswers(1).complete, 1u);
        const auto named = service.threadsNamed(stuck.thread);
        ASSERT_FALSE(named.empty()) << "no thread is named " << stuck.thread;
        ASSERT_TRUE(holdStopped(named.front())) << "the thread could not be held: " << std::strerror(errno);

        const auto bound = boundOf(stuck.kind);
        const auto took = service.terminate(bound + 20s, named.front());
        ASSERT_TRUE(took) << "SIGTERM did not end the program within " << millisecondsOf(bound + 20s) << " ms:\n"
                          << service.log();
        EXPECT_LE(*took, bound) << "SIGTERM took " << millisecondsOf(*took) << " ms";
        EXPECT_TRUE(WIFEXITED(service.exitStatus()) && WEXITSTATUS(service.exitStatus()) == 1) << service.exitStatus();
        const std::string log = service.log();
        EXPECT_NE(log.find("stopping (SIGTERM)"), std::string::npos) << log;
        EXPECT_NE(log.find("still busy at the stop's deadline"), std::string::npos) << log;
        EXPECT_NE(log.find("stop: not ended within its bound of " + std::to_string(bound.count() / 1000) + " s"),
                  std::string::npos)
            << log;
    }
}

}  // namespace
}  // namespace gw::test
