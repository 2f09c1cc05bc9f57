#include "core/util/shared_library.h"

#include <dlfcn.h>

namespace core::util {

SharedLibrary openSharedLibrary(const char* soname) {
    SharedLibrary library;
    dlerror();
    library.handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        const char* reason = dlerror();
        library.error = std::string("打开系统库 ") + soname + " 失败：" + (reason != nullptr ? reason : "未知原因");
    }
    return library;
}

void* findSymbol(SharedLibrary& library, const char* name) {
    if (library.handle == nullptr) return nullptr;
    dlerror();
    void* address = dlsym(library.handle, name);
    if (address == nullptr) {
        const char* reason = dlerror();
        library.error = std::string("系统库中缺少函数 ") + name + "：" + (reason != nullptr ? reason : "未知原因");
    }
    return address;
}

}  // namespace core::util
