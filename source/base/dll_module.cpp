/*
 * Opens a shared library on demand and keeps its handle for symbol lookups until destruction; a
 * failed load can be retried.
 */
#include "base/dll_module.h"

#include <dlfcn.h>

namespace base {

DllModule::~DllModule() {
    if (handle_) ::dlclose(handle_);
}

bool DllModule::load() {
    if (!handle_ && !path_.empty()) handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle_ != nullptr;
}

void* DllModule::symbol(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace base
