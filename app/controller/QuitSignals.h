// A normal end of the session (SIGTERM at logout, SIGINT, SIGHUP) quits the event loop cleanly,
// so that the application writes what is pending before it exits.
#pragma once

namespace gw {

// Call once, on the main thread, after the application object exists. False when the signals
// could not be routed (the defaults then apply).
bool quitEventLoopOnTerminationSignals();

}  // namespace gw
