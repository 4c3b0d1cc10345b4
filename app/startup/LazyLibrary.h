// Shared libraries the application loads when it first calls one of their functions instead of
// when the process starts (app/startup/CryptoLibrary.h, app/startup/JpegLibrary.h).
#pragma once

namespace gw::LazyLibrary {

// The address of the function `name` of the library `soname` (called `described` in messages),
// the library loaded by the first call from any thread. A library that cannot be loaded or lacks
// the function ends the process with a message on standard error, as the dynamic loader would
// have refused to start it.
void* symbol(const char* soname, const char* described, const char* name);

}  // namespace gw::LazyLibrary
