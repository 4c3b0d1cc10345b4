// What a growing history costs a click, side by side. Two real applications run at once in their
// own temporary XDG folders: one starts with an empty history, the other with a full one (5,000
// entries, the cap, so it stays full). Rounds of clicks alternate between them, paced so that
// every click gets its own history write (as a person's clicks do); each round reads the app's CPU
// time and the bytes it wrote from /proc. Beside them, the fake browser started directly is the
// floor of a click. Then one more application, started empty, takes a long run of unpaced clicks,
// and its CPU per click is compared between the first and the last thousand.
//
// Prints the medians and the ratios the goals name:
//   CPU per click at 5,000 / at 0                     (goal <= 1.5)
//   bytes written per click at 5,000                  (goal <= 8 KiB, over >= 1,000 clicks)
//   click -> browser / fake browser, at 0 and 5,000   (goal <= 2)
//   long run: last 1,000 / first 1,000 CPU per click  (goal <= 1.3)
//
// Arguments (all optional): rounds, paced clicks per round, pace in ms, clicks of the long run.
// The defaults (10 100 200 7000) are the goal's sizes and take about eight minutes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchApplication.h"
#include "bench/ProcessStats.h"

namespace {

using gwbench::BenchApplication;
using Clock = std::chrono::steady_clock;

std::string randomUUID(std::mt19937_64& random) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
        int digit = static_cast<int>(random() % 16);
        if (i == 12) digit = 4;
        if (i == 16) digit = 8 + digit % 4;
        text += digits[digit];
    }
    return text;
}

// A history of `count` entries like the ones clicks leave, newest first, one second apart.
void seedHistory(const BenchApplication& app, int count) {
    std::mt19937_64 random(42);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += R"({"id":")" + randomUUID(random) + R"(","date":)" + std::to_string(now - 60 - i) +
                R"(,"url":"https://wikipedia.org/","outcome":"opened-quietly","signalKinds":[],"signalTexts":[],"rd":"wikipedia.org"})";
    }
    text += "]";
    const auto file = app.root / "data/Glintwatch/activity.json";
    std::ofstream(file) << text;
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

struct Side {
    std::vector<double> cpuPerClick;  // per round
    std::vector<double> clickSeconds;  // per click
    std::int64_t clicks = 0;
    std::int64_t handedBytes = 0;
    std::int64_t storageBytes = 0;
};

// One round of paced clicks on a running application.
bool round(BenchApplication& app, Side& side, int clicks, std::chrono::milliseconds pace) {
    const double cpuBefore = gwbench::processCPUSeconds(app.application);
    const gwbench::WriteCounts writesBefore = gwbench::writeCounts(app.application);
    for (int i = 0; i < clicks; ++i) {
        const auto start = Clock::now();
        const double seconds = app.click();
        if (seconds < 0) return false;
        side.clickSeconds.push_back(seconds);
        std::this_thread::sleep_until(start + pace);
    }
    // The last click's write lands within the pace; wait once more so the round holds it.
    std::this_thread::sleep_for(pace);
    const gwbench::WriteCounts writesAfter = gwbench::writeCounts(app.application);
    side.cpuPerClick.push_back((gwbench::processCPUSeconds(app.application) - cpuBefore) / clicks);
    side.clicks += clicks;
    side.handedBytes += writesAfter.handed - writesBefore.handed;
    side.storageBytes += writesAfter.storage - writesBefore.storage;
    return true;
}

