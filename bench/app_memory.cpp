// Idle memory of the real application beside its peer, an empty Qt Widgets program that shows one
// tray icon (bench/peers/empty_tray_app.cpp), both offscreen in the same temporary XDG folders.
// Rounds alternate: the application is started (empty history), left to settle, measured, given
// 1,000 unpaced clicks, left to settle and measured again; then the peer is started, left to
// settle and measured. PSS, private dirty and private (clean and dirty) pages come from
// /proc/<pid>/smaps_rollup. PSS divides each shared page among the processes mapping it at that
// moment, so it moves with whatever else runs (other Qt programs lower both sides' shares); the
// private figures do not, and the load is printed beside them.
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
    std::vector<double> appPrivate, appAfterPrivate, peerPrivate;
    int appThreads = 0, appAfterThreads = 0, peerThreads = 0;
    std::string appThreadNames, peerThreadNames;
    for (int r = 0; r < rounds; ++r) {
        {
            gwbench::BenchApplication app;
            if (!app.start()) {
                std::fprintf(stderr, "the application did not start\n");
                return 1;
            }
            std::this_thread::sleep_for(settle);
            const gwbench::Memory idle = gwbench::memory(app.application);
            for (int i = 0; i < clicks; ++i) {
                if (app.click() < 0) {
                    std::fprintf(stderr, "a link did not reach the browser\n");
                    return 1;
                }
            }
            std::this_thread::sleep_for(settle);
            const gwbench::Memory after = gwbench::memory(app.application);
            appPss.push_back(idle.pssMiB);
            appDirty.push_back(idle.privateDirtyMiB);
            appAfterPss.push_back(after.pssMiB);
            appAfterDirty.push_back(after.privateDirtyMiB);
            appPrivate.push_back(idle.privateMiB);
            appAfterPrivate.push_back(after.privateMiB);
            appThreads = idle.threads;
            appThreadNames = gwbench::threadNames(app.application);
            appAfterThreads = after.threads;
        }
        {
            gwbench::BenchApplication folders;
            const pid_t pid = folders.spawn(peer, {});
            if (pid < 0) {
                std::fprintf(stderr, "the peer did not start\n");
                return 1;
            }
            std::this_thread::sleep_for(settle);
            const gwbench::Memory idle = gwbench::memory(pid);
            peerThreadNames = gwbench::threadNames(pid);
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            peerPss.push_back(idle.pssMiB);
            peerDirty.push_back(idle.privateDirtyMiB);
            peerPrivate.push_back(idle.privateMiB);
            peerThreads = idle.threads;
        }
        std::fprintf(stderr, "round %d of %d\n", r + 1, rounds);
    }

    const double pss = gwbench::median(appPss), dirty = gwbench::median(appDirty);
    const double peerP = gwbench::median(peerPss), peerD = gwbench::median(peerDirty);
    std::vector<double> growth, dirtyGrowth, privateGrowth;
    for (std::size_t i = 0; i < appPss.size(); ++i) {
        growth.push_back(appAfterPss[i] - appPss[i]);
        dirtyGrowth.push_back(appAfterDirty[i] - appDirty[i]);
        privateGrowth.push_back(appAfterPrivate[i] - appPrivate[i]);
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average at the end: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    std::printf("idle, median of %d rounds:  application PSS %.1f MiB, private dirty %.1f MiB, private %.1f MiB, "
                "%d threads\n",
                rounds, pss, dirty, gwbench::median(appPrivate), appThreads);
    std::printf("                           empty tray program PSS %.1f MiB, private dirty %.1f MiB, private %.1f "
                "MiB, %d threads\n",
                peerP, peerD, gwbench::median(peerPrivate), peerThreads);
    std::printf("threads: application: %s; empty tray program: %s\n", appThreadNames.c_str(), peerThreadNames.c_str());
    std::printf("idle PSS application / empty tray program: %.2f (goal <= 2.0); private dirty: %.2f; private: %.2f\n",
                pss / peerP, dirty / peerD, gwbench::median(appPrivate) / gwbench::median(peerPrivate));
    std::printf("after %d links: PSS %.1f MiB, private dirty %.1f MiB, %d threads; growth: PSS %.2f MiB (goal <= 1), "
                "private dirty %.2f MiB, private %.2f MiB\n",
                clicks, gwbench::median(appAfterPss), gwbench::median(appAfterDirty), appAfterThreads,
                gwbench::median(growth), gwbench::median(dirtyGrowth), gwbench::median(privateGrowth));
    return 0;
}
