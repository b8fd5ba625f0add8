#pragma once
// A shared library loaded on first need (dlopen), in place of LoadLibrary. Kept loaded until
// the object goes. One thread at a time per object.
#include <string>

namespace base {

class DllModule {
public:
    explicit DllModule(std::string path) : path_(std::move(path)) {}
    ~DllModule();
    DllModule(const DllModule&) = delete;
    DllModule& operator=(const DllModule&) = delete;

    // Loads the library by its path on the first call; returns whether a handle is held.
    bool load();
    // The address of a symbol, nullptr when not loaded or not found.
    void* symbol(const char* name) const;

    void* handle() const { return handle_; }
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    std::string path_;
};

}  // namespace base
