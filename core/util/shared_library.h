#pragma once
// A system library opened when first needed rather than by the loader at start-up. Libraries that
// pull in dozens of dependencies (HTTP with its TLS stack, the SVG renderer with GLib and cairo)
// cost tens of milliseconds of relocation before main() and several megabytes resident, although a
// window can be on screen long before either is used.
//
// A library once opened stays open for the life of the process: code from it may still be on
// another thread's stack, and leak reports need its symbols after exit.
//
// The portable bundle carries these libraries in lib/ beside the executables; a copy there is
// opened first, the system's only when the bundle has none or its copy cannot be loaded.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace core::util {

struct SharedLibrary {
    void* handle = nullptr;
    std::string path;   // the file the loader mapped, once loaded
    std::string error;  // why opening or a lookup failed: the library's name and the loader's text

    bool loaded() const { return handle != nullptr; }
};

// The folder of libraries a portable bundle carries: lib/ beside the executable, when it exists.
// Empty for a build tree or an installed copy.
std::filesystem::path bundledLibraryFolder();

// Opens `soname` (e.g. "libcurl.so.4") with immediate binding, so a missing symbol fails here rather
// than in a call later: the bundle's copy first, else the system's. Never throws; on failure `error`
// names the library and the loader's reason (for both copies when both were tried).
SharedLibrary openSharedLibrary(const char* soname);

// The file the loader mapped for `handle` (a dlopen handle); empty when it cannot tell.
std::string loadedLibraryPath(void* handle);

// The address of `name` in `library` or in the libraries it depends on; null (and `library.error`
// set) when it is missing.
void* findSymbol(SharedLibrary& library, const char* name);

// Fills a function pointer from `library`; false (and `library.error` set) when the symbol is missing.
template <typename Function>
bool bindSymbol(SharedLibrary& library, Function*& target, const char* name) {
    target = reinterpret_cast<Function*>(findSymbol(library, name));
    return target != nullptr;
}

// A record of a library's function pointers (`Api`), filled by bindLibrary.
template <typename Api>
struct BoundLibrary {
    std::unique_ptr<const Api> api;  // null when the library or one of its functions is missing
    std::string error;               // then why: the library's or the function's name and the reason
};

// Opens `soname` and fills a new `Api` through `bind(library, api)`, a chain of bindSymbol calls;
// no half-bound record is ever handed out. Callers keep the result for the life of the process in a
// function-local static that is never destroyed (`static const auto& x = *new BoundLibrary<Api>(...)`),
// so the load happens once, on whichever thread asks first, and code still running on another thread
// at exit finds the record in place.
template <typename Api, typename Bind>
BoundLibrary<Api> bindLibrary(const char* soname, Bind&& bind) {
    SharedLibrary library = openSharedLibrary(soname);
    auto api = std::make_unique<Api>();
    if (!library.loaded() || !bind(library, *api)) return {nullptr, std::move(library.error)};
    return {std::move(api), {}};
}

}  // namespace core::util
