// The services' log: one line per event on standard error, "2026-12-14T21:04:05Z <text>", written
// with one write call so lines of different threads never interleave. Request lines carry the
// method, the route, the status and the time taken, and nothing a caller sent: no address, no
// domain, no body, no key.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace gw::services::ServiceLog {

// "GET /healthz 200 0.4ms"
void request(std::string_view method, std::string_view route, int status, std::chrono::nanoseconds taken);
// Any other line; control characters become spaces and the text is cut at 1,024 bytes.
void line(std::string_view text);

// Tests and the benchmark redirect or silence the log: every line goes to `sink` instead (an
// empty function restores standard error).
void setSink(std::function<void(std::string_view)> sink);

}  // namespace gw::services::ServiceLog
