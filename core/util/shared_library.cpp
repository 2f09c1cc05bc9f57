/*
 * Opens shared libraries at run time, preferring a copy in the lib folder beside the executable
 * over the loader's search, and reports failures as user-facing text in the SharedLibrary's error.
 * findSymbol looks functions up in an opened handle, and loadedLibraryPath tells which file the
 * loader used.
 */
#include "core/util/shared_library.h"

#include <dlfcn.h>
#include <link.h>

#include <system_error>

#include "core/util/program_dir.h"

namespace core::util {

namespace {

// dlopen with the loader's reason on failure.
void* openFile(const std::string& name, std::string& reason) {
    // Clears any earlier error so the dlerror after a failure describes this call.
    dlerror();
    // RTLD_NOW resolves every symbol now, so a missing one fails here rather than at a later call;
    // RTLD_LOCAL keeps the symbols out of the global scope.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        reason = text != nullptr ? text : "未知原因";
    }
    return handle;
}

}  // namespace

std::filesystem::path bundledLibraryFolder() {
    // The executable does not move while it runs.
    static const std::filesystem::path folder = [] {
        std::filesystem::path lib = programDirectory() / "lib";
        std::error_code ec;
        return std::filesystem::is_directory(lib, ec) ? lib : std::filesystem::path();
    }();
    return folder;
}

SharedLibrary openSharedLibrary(const char* soname) {
    SharedLibrary library;
    std::string bundleReason;
    if (const std::filesystem::path folder = bundledLibraryFolder(); !folder.empty()) {
        std::error_code ec;
        const std::filesystem::path bundled = folder / soname;
        if (std::filesystem::exists(bundled, ec)) library.handle = openFile(bundled.string(), bundleReason);
    }
    std::string systemReason;
    // The system search runs only when the bundled copy is absent or failed; the message then
    // carries both reasons.
    if (library.handle == nullptr) library.handle = openFile(soname, systemReason);
    if (library.handle == nullptr) {
        library.error = std::string("打开系统库 ") + soname + " 失败：" + systemReason;
        if (!bundleReason.empty()) library.error += "；程序附带的副本也无法加载：" + bundleReason;
        return library;
    }
    library.path = loadedLibraryPath(library.handle);
    return library;
}

std::string loadedLibraryPath(void* handle) {
    link_map* map = nullptr;
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return {};
    return map->l_name;
}

void* findSymbol(SharedLibrary& library, const char* name) {
    if (library.handle == nullptr) return nullptr;
    // Cleared first so a stale error is not taken for this lookup's reason.
    dlerror();
    void* address = dlsym(library.handle, name);
    if (address == nullptr) {
        const char* reason = dlerror();
        library.error = std::string("系统库中缺少函数 ") + name + "：" + (reason != nullptr ? reason : "未知原因");
    }
    return address;
}

}  // namespace core::util
