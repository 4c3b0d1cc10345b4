// libjpeg, loaded by the application when it first decodes a JPEG (a Flight Check report's
// screenshot) instead of when the process starts, as libcrypto is (app/startup/CryptoLibrary.h):
// the application waiting for links never decodes one, and a library linked directly stays mapped
// with its symbol tables and relocated data bound at start-up.
//
// JpegLibrary.cpp defines, with C linkage and libjpeg's own prototypes, each libjpeg function the
// application calls; each forwards to the library's function, found once. The definitions are
// hidden, so a library loaded later that uses libjpeg (Qt's JPEG plugin) binds to libjpeg itself.
// A libjpeg that cannot be loaded or lacks a function ends the process with a message on standard
// error, as the dynamic loader would have refused to start it. Only glintwatch-app is built this
// way; every other program links libjpeg.
#pragma once

namespace gw::JpegLibrary {

// The address of libjpeg's function `name`, the library loaded by the first call from any thread;
// the process ends when either cannot be found.
void* symbol(const char* name);

}  // namespace gw::JpegLibrary
