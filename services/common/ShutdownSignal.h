// SIGTERM and SIGINT as an ordinary event: the signals are blocked in every thread (so call this
// before starting any), and a thread of their own waits for one and runs `onSignal` once.
//
// A stop always ends: from the signal, the process has `bound` to end on its own (its service's
// bounded stop, what it gives back after it, its destruction). Past that, whatever is still
// under way (a thread stuck in a handler, a store that does not answer) is cut: a thread kept for
// this logs that the stop did not end within its bound, and the process exits at once with
// status 1, within the bound.
#pragma once

#include <chrono>
#include <functional>

namespace gw::services::ShutdownSignal {

// Each program's bound, from the signal to its exit. The site's: its HTTP stop (4 s to answer what
// is under way, then half a second to cut the rest and a quarter for the lanes to end), then the
// give-back of the allowances reserved ahead and not used, within a bound of its own (2 s; on
// PostgreSQL a statement already running may take its own limit more), and a margin.
// The scanner's: its HTTP stop, then the visits still running, which end at once when told, and
// their results stored, with a wider margin.
inline constexpr std::chrono::seconds siteBound{12};
inline constexpr std::chrono::seconds scannerBound{20};

void install(std::function<void()> onSignal, std::chrono::milliseconds bound);

}  // namespace gw::services::ShutdownSignal
