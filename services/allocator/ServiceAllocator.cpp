// The services' allocator: jemalloc, giving freed pages back to the system as they age.
//
// A flood of connections (thousands of TLS handshakes, each with its buffers and parser) leaves
// hundreds of MiB free behind it once it has passed, scattered among what is still in use. glibc's
// malloc keeps such pages until malloc_trim, which gives back every free page of an arena in one go
// while holding that arena: after such a flood that took tenths of a second of CPU, seconds of
// waiting on a loaded machine, and every thread that allocated from the arena meanwhile (a lane
// taking up a new caller) waited with it. jemalloc's background threads give dirty pages back a
// few at a time, each about a second after it was freed, and the threads that serve never wait
// for it.
//
// Linked into the two service programs, except in the sanitizer builds, which bring allocators of
// their own.
#include <jemalloc/jemalloc.h>

// Read once by jemalloc as it starts, before main. Background threads purge without waiting for
// the next allocation; dirty pages go back within a second of being freed, straight to the system
// (no "muzzy" stage, whose pages the kernel would take back only under pressure).
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
