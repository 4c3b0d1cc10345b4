#include "app/JpegLibrary.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

// Every declaration from here on, libjpeg's included, stays inside this program.
#pragma GCC visibility push(hidden)
// jpeglib.h uses FILE and size_t without including their headers.
#include <jpeglib.h>

namespace gw::JpegLibrary {

namespace {

[[noreturn]] void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "glintwatch: %s (%s)\n", what, detail != nullptr ? detail : "no reason given");
    std::abort();
}

void* library() {
    // Loaded once, by whichever thread gets here first; a static's initialisation is thread-safe.
    static void* const handle = [] {
        void* opened = dlopen(GW_JPEG_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (opened == nullptr) fail("cannot load libjpeg " GW_JPEG_SONAME, dlerror());
        return opened;
    }();
    return handle;
}

}  // namespace

void* symbol(const char* name) {
    void* found = dlsym(library(), name);
    if (found == nullptr) fail("libjpeg lacks a function the application needs", name);
    return found;
}

}  // namespace gw::JpegLibrary

// Defines `name` with its libjpeg prototype, forwarding to libjpeg's function of that name (found
// on the first call).
#define GW_JPEG_FORWARD(result, name, parameters, arguments)                                          \
    result name parameters {                                                                          \
        static const auto real = reinterpret_cast<decltype(&name)>(gw::JpegLibrary::symbol(#name)); \
        return real arguments;                                                                        \
    }

extern "C" {

GW_JPEG_FORWARD(struct jpeg_error_mgr*, jpeg_std_error, (struct jpeg_error_mgr * err), (err))
GW_JPEG_FORWARD(void, jpeg_CreateDecompress, (j_decompress_ptr cinfo, int version, size_t structsize),
                (cinfo, version, structsize))
GW_JPEG_FORWARD(void, jpeg_destroy_decompress, (j_decompress_ptr cinfo), (cinfo))
GW_JPEG_FORWARD(void, jpeg_mem_src, (j_decompress_ptr cinfo, const unsigned char* inbuffer, unsigned long insize),
                (cinfo, inbuffer, insize))
GW_JPEG_FORWARD(int, jpeg_read_header, (j_decompress_ptr cinfo, boolean require_image), (cinfo, require_image))
GW_JPEG_FORWARD(boolean, jpeg_start_decompress, (j_decompress_ptr cinfo), (cinfo))
GW_JPEG_FORWARD(JDIMENSION, jpeg_read_scanlines, (j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines),
                (cinfo, scanlines, max_lines))
GW_JPEG_FORWARD(boolean, jpeg_finish_decompress, (j_decompress_ptr cinfo), (cinfo))

}  // extern "C"

#pragma GCC visibility pop
