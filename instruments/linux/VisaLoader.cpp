// Linux: a vendor's VISA installs libvisa.so (often only its versioned name),
// found by the dynamic loader's usual search.

#include <dlfcn.h>

#include "instruments/Visa.h"

namespace trelvik::instruments::visa_platform {
namespace {

// Looks one symbol up and stores it in the caller's typed pointer. A failed lookup adds its name
// to missing instead of stopping, so LoadModule can try the whole set and report every absent
// function at once, e.g. "viRead, viClear".
template <typename Function>
bool Resolve(void* module, const char* name, Function& function, std::string& missing)
{
    function = reinterpret_cast<Function>(::dlsym(module, name));
    if (!function) missing += (missing.empty() ? "" : ", ") + std::string(name);
    return function != nullptr;
}

}  // namespace

std::vector<std::string> DefaultLibraryNames() { return {"libvisa.so", "libvisa.so.0", "libvisa.so.5", "libvisa.so.7"}; }

std::string InstallAdvice()
{
    return "install your instrument maker's VISA for Linux (it provides libvisa.so), or name the library in "
           "TRELVIK_VISA_LIBRARY";
}

bool LoadModule(const std::string& path, visa::Api& api, std::string& loadedFrom, std::string& error)
{
    ::dlerror();
    // Kept loaded for the program's life: never closed.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror may return null, and a std::string must not be assigned from a null pointer,
        // hence the fallback words.
        const char* why = ::dlerror();
        error = why ? why : "it cannot be loaded";
        return false;
    }
    std::string missing;
    Resolve(module, "viOpenDefaultRM", api.openDefaultRM, missing);
    Resolve(module, "viOpen", api.open, missing);
    Resolve(module, "viClose", api.close, missing);
    Resolve(module, "viWrite", api.write, missing);
    Resolve(module, "viRead", api.read, missing);
    Resolve(module, "viSetAttribute", api.setAttribute, missing);
    Resolve(module, "viFindRsrc", api.findRsrc, missing);
    Resolve(module, "viFindNext", api.findNext, missing);
    Resolve(module, "viStatusDesc", api.statusDesc, missing);
    Resolve(module, "viClear", api.clear, missing);
    if (!missing.empty()) {
        // Pointers resolved before this point stay in api but lead into a module about to be
        // closed, so api may be used only after a true return.
        error = "it is no VISA library (it lacks " + missing + ")";
        ::dlclose(module);
        return false;
    }
    Dl_info info{};
    // path may be a bare name the loader searched for; dladdr maps a resolved function back to the
    // file that holds it. If that fails, path itself is reported.
    loadedFrom = ::dladdr(reinterpret_cast<void*>(api.openDefaultRM), &info) && info.dli_fname ? info.dli_fname : path;
    return true;
}

}  // namespace trelvik::instruments::visa_platform
