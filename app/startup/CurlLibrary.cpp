// libcurl, for the application (app/startup/LazyLibrary.h): it carries the online checks, the
// threat-data and update downloads and problem reports, none of which a start waits for.
#include <cstdarg>

#include "app/startup/LazyLibrary.h"

// Every declaration from here on, libcurl's included, stays inside this program.
#pragma GCC visibility push(hidden)
// The plain prototypes: curl.h's type-checking macros would take the place of the names of its
// two variadic functions.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#define GW_CURL_DESCRIBED "libcurl " GW_CURL_SONAME
#define GW_CURL_FORWARD(result, name, parameters, arguments) \
    GW_LAZY_FORWARD(GW_CURL_SONAME, GW_CURL_DESCRIBED, result, name, parameters, arguments)
#define GW_CURL_NAME(result, name, parameters, arguments) #name,

// The functions the application calls, but for the set-up and the two variadic ones below.
#define GW_CURL_FUNCTIONS(X)                                                                                  \
    X(CURL*, curl_easy_init, (void), ())                                                                      \
    X(void, curl_easy_cleanup, (CURL * curl), (curl))                                                         \
    X(CURLM*, curl_multi_init, (void), ())                                                                    \
    X(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))                                                \
    X(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL * easy), (multi, easy))                          \
    X(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL * easy), (multi, easy))                       \
    X(CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running))                         \
    X(CURLMcode, curl_multi_poll,                                                                             \
      (CURLM * multi, struct curl_waitfd extra[], unsigned int count, int timeout, int* events),              \
      (multi, extra, count, timeout, events))                                                                 \
    X(CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi))                                                 \
    X(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* queued), (multi, queued))                          \
    X(struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* line), (list, line))      \
    X(void, curl_slist_free_all, (struct curl_slist * list), (list))                                          \
    X(CURLU*, curl_url, (void), ())                                                                           \
    X(CURLUcode, curl_url_set, (CURLU * url, CURLUPart part, const char* content, unsigned int flags),         \
      (url, part, content, flags))                                                                            \
    X(CURLUcode, curl_url_get, (CURLU * url, CURLUPart part, char** content, unsigned int flags),              \
      (url, part, content, flags))                                                                            \
    X(void, curl_url_cleanup, (CURLU * url), (url))                                                           \
    X(void, curl_free, (void* pointer), (pointer))

extern "C" {

GW_CURL_FUNCTIONS(GW_CURL_FORWARD)

// The first call the application makes: a library that cannot be loaded or lacks any function
// above fails the set-up, and the network is then not used.
CURLcode curl_global_init(long flags) {
    static const char* const needed[] = {GW_CURL_FUNCTIONS(GW_CURL_NAME) "curl_easy_setopt", "curl_easy_getinfo",
                                         "curl_global_init"};
    for (const char* name : needed) {
        if (gw::LazyLibrary::find(GW_CURL_SONAME, name) == nullptr) return CURLE_FAILED_INIT;
    }
    static const auto real = reinterpret_cast<decltype(&curl_global_init)>(
        gw::LazyLibrary::symbol(GW_CURL_SONAME, GW_CURL_DESCRIBED, "curl_global_init"));
    return real(flags);
}

// The option's number tells the type of the value that follows, as curl.h lays the numbers out:
// a long, a pointer to data, a pointer to a function, a curl_off_t, or a pointer to a blob.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    static const auto real = reinterpret_cast<decltype(&curl_easy_setopt)>(
        gw::LazyLibrary::symbol(GW_CURL_SONAME, GW_CURL_DESCRIBED, "curl_easy_setopt"));
    std::va_list rest;
    va_start(rest, option);
    CURLcode code = CURLE_OK;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        code = real(curl, option, va_arg(rest, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        code = real(curl, option, va_arg(rest, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        code = real(curl, option, va_arg(rest, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        code = real(curl, option, va_arg(rest, curl_off_t));
    } else {
        code = real(curl, option, va_arg(rest, void*));
    }
    va_end(rest);
    return code;
}

// Every kind of information is answered through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    static const auto real = reinterpret_cast<decltype(&curl_easy_getinfo)>(
        gw::LazyLibrary::symbol(GW_CURL_SONAME, GW_CURL_DESCRIBED, "curl_easy_getinfo"));
    std::va_list rest;
    va_start(rest, info);
    void* answer = va_arg(rest, void*);
    va_end(rest);
    return real(curl, info, answer);
}

}  // extern "C"

#pragma GCC visibility pop
