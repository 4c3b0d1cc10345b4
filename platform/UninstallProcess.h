// Running one outside program during the uninstall without ever waiting on it for good: the
// program and a timer race, and whichever finishes first decides; the loser is cancelled. A
// cancelled or timed-out program is sent SIGTERM, then SIGKILL a second later, and is always
// reaped. The answer is given exactly once.
//
// The program is started with ProcessSpawn: argv only (no shell), standard streams on /dev/null,
// no descriptor of ours inherited (the single-instance lock and socket above all).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gw {

struct UninstallProcessResult {
    enum class Kind { exited, launchFailed, timedOut, cancelled };
    Kind kind = Kind::cancelled;
    // For exited: the exit status, or 128 + the signal number when a signal ended the program.
    int status = 0;

    static UninstallProcessResult exited(int status) { return {Kind::exited, status}; }
    static UninstallProcessResult launchFailed() { return {Kind::launchFailed, 0}; }
    static UninstallProcessResult timedOut() { return {Kind::timedOut, 0}; }
    static UninstallProcessResult cancelled() { return {Kind::cancelled, 0}; }

    bool operator==(const UninstallProcessResult& other) const {
        return kind == other.kind && (kind != Kind::exited || status == other.status);
    }
};

// Starts a program. `run` calls `done` exactly once, on any thread, and returns the function that
// cancels the run (terminates the program if it is still running; the run then answers through
// `done` as it ends). A run that cannot start answers launchFailed before `run` returns.
struct UninstallProcessRunner {
    using Done = std::function<void(UninstallProcessResult)>;
    std::function<std::function<void()>(const std::filesystem::path& executable,
                                        const std::vector<std::string>& arguments, Done done)>
        run;

    // The real launcher. A relative executable name is looked up in PATH. The program gets this
    // process's environment.
    static UninstallProcessRunner live(std::chrono::milliseconds killAfter = std::chrono::seconds(1));
};

// The shared state of one race: the first result offered wins; the waiting caller is answered
// once, and the racing parties are cancelled once the race is decided.
class UninstallProcessRace {
public:
    using Continuation = std::function<void(UninstallProcessResult)>;

    // Hands the race the caller's continuation; answered at once when the race is already decided.
    void install(Continuation continuation);
    // Hands the race the cancellers of the racing parties; called at once when already decided.
    void retain(std::vector<std::function<void()>> cancellers);
    // Offers a result; only the first offer counts.
    void resolve(UninstallProcessResult result);

    bool isResolved() const;

private:
    mutable std::mutex lock_;
    std::optional<UninstallProcessResult> result_;
    Continuation continuation_;
    std::vector<std::function<void()>> cancellers_;
};

class UninstallProcess {
public:
    UninstallProcess() = delete;

    // Races the program against the time-out. `completion` runs exactly once, on any thread. The
    // returned race may be resolved with cancelled by the caller (its cancellation).
    static std::shared_ptr<UninstallProcessRace> race(const std::filesystem::path& executable,
                                                      const std::vector<std::string>& arguments,
                                                      std::chrono::milliseconds timeout,
                                                      const UninstallProcessRunner& runner,
                                                      UninstallProcessRace::Continuation completion);

    // Cancels a race from the caller's side: it answers cancelled unless already decided.
    static void cancel(const std::shared_ptr<UninstallProcessRace>& race);
};

}  // namespace gw
