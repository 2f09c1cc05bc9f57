#include "core/network/curl_library.h"

#include "core/network/curl_library_for_tests.h"
#include "core/util/opened_libraries.h"
#include "core/util/shared_library.h"

#include <mutex>
#include <utility>

namespace core::network {
namespace {

// The name to open and whether it was opened, so a test seam that comes too late is refused
// instead of silently ignored.
struct LibraryChoice {
    std::mutex mutex;
    std::string soname = core::util::kCurlLibrary;
    bool opened = false;
};

LibraryChoice& libraryChoice() {
    static LibraryChoice choice;
    return choice;
}

std::string takeSoname() {
    LibraryChoice& choice = libraryChoice();
    std::lock_guard lock(choice.mutex);
    choice.opened = true;
    return choice.soname;
}

bool bindAll(core::util::SharedLibrary& library, detail::CurlLibrary& curl) {
    using core::util::bindSymbol;
    return bindSymbol(library, curl.easyInit, "curl_easy_init") &&
           bindSymbol(library, curl.easyCleanup, "curl_easy_cleanup") &&
           bindSymbol(library, curl.easySetopt, "curl_easy_setopt") &&
           bindSymbol(library, curl.easyGetinfo, "curl_easy_getinfo") &&
           bindSymbol(library, curl.multiInit, "curl_multi_init") &&
           bindSymbol(library, curl.multiCleanup, "curl_multi_cleanup") &&
           bindSymbol(library, curl.multiAddHandle, "curl_multi_add_handle") &&
           bindSymbol(library, curl.multiRemoveHandle, "curl_multi_remove_handle") &&
           bindSymbol(library, curl.multiPerform, "curl_multi_perform") &&
           bindSymbol(library, curl.multiPoll, "curl_multi_poll") &&
           bindSymbol(library, curl.multiInfoRead, "curl_multi_info_read") &&
           bindSymbol(library, curl.slistAppend, "curl_slist_append") &&
           bindSymbol(library, curl.slistFreeAll, "curl_slist_free_all") &&
           bindSymbol(library, curl.url, "curl_url") &&
           bindSymbol(library, curl.urlCleanup, "curl_url_cleanup") &&
           bindSymbol(library, curl.urlSet, "curl_url_set") &&
           bindSymbol(library, curl.urlGet, "curl_url_get") &&
           bindSymbol(library, curl.free, "curl_free");
}

detail::CurlLibrary loadCurl() {
    detail::CurlLibrary curl;
    const std::string soname = takeSoname();
    core::util::SharedLibrary library = core::util::openSharedLibrary(soname.c_str());
    if (!library.loaded()) {
        curl.error = std::move(library.error);
        return curl;
    }
    decltype(&curl_global_init) globalInit = nullptr;
    if (!core::util::bindSymbol(library, globalInit, "curl_global_init") || !bindAll(library, curl)) {
        curl = {};  // no half-bound record: every pointer is set exactly when the library is usable
        curl.error = std::move(library.error);
        return curl;
    }
    // Not thread-safe in libcurl and required before any other call: it runs here, inside the
    // one-time load, so no transfer can start before it finished.
    if (const CURLcode code = globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        curl = {};
        curl.error = "系统库 " + soname + " 初始化失败（curl_global_init 返回 " + std::to_string(code) + "）";
    }
    return curl;
}

}  // namespace

namespace detail {

const CurlLibrary& curlLibrary() {
    // Never destroyed, like the library itself: a job still ending a transfer while the process
    // exits must not find the record gone.
    static const CurlLibrary& curl = *new CurlLibrary(loadCurl());
    return curl;
}

}  // namespace detail

namespace testing {

bool setCurlLibraryNameForTests(std::string soname) {
    LibraryChoice& choice = libraryChoice();
    std::lock_guard lock(choice.mutex);
    if (choice.opened) return false;
    choice.soname = std::move(soname);
    return true;
}

}  // namespace testing
}  // namespace core::network
