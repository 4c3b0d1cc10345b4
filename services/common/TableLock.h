// The locks under which no connection may end: the connection caps' and each lane's table. A
// connection's end takes them itself (its ticket goes back to the caps, it leaves its lane's
// table), so one that ended on a thread holding them would wait on that thread's own lock, and a
// strong reference let go under them may be a connection's last. Each of them is taken through a
// TableLock, which marks its thread while it holds it; on a marked thread, a connection that ends
// and a strong reference taken from a table (TableReference::lock) fail at once, in every build,
// with a line that names the lock order (HttpService.h), rather than waiting on themselves when a
// rare timing lets a last reference go there.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace gw::services {

class TableLock {
public:
    explicit TableLock(std::mutex& mutex) : lock_(mutex) { ++held_; }
    ~TableLock() { --held_; }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    // Fails at once (the process aborts, saying what) when this thread holds a table lock.
    static void mayNotBeHeldFor(const char* what) {
        if (held_ == 0) return;
        std::fprintf(stderr,
                     "glintwatch: %s while its thread holds the connection caps' or a lane table's lock, "
                     "against the lock order (HttpService.h)\n",
                     what);
        std::fflush(stderr);
        std::abort();
    }

private:
    std::lock_guard<std::mutex> lock_;
    static inline thread_local int held_ = 0;
};

// A table's reference to a connection: weak, and made strong only on a thread that holds no table
// lock, where its end may come.
template <class Kind>
class TableReference {
public:
    TableReference() = default;
    TableReference(const std::shared_ptr<Kind>& held) : weak_(held) {}

    bool expired() const { return weak_.expired(); }
    std::shared_ptr<Kind> lock() const {
        TableLock::mayNotBeHeldFor("a strong reference to a connection is taken");
        return weak_.lock();
    }

private:
    std::weak_ptr<Kind> weak_;
};

}  // namespace gw::services
