// libjpeg, for the application (app/startup/LazyLibrary.h): it decodes a Flight Check report's
// screenshot.
#include <cstddef>
#include <cstdio>

#include "app/startup/LazyLibrary.h"

// Every declaration from here on, libjpeg's included, stays inside this program.
#pragma GCC visibility push(hidden)
// jpeglib.h uses FILE and size_t without including their headers.
#include <jpeglib.h>

#define GW_JPEG_FORWARD(result, name, parameters, arguments) \
    GW_LAZY_FORWARD(GW_JPEG_SONAME, "libjpeg " GW_JPEG_SONAME, result, name, parameters, arguments)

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
