// A whole scanner visit of a simple loopback page (broker, Chromium in its cell under bubblewrap
// with its own sandbox on and the bridge to the broker, screenshot sanitizing, OCR when
// installed, report composition), and a whole job of it (admission in the
// store, the visit in the pool, the report and screenshot sealed and stored), beside a bare
// `chromium --headless --screenshot` of the same page with the same start-up flags, in alternated
// rounds; and the peak memory (proportional set size of the visit's whole process tree) of one
// visit and of two concurrent visits. The goal: a job within 1.5 times the bare screenshot.
// Then the scanner's own peak resident memory over a visit of a page that writes 1 KB to the
// console in a loop for the whole visit, beside a plain visit's. The goal: within 64 MiB of it.
// Last, the recovery-phrase corpus of the visit tests (restore and import pages, calm pages), read
// as the tests read it, many pages as frames of one: its recall and false alarms, and what a visit
// of some fifteen of its pages takes. The goal: every page right.
//
//   build/bin/bench/scanner_visit [rounds]
#include <httplib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "services/common/SQLiteDatabase.h"
#include "services/scanner/JobManager.h"
#include "services/scanner/JobSealer.h"
#include "services/scanner/VisitRunner.h"
#include "tests/services/scanner/PhraseCorpus.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* pageHost = "127.52.1.1";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A small file of /proc, or what of it could be read: its process may end while it is read, and
// then the read fails (a stream would throw).
std::string procFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

// Proportional set size, in KiB, of this process and every process below it.
long treePSS() {
    std::map<int, int> parent;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0)
                continue;
            const std::string text = procFile("/proc/" + std::to_string(pid) + "/stat");
            const auto close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            int ppid = 0;
            char state = 0;
            std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid);
            parent[pid] = ppid;
        }
        closedir(proc);
    }
    const int self = getpid();
    long total = 0;
    for (const auto& [pid, ppid] : parent) {
        int walk = pid;
        for (int depth = 0; depth < 64 && walk > 1 && walk != self; ++depth)
            walk = parent.count(walk) ? parent[walk] : 0;
        if (walk != self)
            continue;
        const std::string rollup = procFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
        if (const auto at = rollup.find("\nPss:"); at != std::string::npos)
            total += std::atol(rollup.c_str() + at + 5);
    }
    return total;
}

