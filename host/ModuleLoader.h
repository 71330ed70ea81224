// Creating COM objects the way a COM client does: the class ID is looked up in the
// registry file, the module is loaded with dlopen and asked for its class factory;
// without a registration the module built beside the program is used. Modules are
// unloaded again when they say they can be.
#pragma once

#include "platform/com/Unknown.h"

#include <string>

namespace host {

// Where a class would be loaded from.
struct ModuleLocation {
    std::string path;      // the module file
    bool registered = false; // false: the fallback beside the program
};

// The module path registered for the class ID, or the fallback when nothing is
// registered. REGDB_E_READREGDB when the registry file exists but cannot be read.
HRESULT LocateModule(REFCLSID clsid, ModuleLocation* location);

// Whether a registry file that exists but cannot be read leaves LocateModule (and so
// CreateComInstance) with the module beside the program, as if nothing were
// registered, rather than failing; off unless a program asks for it.
void FallBackOnUnreadableRegistry(bool fallBack);

// The module built beside the running program (MP4SPLIT_MODULE_NAME next to /proc/self/exe).
std::string DefaultModulePath();

// CoCreateInstance for in-process servers. On failure `error` (if given) gets a
// one-line reason naming the module: CO_E_DLLNOTFOUND (no such file or dlopen
// failed), CO_E_ERRORINDLL (no DllGetClassObject), or what the module answered.
HRESULT CreateComInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv, std::string* error = nullptr);

// Loads the module at `path` (or the one for the class) and calls one of its
// registration entry points: DllRegisterServer when `install`, else DllUnregisterServer.
HRESULT CallModuleRegistration(const std::string& path, bool install, std::string* error = nullptr);

// Unloads every loaded module whose DllCanUnloadNow answers S_OK; returns how many
// modules stay loaded.
int FreeUnusedModules();

} // namespace host
