#include "app/startup/LazyLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace gw::LazyLibrary {

namespace {

[[noreturn]] void fail(const char* described, const char* what, const char* detail) {
    std::fprintf(stderr, "glintwatch: %s %s (%s)\n", described, what,
                 detail != nullptr ? detail : "no reason given");
    std::abort();
}

}  // namespace

// Each forwarding function asks once; the loader opens the library on the first request and
// answers the same handle to every later one, from any thread.

void* find(const char* soname, const char* name) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

void* symbol(const char* soname, const char* described, const char* name) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) fail(described, "cannot be loaded", dlerror());
    void* found = dlsym(handle, name);
    if (found == nullptr) fail(described, "lacks a function the application needs", name);
    return found;
}

}  // namespace gw::LazyLibrary
