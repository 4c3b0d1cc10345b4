// OpenSSL's libcrypto, loaded by the application when it first calls one of its functions instead
// of when the process starts.
//
// Linked directly, libcrypto costs every running application about one and a half megabytes
// (its symbol tables and relocated data, bound at start-up) although nothing the application does
// while it waits for links needs it: the threat data's signature and digests and the history's
// snapshot digest are computed by the helper program glintwatch-verify. Only an online check, a
// Flight Check report or a helper that cannot answer reaches OpenSSL in this process.
//
// CryptoLibrary.cpp defines, with C linkage and OpenSSL's own prototypes, each libcrypto function
// the application calls; each forwards to the library's function, found once. The definitions are
// hidden: they are the application's own references only, and a library loaded later that uses
// libcrypto (libcurl's TLS) binds to libcrypto itself. A libcrypto that cannot be loaded or lacks
// a function ends the process with a message on standard error, as the dynamic loader would have
// refused to start it. Only glintwatch-app is built this way; every other program links libcrypto.
#pragma once

namespace gw::CryptoLibrary {

// The address of libcrypto's function `name`, the library loaded by the first call from any thread;
// the process ends when either cannot be found.
void* symbol(const char* name);

}  // namespace gw::CryptoLibrary
