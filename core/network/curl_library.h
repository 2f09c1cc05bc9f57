#pragma once
// Internal to core::network: libcurl, opened when the first transfer or URL check needs it instead
// of by the loader at start-up (its TLS, LDAP and Kerberos dependencies cost milliseconds before
// main() and megabytes resident, while nothing is fetched before the window is up).
//
// <curl/curl.h> gives the types, constants and prototypes; no curl function may be called by name
// in this folder (the program does not link the library), only through these pointers.

#include <curl/curl.h>

#include <string>

namespace core::network::detail {

struct CurlLibrary {
    // Empty exactly when the library is usable; otherwise the user-facing reason, naming the
    // library (not found, a function missing, or its global initialisation refused).
    std::string error;

    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;    // variadic: pass the option's value as is
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;  // variadic: pass the result's address
    decltype(&curl_multi_init) multiInit = nullptr;
    decltype(&curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&curl_multi_perform) multiPerform = nullptr;
    decltype(&curl_multi_poll) multiPoll = nullptr;
    decltype(&curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_cleanup) urlCleanup = nullptr;
    decltype(&curl_url_set) urlSet = nullptr;
    decltype(&curl_url_get) urlGet = nullptr;
    decltype(&curl_free) free = nullptr;

    bool usable() const { return error.empty(); }
};

// The library, opened, bound and globally initialised (curl_global_init) on the first call of the
// process, by whichever thread comes first; later calls return the same record. Thread-safe; never
// throws. The library stays loaded until the process ends.
const CurlLibrary& curlLibrary();

}  // namespace core::network::detail
