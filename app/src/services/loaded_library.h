// An open dlopen handle, closed when the last holder lets go. A running crawl holds it too, so
// the functions it bound stay mapped until it ends.
#pragma once

#include <dlfcn.h>

namespace quillmark::app {

class LoadedLibrary {
public:
    explicit LoadedLibrary(void* handle) : handle_(handle) {}
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary() { dlclose(handle_); }

    // The address of the exported symbol, or null when the library has none of that name.
    template <class Fn>
    Fn function(const char* name) const {
        return reinterpret_cast<Fn>(dlsym(handle_, name));
    }

private:
    void* handle_;
};

}  // namespace quillmark::app
