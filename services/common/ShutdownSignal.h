// SIGTERM and SIGINT as an ordinary event: the signals are blocked in every thread (so call this
// before starting any), and a thread of their own waits for one and runs `onSignal` once.
#pragma once

#include <functional>

namespace gw::services::ShutdownSignal {

void install(std::function<void()> onSignal);

}  // namespace gw::services::ShutdownSignal
