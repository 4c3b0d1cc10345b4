// Idle memory of the real application beside its peer, an empty Qt Widgets program that shows one
// tray icon (bench/peers/empty_tray_app.cpp), both offscreen in temporary XDG folders. In each
// round the application is started (empty history) and the peer beside it; once both have settled
// they are measured at the same moment, then the application is given 1,000 unpaced clicks, left to
// settle and measured again, the peer still running. PSS, private dirty pages and RSS come from
// /proc/<pid>/smaps_rollup. PSS divides each shared page among the processes mapping it at that
// moment, so it moves with whatever else runs (other Qt programs lower both sides' shares);
// measured together, both sides see the same other processes, and the two share the Qt libraries
// with each other as two Qt programs on one desktop do. Private dirty pages and RSS do not move
// with other processes; they are printed beside it, with the load.
//
// Prints the medians and the ratios the goals name:
//   idle PSS, application / empty tray program     (goal <= 2.0)
//   PSS growth over 1,000 links                     (goal <= 1 MiB)
//
// Arguments (all optional): rounds (3), seconds to settle (5), clicks (1000).
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchApplication.h"
#include "bench/ProcessStats.h"

namespace {

int argument(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::atoi(argv[index]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argument(argc, argv, 1, 3);
    const std::chrono::seconds settle(argument(argc, argv, 2, 5));
    const int clicks = argument(argc, argv, 3, 1000);
    const std::string peer = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "empty_tray_app").string();

    std::vector<double> appPss, appDirty, appAfterPss, appAfterDirty, peerPss, peerDirty;
    std::vector<double> appRss, appAfterRss, peerRss;
    int appThreads = 0, appAfterThreads = 0, peerThreads = 0;
    std::string appThreadNames, peerThreadNames;
    for (int r = 0; r < rounds; ++r) {
        gwbench::BenchApplication app;
        if (!app.start()) {
            std::fprintf(stderr, "the application did not start\n");
            return 1;
        }
        gwbench::BenchApplication folders;
        const pid_t peerPid = folders.spawn(peer, {});
        if (peerPid < 0) {
            std::fprintf(stderr, "the peer did not start\n");
            return 1;
        }
        std::this_thread::sleep_for(settle);
        const gwbench::Memory idle = gwbench::memory(app.application);
        const gwbench::Memory peerIdle = gwbench::memory(peerPid);
        appThreadNames = gwbench::threadNames(app.application);
        peerThreadNames = gwbench::threadNames(peerPid);
        for (int i = 0; i < clicks; ++i) {
            if (app.click() < 0) {
                std::fprintf(stderr, "a link did not reach the browser\n");
                kill(peerPid, SIGTERM);
                waitpid(peerPid, nullptr, 0);
                return 1;
            }
        }
        std::this_thread::sleep_for(settle);
        const gwbench::Memory after = gwbench::memory(app.application);
        kill(peerPid, SIGTERM);
        waitpid(peerPid, nullptr, 0);
        appPss.push_back(idle.pssMiB);
        appDirty.push_back(idle.privateDirtyMiB);
        appAfterPss.push_back(after.pssMiB);
        appAfterDirty.push_back(after.privateDirtyMiB);
        appRss.push_back(idle.rssMiB);
        appAfterRss.push_back(after.rssMiB);
        appThreads = idle.threads;
        appAfterThreads = after.threads;
        peerPss.push_back(peerIdle.pssMiB);
        peerDirty.push_back(peerIdle.privateDirtyMiB);
        peerRss.push_back(peerIdle.rssMiB);
        peerThreads = peerIdle.threads;
        std::fprintf(stderr, "round %d of %d: PSS application %.1f MiB, empty tray program %.1f MiB\n", r + 1, rounds,
                     idle.pssMiB, peerIdle.pssMiB);
    }

    const double pss = gwbench::median(appPss), dirty = gwbench::median(appDirty);
    const double peerP = gwbench::median(peerPss), peerD = gwbench::median(peerDirty);
    // Each round's two figures were taken at the same moment: the ratio is taken per round.
    std::vector<double> growth, dirtyGrowth, rssGrowth, pssRatio;
    for (std::size_t i = 0; i < appPss.size(); ++i) {
        pssRatio.push_back(appPss[i] / peerPss[i]);
        growth.push_back(appAfterPss[i] - appPss[i]);
        dirtyGrowth.push_back(appAfterDirty[i] - appDirty[i]);
        rssGrowth.push_back(appAfterRss[i] - appRss[i]);
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average at the end: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    std::printf("idle, median of %d rounds:  application PSS %.1f MiB, private dirty %.1f MiB, RSS %.1f MiB, "
                "%d threads\n",
                rounds, pss, dirty, gwbench::median(appRss), appThreads);
    std::printf("                           empty tray program PSS %.1f MiB, private dirty %.1f MiB, RSS %.1f "
                "MiB, %d threads\n",
                peerP, peerD, gwbench::median(peerRss), peerThreads);
    std::printf("threads: application: %s; empty tray program: %s\n", appThreadNames.c_str(), peerThreadNames.c_str());
    std::printf("idle PSS application / empty tray program: %.2f (goal <= 2.0; median of the rounds' ratios); "
                "private dirty: %.2f; RSS: %.2f\n",
                gwbench::median(pssRatio), dirty / peerD, gwbench::median(appRss) / gwbench::median(peerRss));
    std::printf("after %d links: PSS %.1f MiB, private dirty %.1f MiB, %d threads; growth: PSS %.2f MiB (goal <= 1), "
                "private dirty %.2f MiB, RSS %.2f MiB\n",
                clicks, gwbench::median(appAfterPss), gwbench::median(appAfterDirty), appAfterThreads,
                gwbench::median(growth), gwbench::median(dirtyGrowth), gwbench::median(rssGrowth));
    return 0;
}
