/*
 * Opens libcurl at run time and fills one table of function pointers, which callers share through
 * a single pointer. The table is handed out only when every lookup succeeded and the library's
 * global set-up was called; otherwise callers get null.
 */
#include "stores/CurlLibrary.h"

#include <dlfcn.h>

namespace gw {

namespace {

// The pointer type is deduced from the field passed in, so each cast follows the declaration in
// curl's header.
template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const CurlLibrary* load() {
    // RTLD_NOW makes an unresolved symbol fail here, not in a later call; RTLD_LOCAL keeps curl's
    // symbols from libraries loaded afterwards.
    void* library = dlopen(GW_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static CurlLibrary curl;
    bool complete = true;
    complete &= resolve(library, "curl_global_init", curl.global_init);
    complete &= resolve(library, "curl_easy_init", curl.easy_init);
    complete &= resolve(library, "curl_easy_cleanup", curl.easy_cleanup);
    complete &= resolve(library, "curl_easy_setopt", curl.easy_setopt);
    complete &= resolve(library, "curl_easy_getinfo", curl.easy_getinfo);
    complete &= resolve(library, "curl_multi_init", curl.multi_init);
    complete &= resolve(library, "curl_multi_cleanup", curl.multi_cleanup);
    complete &= resolve(library, "curl_multi_add_handle", curl.multi_add_handle);
    complete &= resolve(library, "curl_multi_remove_handle", curl.multi_remove_handle);
    complete &= resolve(library, "curl_multi_perform", curl.multi_perform);
    complete &= resolve(library, "curl_multi_poll", curl.multi_poll);
    complete &= resolve(library, "curl_multi_wakeup", curl.multi_wakeup);
    complete &= resolve(library, "curl_multi_info_read", curl.multi_info_read);
    complete &= resolve(library, "curl_slist_append", curl.slist_append);
    complete &= resolve(library, "curl_slist_free_all", curl.slist_free_all);
    complete &= resolve(library, "curl_url", curl.url);
    complete &= resolve(library, "curl_url_set", curl.url_set);
    complete &= resolve(library, "curl_url_get", curl.url_get);
    complete &= resolve(library, "curl_url_cleanup", curl.url_cleanup);
    complete &= resolve(library, "curl_free", curl.free);
    // One missing function gives up the whole table, so callers need no null check per function.
    if (!complete) {
        dlclose(library);
        return nullptr;
    }
    curl.global_init(CURL_GLOBAL_DEFAULT);
    return &curl;
}

}  // namespace

const CurlLibrary* CurlLibrary::get() {
    // A static local is initialised once even when threads race; a failed load is remembered too
    // and not tried again.
    static const CurlLibrary* const loaded = load();
    return loaded;
}

}  // namespace gw
