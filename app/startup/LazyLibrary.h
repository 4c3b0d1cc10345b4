// Shared libraries the application loads when it first calls one of their functions, instead of
// when the process starts: OpenSSL's libcrypto (CryptoLibrary.cpp), libjpeg (JpegLibrary.cpp) and
// libcurl (CurlLibrary.cpp). The application waiting for links calls none of them: the threat
// data's signature and digests and the history's snapshot digest come from the helper program
// glintwatch-verify (stores/DigestService.h), a JPEG is decoded only for a Flight Check
// report's screenshot, and the network is used only by an online check or an update. Linked
// directly, each would be loaded, relocated and bound at every start and stay mapped for good.
//
// What each saves, against the same build linking that one library directly: the idle
// application's memory after a first link (bench/app_memory, median of 3 rounds alternated with
// main's build and the other variants; RSS and private dirty pages, which do not move with what
// else runs) and the dynamic loader's own count of its work at start (LD_DEBUG=statistics):
//   libcrypto  1.4 MiB RSS, 0.3 MiB private dirty; 3,400 relocations, 800 symbol lookups.
//   libjpeg    0.2 MiB RSS; 110 relocations.
//   libcurl    5.5 MiB RSS, 1.0 MiB private dirty; 8,600 relocations, 1,350 symbol lookups and 25
//              more libraries mapped (libcrypto and libssl, GnuTLS, Kerberos, LDAP, SSH, RTMP,
//              HTTP/2, IDN and the public suffix list's).
// bench/app_cold_start gave no figure to trust at the load it ran at (load average 30 to 50 on 8
// cores): one run's median cold click ranged from 0.8 to 4.4 s, and 3 runs of 15 per build did
// not settle it (December 2026).
//
// Each of those files defines, with C linkage and the library's own prototypes, every function of
// the library the application calls; each definition forwards to the library's function, found on
// its first call (GW_LAZY_FORWARD). Those definitions leave the library unneeded when the
// application is linked, and --as-needed leaves it off the list the dynamic loader loads. They are
// hidden: they answer the application's own calls only, and a library loaded later that uses one of
// these (libcurl uses libcrypto, Qt's JPEG plugin libjpeg) binds to the library itself. Only
// glintwatch-app is built so; every other program links the libraries, and the code that calls
// them is the same in all: the services and the verify helper (which carries the parts of
// libcrypto it uses) share it.
//
// A library that cannot be loaded or lacks a function ends the process with a message on standard
// error, as the dynamic loader would have refused to start it. libcurl's set-up alone fails softly
// (curl_global_init answers CURLE_FAILED_INIT), so that an online check reports an error instead.
#pragma once

namespace gw::LazyLibrary {

// The address of the function `name` of the library `soname`, the library loaded by the first
// call from any thread; null when either cannot be found.
void* find(const char* soname, const char* name);

// The same, for a function the application cannot go on without: a library that cannot be loaded
// or lacks the function ends the process with a message on standard error naming it as `described`.
void* symbol(const char* soname, const char* described, const char* name);

}  // namespace gw::LazyLibrary

// Defines `name` with its library's prototype, forwarding to the function of that name of the
// library `soname` (found on the first call; `described` names the library in messages).
#define GW_LAZY_FORWARD(soname, described, result, name, parameters, arguments)                           \
    result name parameters {                                                                              \
        static const auto real =                                                                          \
            reinterpret_cast<decltype(&name)>(::gw::LazyLibrary::symbol(soname, described, #name));       \
        return real arguments;                                                                            \
    }
