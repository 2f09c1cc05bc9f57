#pragma once
// A system library opened when first needed rather than by the loader at start-up. Libraries that
// pull in dozens of dependencies (HTTP with its TLS stack, the SVG renderer with GLib and cairo)
// cost tens of milliseconds of relocation before main() and several megabytes resident, although a
// window can be on screen long before either is used.
//
// A library once opened stays open for the life of the process: code from it may still be on
// another thread's stack, and leak reports need its symbols after exit.

#include <string>

namespace core::util {

struct SharedLibrary {
    void* handle = nullptr;
    std::string error;  // why opening or a lookup failed: the library's name and the loader's text

    bool loaded() const { return handle != nullptr; }
};

// Opens `soname` (e.g. "libcurl.so.4") with immediate binding, so a missing symbol fails here rather
// than in a call later. Never throws; on failure `error` names the library and the loader's reason.
SharedLibrary openSharedLibrary(const char* soname);

// The address of `name` in `library` or in the libraries it depends on; null (and `library.error`
// set) when it is missing.
void* findSymbol(SharedLibrary& library, const char* name);

// Fills a function pointer from `library`; false (and `library.error` set) when the symbol is missing.
template <typename Function>
bool bindSymbol(SharedLibrary& library, Function*& target, const char* name) {
    target = reinterpret_cast<Function*>(findSymbol(library, name));
    return target != nullptr;
}

}  // namespace core::util
