/*
 * Wraps dlopen, dlsym and dlclose; failures are kept as text in error_ rather than thrown, so
 * callers test Loaded() or a null symbol, then read LastError().
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform {

DynamicLibrary::DynamicLibrary(const std::string& fileName) {
    handle_ = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* message = dlerror();
        error_ = message ? message : "cannot load " + fileName;
    }
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_) dlclose(handle_);
}

void* DynamicLibrary::Symbol(const std::string& name) const {
    if (!handle_) return nullptr;
    // Clears any earlier loader message, so the one read after dlsym belongs to this lookup.
    dlerror();
    void* address = dlsym(handle_, name.c_str());
    if (!address) {
        const char* message = dlerror();
        error_ = message ? message : "no symbol " + name;
    }
    return address;
}

}  // namespace platform
