// Module loading by class ID: registry lookup, dlopen, DllGetClassObject, and
// unloading through DllCanUnloadNow.
#include "host/ModuleLoader.h"

#include "host/RegistryLookup.h"

#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <limits.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MP4SPLIT_MODULE_NAME
#define MP4SPLIT_MODULE_NAME "mpeg4split.so"
#endif

namespace host {
namespace {

typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT (*CanUnloadFn)();
typedef HRESULT (*RegisterFn)();

struct LoadedModule {
    void* handle = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadFn canUnload = nullptr;
};

std::mutex& ModulesLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, LoadedModule>& Modules()
{
    static std::map<std::string, LoadedModule> modules;
    return modules;
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Loads (or finds loaded) the module; ModulesLock held by the caller.
HRESULT LoadModule(const std::string& path, LoadedModule** module, std::string* error)
{
    auto& modules = Modules();
    auto found = modules.find(path);
    if (found != modules.end()) {
        *module = &found->second;
        return S_OK;
    }
    if (!FileExists(path)) {
        SetError(error, "module not found: " + path);
        return CO_E_DLLNOTFOUND;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        SetError(error, "cannot load module " + path + ": " + (why ? why : "unknown reason"));
        return CO_E_DLLNOTFOUND;
    }
    LoadedModule loaded;
    loaded.handle = handle;
    loaded.getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    loaded.canUnload = reinterpret_cast<CanUnloadFn>(::dlsym(handle, "DllCanUnloadNow"));
    if (!loaded.getClassObject) {
        ::dlclose(handle);
        SetError(error, "module " + path + " has no DllGetClassObject");
        return CO_E_ERRORINDLL;
    }
    *module = &modules.emplace(path, loaded).first->second;
    return S_OK;
}

std::string HexCode(HRESULT hr)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", unsigned(hr));
    return buf;
}

} // namespace

namespace {
std::atomic<bool> g_fallBackOnUnreadableRegistry{false};
} // namespace

void FallBackOnUnreadableRegistry(bool fallBack) { g_fallBackOnUnreadableRegistry = fallBack; }

std::string DefaultModulePath()
{
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return MP4SPLIT_MODULE_NAME;
    std::string dir(exe, size_t(n));
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    return dir + "/" + MP4SPLIT_MODULE_NAME;
}

HRESULT LocateModule(REFCLSID clsid, ModuleLocation* location)
{
    std::string registered;
    HRESULT hr = LookupInprocServer(clsid, &registered);
    if (hr == REGDB_E_READREGDB && g_fallBackOnUnreadableRegistry)
        hr = S_FALSE;
    if (FAILED(hr))
        return hr;
    if (hr == S_OK) {
        location->path = registered;
        location->registered = true;
    } else {
        location->path = DefaultModulePath();
        location->registered = false;
    }
    return S_OK;
}

HRESULT CreateComInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv, std::string* error)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    ModuleLocation location;
    HRESULT hr = LocateModule(clsid, &location);
    if (FAILED(hr)) {
        SetError(error, "cannot read the registry file " + RegistryFilePath());
        return hr;
    }
    IClassFactory* factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(ModulesLock());
        LoadedModule* module = nullptr;
        hr = LoadModule(location.path, &module, error);
        if (FAILED(hr))
            return hr;
        hr = module->getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    }
    if (FAILED(hr) || !factory) {
        SetError(error, "module " + location.path + " does not serve class " + GuidToString(clsid) + " (" +
                            HexCode(hr) + ")");
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    hr = factory->CreateInstance(outer, iid, ppv);
    factory->Release();
    if (FAILED(hr)) {
        *ppv = nullptr;
        SetError(error, "cannot create class " + GuidToString(clsid) + " from " + location.path + " (" + HexCode(hr) + ")");
    }
    return hr;
}

HRESULT CallModuleRegistration(const std::string& path, bool install, std::string* error)
{
    std::lock_guard<std::mutex> lock(ModulesLock());
    LoadedModule* module = nullptr;
    HRESULT hr = LoadModule(path, &module, error);
    if (FAILED(hr))
        return hr;
    const char* entry = install ? "DllRegisterServer" : "DllUnregisterServer";
    auto fn = reinterpret_cast<RegisterFn>(::dlsym(module->handle, entry));
    if (!fn) {
        SetError(error, "module " + path + " has no " + entry);
        return CO_E_ERRORINDLL;
    }
    hr = fn();
    if (FAILED(hr))
        SetError(error, std::string(entry) + " of " + path + " failed (" + HexCode(hr) + ")");
    return hr;
}

int FreeUnusedModules()
{
    std::lock_guard<std::mutex> lock(ModulesLock());
    auto& modules = Modules();
    for (auto it = modules.begin(); it != modules.end();) {
        // A module without DllCanUnloadNow is never unloaded, as COM does.
        if (it->second.canUnload && it->second.canUnload() == S_OK) {
            ::dlclose(it->second.handle);
            it = modules.erase(it);
        } else {
            ++it;
        }
    }
    return int(modules.size());
}

} // namespace host