// This process's resident set, in KiB.
long selfRSS() {
    const std::string status = procFile("/proc/self/status");
    const auto at = status.find("\nVmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 7);
}

struct SelfPeakSampler {
    std::atomic<bool> running{true};
    std::atomic<long> peak{0};
    std::thread thread{[this] {
        while (running) {
            peak = std::max(peak.load(), selfRSS());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }};
    long stop() {
        running = false;
        thread.join();
        return peak;
    }
};

struct PeakSampler {
    std::atomic<bool> running{true};
    std::atomic<long> peak{0};
    std::thread thread{[this] {
        while (running) {
            peak = std::max(peak.load(), treePSS());
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    }};
    long stop() {
        running = false;
        thread.join();
        return peak;
    }
};

double bareScreenshot(const std::string& url, const std::filesystem::path& work) {
    const std::filesystem::path profile = work / "bare-profile";
    std::filesystem::remove_all(profile);
    std::filesystem::create_directories(profile);
    const auto started = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string dataDir = "--user-data-dir=" + profile.string();
        const std::string shot = "--screenshot=" + (profile / "shot.png").string();
        freopen("/dev/null", "w", stderr);
        execl("/usr/lib/chromium/chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
              "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--window-size=1280,800", dataDir.c_str(), shot.c_str(), url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double taken = seconds(Clock::now() - started);
    std::filesystem::remove_all(profile);
    return taken;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char folder[] = "/tmp/gw-bench-visit-XXXXXX";
    const std::filesystem::path work = mkdtemp(folder);

    httplib::Server pages;
    pages.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!doctype html><html lang=\"en\"><head><title>Bench page</title></head>"
                             "<body><h1>A simple page</h1><p>Some text to read.</p></body></html>",
                             "text/html");
    });
    pages.Get("/console", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!doctype html><html lang=\"en\"><head><title>Console</title></head><body><p>Busy</p><script>"
                             "const line = 'x'.repeat(1024);"
                             "const write = () => { for (let i = 0; i < 2000; ++i) console.log(line, i); setTimeout(write, 0); };"
                             "write();</script></body></html>",
                             "text/html");
    });
    // The corpus: a page's forms send to an origin named for it; a page of loose fields is served
    // from an address of its own. Its addresses are taken alone: a server sharing one (as the
    // library lets every socket that asks) would answer some of its requests.
    const auto alone = [](httplib::Server& server) {
        server.set_socket_options([](socket_t socket) {
            const int yes = 1;
            setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
    };
    httplib::Server corpusPages;
    alone(corpusPages);
    const std::string corpusHost = "127.52.3.1";
    const std::vector<gw::test::CorpusPage> corpus = gw::test::phraseCorpus();
    const auto groups = gw::test::corpusVisits(corpus.size());
    std::vector<std::unique_ptr<httplib::Server>> own;
    std::vector<std::thread> ownServing;
    std::map<std::size_t, std::string> looseOrigin;
    std::map<std::string, std::string> framed;
    for (std::size_t v = 0; v < groups.size(); ++v) {
        std::vector<std::string> frames;
        for (std::size_t i : groups[v]) {
            if (gw::test::corpusPageIsLoose(corpus[i])) {
                const std::string address = "127.52.2." + std::to_string(10 + own.size());
                own.push_back(std::make_unique<httplib::Server>());
                alone(*own.back());
                const std::string html = corpus[i].html;
                own.back()->Get("/", [html](const httplib::Request&, httplib::Response& response) { response.set_content(html, "text/html"); });
                if (!own.back()->bind_to_port(address, 80)) {
                    std::fprintf(stderr, "scanner_visit: cannot serve on %s:80\n", address.c_str());
                    return 1;
                }
                looseOrigin[i] = "http://" + address;
                frames.push_back(looseOrigin[i] + "/");
            } else {
                framed["/corpus/" + corpus[i].name] = gw::test::corpusFrame(corpus[i]);
                frames.push_back("/corpus/" + corpus[i].name);
            }
        }
        framed["/corpus/visit" + std::to_string(v)] = gw::test::corpusFrameSet(frames);
    }
    corpusPages.Get(R"(/corpus/.*)", [&framed](const httplib::Request& request, httplib::Response& response) {
        const auto found = framed.find(request.path);
        if (found != framed.end())
            response.set_content(found->second, "text/html");
        else
            response.status = 404;
    });
    if (!pages.bind_to_port(pageHost, 80)) {
        std::fprintf(stderr, "scanner_visit: cannot serve on %s:80\n", pageHost);
        return 1;
    }
    if (!corpusPages.bind_to_port(corpusHost, 80)) {
        std::fprintf(stderr, "scanner_visit: cannot serve on %s:80\n", corpusHost.c_str());
        return 1;
    }
    std::thread serving([&] { pages.listen_after_bind(); });
    std::thread corpusServing([&] { corpusPages.listen_after_bind(); });
    for (auto& server : own)
        ownServing.emplace_back([server = server.get()] { server->listen_after_bind(); });
    const std::string url = std::string("http://") + pageHost + "/";

    gw::scanner::VisitSettings settings;
    settings.browser.workFolder = work / "visits";
    settings.browser.bridgePath = GW_BIN_DIR "/glintwatch-cell-bridge";
    settings.allowLoopbackTargets = true;
    settings.dnsServers = {"127.0.0.1:1"};
    std::atomic<bool> cancel{false};
    const auto now = [] { return std::chrono::system_clock::now(); };

    // The job pool as the scanner runs it, sealing with a key and pins of its own.
    const auto pins = gw::scanner::ScannerPins::of(gw::scanner::BrowserCell(settings.browser), settings.browser.chromiumPath);
    if (!pins) {
        std::fprintf(stderr, "scanner_visit: the browser cannot be read\n");
        return 1;
    }
    gw::services::SQLiteDatabase database(work / "jobs.sqlite");
    gw::scanner::JobStore store(database);
    const gw::scanner::JobSealer sealer(
        std::make_shared<const gw::FlightCheckCrypto::Ed25519PrivateKey>(*gw::FlightCheckCrypto::Ed25519PrivateKey::generate()),
        "report-bench", *pins);
    gw::scanner::JobLimits limits;
    limits.queueSize = 2;
    gw::scanner::JobManager jobs(
        store,
        [&](const gw::scanner::JobRecord& job, const std::atomic<bool>& stop, const gw::scanner::VisitProgress& progress) {
            return gw::scanner::runVisit(job.targetURL, settings, stop, now, progress);
        },
        sealer, limits, now);
    jobs.start();
    const std::string recipient =
        gw::FlightCheckBase64URL::encode(gw::FlightCheckCrypto::X25519PrivateKey::generate()->publicKey());
    const auto wholeJob = [&](int round) {
        const auto started = Clock::now();
        const std::string key = "bench-" + std::to_string(round);
        const auto admitted = jobs.admit({key, key, key, "reservation", url, "digest", "proof", recipient, "report-bench", 0});
        if (!std::holds_alternative<gw::scanner::Admitted>(admitted))
            return -1.0;
        const std::string id = std::get<gw::scanner::Admitted>(admitted).job.jobID;
        while (true) {
            const auto job = jobs.job(id);
            if (!job || (job->resultEnvelope && !job->resultEnvelope->empty()))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const double taken = seconds(Clock::now() - started);
        jobs.erase(id);
        return taken;
    };

    std::vector<double> visits, whole, bare;
    long peakOne = 0;
    for (int round = 0; round < rounds; ++round) {
        PeakSampler sampler;
        const auto started = Clock::now();
        const auto outcome = gw::scanner::runVisit(url, settings, cancel, now);
        visits.push_back(seconds(Clock::now() - started));
        peakOne = std::max(peakOne, sampler.stop());
        if (outcome.composed.report.contactState != gw::FlightCheck::ContactState::contactObserved)
            std::fprintf(stderr, "scanner_visit: round %d did not reach the page\n", round);
        bare.push_back(bareScreenshot(url, work));
        whole.push_back(wholeJob(round));
        std::printf("round %d: visit %.2f s, whole job %.2f s, bare screenshot %.2f s\n", round + 1, visits.back(),
                    whole.back(), bare.back());
    }
    PeakSampler sampler;
    std::thread second([&] { gw::scanner::runVisit(url, settings, cancel, now); });
    gw::scanner::runVisit(url, settings, cancel, now);
    second.join();
    const long peakTwo = sampler.stop();

    // The scanner's own memory: a plain visit, then one whose page floods the console.
    long plainPeak = 0, floodPeak = 0;
    for (int round = 0; round < 2; ++round) {
        SelfPeakSampler plain;
        gw::scanner::runVisit(url, settings, cancel, now);
        plainPeak = std::max(plainPeak, plain.stop());
        SelfPeakSampler flood;
        gw::scanner::runVisit(url + "console", settings, cancel, now);
        floodPeak = std::max(floodPeak, flood.stop());
    }

    gw::test::CorpusJudgement judged;
    std::vector<double> corpusVisits;
    for (std::size_t v = 0; v < groups.size(); ++v) {
        gw::scanner::VisitSettings reading = settings;
        reading.tesseractPath.clear();
        reading.browser.maxFrames = static_cast<int>(groups[v].size()) + 4;
        reading.browser.visitTimeout = std::chrono::seconds(60);
        const auto started = Clock::now();
        const auto outcome = gw::scanner::runVisit("http://" + corpusHost + "/corpus/visit" + std::to_string(v), reading, cancel, now);
        corpusVisits.push_back(seconds(Clock::now() - started));
        gw::test::judgeCorpusVisit(outcome.composed.report, corpus, groups[v], looseOrigin, judged);
    }
    for (auto& server : own)
        server->stop();
    for (auto& serving : ownServing)
        serving.join();

    jobs.stop();
    std::printf("median visit %.2f s, median whole job %.2f s, median bare screenshot %.2f s; job ratio %.2f (goal <= 1.5), "
                "visit ratio %.2f\n",
                median(visits), median(whole), median(bare), median(whole) / median(bare), median(visits) / median(bare));
    std::printf("peak memory: one visit %.0f MiB; two concurrent visits %.0f MiB (%.0f MiB per visit)\n", peakOne / 1024.0,
                peakTwo / 1024.0, peakTwo / 2048.0);
    std::printf("scanner's peak RSS: plain visit %.0f MiB, console-flooding page %.0f MiB (%+.0f MiB; goal <= +64)\n",
                plainPeak / 1024.0, floodPeak / 1024.0, (floodPeak - plainPeak) / 1024.0);
    std::printf("recovery-phrase corpus: recall %d/%d (%.0f%%), false alarms %d/%d (%.0f%%); %zu visits of ~%zu pages, median %.2f s\n",
                judged.kitsSeen, judged.kits, judged.kits ? 100.0 * judged.kitsSeen / judged.kits : 0.0, judged.calmFlagged, judged.calm,
                judged.calm ? 100.0 * judged.calmFlagged / judged.calm : 0.0, groups.size(), corpus.size() / groups.size(), median(corpusVisits));
    const auto names = [](const std::vector<std::string>& list) {
        std::string out;
        for (const std::string& name : list)
            out += " " + name;
        return out;
    };
    if (!judged.missed.empty() || !judged.falseAlarms.empty() || !judged.unread.empty())
        std::printf("  missed:%s\n  false alarms:%s\n  unread:%s\n", names(judged.missed).c_str(), names(judged.falseAlarms).c_str(),
                    names(judged.unread).c_str());
    pages.stop();
    serving.join();
    corpusPages.stop();
    corpusServing.join();
    std::filesystem::remove_all(work);
    return 0;
}
