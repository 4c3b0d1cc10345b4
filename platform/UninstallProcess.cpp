#include "platform/UninstallProcess.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <thread>
#include <utility>

#include "platform/ProcessSpawn.h"

namespace gw {

namespace {

// One started program: a waiter thread reaps it; a cancel sends SIGTERM and, when it has not
// ended a while later, SIGKILL. The process is signalled only while it is known not to be reaped
// (the waiter sees its end without reaping it first), so a reused process ID is never hit.
struct Child {
    pid_t pid = -1;
    std::mutex mutex;
    std::condition_variable ended;
    bool reaped = false;
    bool terminating = false;
};

void waitAndReap(const std::shared_ptr<Child>& child, const UninstallProcessRunner::Done& done) {
    siginfo_t info{};
    int waited = 0;
    do {
        waited = ::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT);
    } while (waited != 0 && errno == EINTR);

    int status = 0;
    pid_t reaped = -1;
    {
        std::lock_guard lock(child->mutex);
        if (waited == 0) {
            do {
                reaped = ::waitpid(child->pid, &status, 0);
            } while (reaped < 0 && errno == EINTR);
        }
        child->reaped = true;
    }
    child->ended.notify_all();

    if (reaped != child->pid) {
        done(UninstallProcessResult::exited(-1));  // someone else reaped it: its status is lost
    } else if (WIFEXITED(status)) {
        done(UninstallProcessResult::exited(WEXITSTATUS(status)));
    } else {
        done(UninstallProcessResult::exited(128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0)));
    }
}

void terminate(const std::shared_ptr<Child>& child, std::chrono::milliseconds killAfter) {
    {
        std::lock_guard lock(child->mutex);
        if (child->reaped || child->terminating) return;
        child->terminating = true;
        ::kill(child->pid, SIGTERM);
    }
    std::thread([child, killAfter] {
        std::unique_lock lock(child->mutex);
        if (!child->ended.wait_for(lock, killAfter, [&] { return child->reaped; }))
            ::kill(child->pid, SIGKILL);
    }).detach();
}

// The timer of one race: ends when cancelled, or offers timedOut once the time is up.
struct Timer {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
};

}  // namespace

UninstallProcessRunner UninstallProcessRunner::live(std::chrono::milliseconds killAfter) {
    UninstallProcessRunner runner;
    runner.run = [killAfter](const std::filesystem::path& executable,
                             const std::vector<std::string>& arguments, Done done) -> std::function<void()> {
        std::vector<std::string> argv;
        argv.reserve(arguments.size() + 1);
        argv.push_back(executable.string());
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const SpawnedProcess spawned =
            ProcessSpawn::spawn(argv, ProcessSpawn::environmentWith({}), !executable.has_parent_path());
        if (!spawned.started()) {
            done(UninstallProcessResult::launchFailed());
            return [] {};
        }
        auto child = std::make_shared<Child>();
        child->pid = spawned.pid;
        std::thread([child, done = std::move(done)] { waitAndReap(child, done); }).detach();
        return [child, killAfter] { terminate(child, killAfter); };
    };
    return runner;
}

void UninstallProcessRace::install(Continuation continuation) {
    std::unique_lock lock(lock_);
    if (!result_) {
        continuation_ = std::move(continuation);
        return;
    }
    const UninstallProcessResult result = *result_;
    lock.unlock();
    if (continuation) continuation(result);
}

void UninstallProcessRace::retain(std::vector<std::function<void()>> cancellers) {
    std::unique_lock lock(lock_);
    if (!result_) {
        cancellers_ = std::move(cancellers);
        return;
    }
    lock.unlock();
    for (const auto& cancel : cancellers) {
        if (cancel) cancel();
    }
}

void UninstallProcessRace::resolve(UninstallProcessResult result) {
    std::unique_lock lock(lock_);
    if (result_) return;
    result_ = result;
    Continuation continuation = std::exchange(continuation_, nullptr);
    std::vector<std::function<void()>> cancellers = std::exchange(cancellers_, {});
    lock.unlock();
    for (const auto& cancel : cancellers) {
        if (cancel) cancel();
    }
    if (continuation) continuation(result);
}

bool UninstallProcessRace::isResolved() const {
    std::lock_guard lock(lock_);
    return result_.has_value();
}

std::shared_ptr<UninstallProcessRace> UninstallProcess::race(const std::filesystem::path& executable,
                                                             const std::vector<std::string>& arguments,
                                                             std::chrono::milliseconds timeout,
                                                             const UninstallProcessRunner& runner,
                                                             UninstallProcessRace::Continuation completion) {
    auto race = std::make_shared<UninstallProcessRace>();
    race->install(std::move(completion));

    std::function<void()> cancelRunner =
        runner.run(executable, arguments, [race](UninstallProcessResult result) { race->resolve(result); });

    auto timer = std::make_shared<Timer>();
    std::thread([race, timer, timeout] {
        std::unique_lock lock(timer->mutex);
        if (timer->changed.wait_for(lock, timeout, [&] { return timer->cancelled; })) return;
        lock.unlock();
        race->resolve(UninstallProcessResult::timedOut());
    }).detach();
    auto cancelTimer = [timer] {
        {
            std::lock_guard lock(timer->mutex);
            timer->cancelled = true;
        }
        timer->changed.notify_all();
    };

    race->retain({std::move(cancelRunner), std::move(cancelTimer)});
    return race;
}

void UninstallProcess::cancel(const std::shared_ptr<UninstallProcessRace>& race) {
    if (race) race->resolve(UninstallProcessResult::cancelled());
}

}  // namespace gw