int argument(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::atoi(argv[index]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argument(argc, argv, 1, 10);
    const int perRound = argument(argc, argv, 2, 100);
    const std::chrono::milliseconds pace(argument(argc, argv, 3, 200));
    const int longRun = argument(argc, argv, 4, 7000);

    BenchApplication empty;
    BenchApplication full;
    seedHistory(full, 5000);
    if (!empty.start() || !full.start()) {
        std::fprintf(stderr, "the applications did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // start-up work settles

    Side atZero;
    Side atFull;
    std::vector<double> floor;
    for (int r = 0; r < rounds; ++r) {
        const bool emptyFirst = r % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const bool useEmpty = (side == 0) == emptyFirst;
            if (!round(useEmpty ? empty : full, useEmpty ? atZero : atFull, perRound, pace)) {
                std::fprintf(stderr, "a link did not reach the browser\n");
                return 1;
            }
        }
        for (int i = 0; i < 20; ++i) floor.push_back(empty.browserAlone());
        std::fprintf(stderr, "round %d of %d\n", r + 1, rounds);
    }
    empty.stop();
    full.stop();

    const double cpuZero = gwbench::median(atZero.cpuPerClick) * 1e3;
    const double cpuFull = gwbench::median(atFull.cpuPerClick) * 1e3;
    const double clickZero = gwbench::median(atZero.clickSeconds) * 1e3;
    const double clickFull = gwbench::median(atFull.clickSeconds) * 1e3;
    const double floorMs = gwbench::median(floor) * 1e3;
    std::printf("paced clicks: %d rounds x %d clicks per side, one every %lld ms\n", rounds, perRound,
                static_cast<long long>(pace.count()));
    std::printf("app CPU per click, median of rounds:  at 0: %.3f ms   at 5,000: %.3f ms   ratio %.2f (goal <= 1.5)\n",
                cpuZero, cpuFull, cpuFull / cpuZero);
    std::printf("bytes written per click at 5,000 over %lld clicks: %.0f handed to write calls (%.2f KiB), "
                "%.0f to storage (%.2f KiB) (goal <= 8 KiB)\n",
                static_cast<long long>(atFull.clicks), static_cast<double>(atFull.handedBytes) / atFull.clicks,
                static_cast<double>(atFull.handedBytes) / atFull.clicks / 1024,
                static_cast<double>(atFull.storageBytes) / atFull.clicks,
                static_cast<double>(atFull.storageBytes) / atFull.clicks / 1024);
    std::printf("bytes written per click at 0 over %lld clicks: %.0f handed, %.0f to storage\n",
                static_cast<long long>(atZero.clicks), static_cast<double>(atZero.handedBytes) / atZero.clicks,
                static_cast<double>(atZero.storageBytes) / atZero.clicks);
    std::printf("click -> browser, median: at 0: %.2f ms  at 5,000: %.2f ms  fake browser alone: %.2f ms\n", clickZero,
                clickFull, floorMs);
    std::printf("click -> browser / fake browser: at 0: %.2f  at 5,000: %.2f (goal <= 2)\n", clickZero / floorMs,
                clickFull / floorMs);
    std::fflush(stdout);

    if (longRun >= 2000) {
        BenchApplication run;
        if (!run.start()) return 1;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        constexpr int kBatch = 100;
        std::vector<double> batches;
        for (int done = 0; done + kBatch <= longRun; done += kBatch) {
            const double before = gwbench::processCPUSeconds(run.application);
            for (int i = 0; i < kBatch; ++i) {
                if (run.click() < 0) {
                    std::fprintf(stderr, "a link did not reach the browser\n");
                    return 1;
                }
            }
            batches.push_back((gwbench::processCPUSeconds(run.application) - before) / kBatch);
        }
        run.stop();
        const std::size_t thousand = 1000 / kBatch;
        const double first = gwbench::median(std::vector<double>(batches.begin(), batches.begin() + thousand)) * 1e3;
        const double last = gwbench::median(std::vector<double>(batches.end() - thousand, batches.end())) * 1e3;
        std::printf("long run of %d unpaced clicks from an empty history, median CPU per click of %d-click batches: "
                    "first 1,000: %.3f ms  last 1,000: %.3f ms  ratio %.2f (goal <= 1.3)\n",
                    longRun, kBatch, first, last, last / first);
    }
    return 0;
}
