// The services' log: one line per event on standard error, "2026-12-14T21:04:05Z <text>". Request
// lines carry the method, the route, the status and the time taken, and nothing a caller sent: no
// address, no domain, no body, no key.
//
// A request's thread does not write: it hands its line to one writer thread (a background thread,
// which never interrupts a request's) through a bounded queue, and the writer writes whatever has
// gathered in one write call, so lines of different threads never interleave and a slow standard
// error (a full pipe, a busy disk) does not hold a request. When the queue is full the thread
// waits for room: no line is dropped. Lines come out in the order they were handed over. flush()
// waits until every line handed over before it is written; it also runs at the process's normal
// exit, so a graceful stop loses nothing.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace gw::services::ServiceLog {

// "GET /healthz 200 0.42ms", and after it the note when one is given ("POST /api/v1/report 500 1.20ms
// gw::services::DatabaseError: ..."); the note's control characters become spaces and it is cut at
// 512 bytes.
void request(std::string_view method, std::string_view route, int status, std::chrono::nanoseconds taken,
             std::string_view note = {});
// Any other line; control characters become spaces and the text is cut at 1,024 bytes.
void line(std::string_view text);

// Waits (at most `limit`) until every line handed over so far is written to standard error.
void flush(std::chrono::milliseconds limit = std::chrono::seconds(10));

// Tests and the benchmark redirect or silence the log: every line goes to `sink` instead, on the
// thread that logs it (an empty function restores standard error).
void setSink(std::function<void(std::string_view)> sink);

}  // namespace gw::services::ServiceLog
