// The module entry helpers over the module's own factory template table
// (g_Templates): class objects, the unload answer, the load work and
// registration, and the loader's calls of the module's DllMain. Only a module
// that defines the table (and DllMain) links this file.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/dshow/Registration.h"

namespace {

// The absolute path of the module this code is linked into.
bool ModulePath(std::string* path)
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&AMovieDllRegisterServer2), &info) == 0 || info.dli_fname == nullptr)
        return false;
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr)
        return false;
    *path = resolved;
    return true;
}

// The module's handle: its load address, which names its resources.
HINSTANCE ThisModule()
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&AMovieDllRegisterServer2), &info) == 0)
        return nullptr;
    return static_cast<HINSTANCE>(info.dli_fbase);
}

// What the loader's process attach and detach notifications do on Windows.
__attribute__((constructor)) void LoaderAttach() { DllMain(ThisModule(), DLL_PROCESS_ATTACH, nullptr); }

__attribute__((destructor)) void LoaderDetach()
{
    HINSTANCE hModule = ThisModule();
    DllMain(hModule, DLL_PROCESS_DETACH, nullptr);
    // The window system outlives the module: it must not keep our resources.
    UnregisterResources(hModule);
}

} // namespace

STDAPI AMovieDllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv)
{
    CheckPointer(pv, E_POINTER);
    *pv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory)
        return E_NOINTERFACE;
    for (int i = 0; i < g_cTemplates; i++) {
        const CFactoryTemplate* pT = &g_Templates[i];
        if (!pT->IsClassID(rClsID))
            continue;
        CClassFactory* pFactory = new (std::nothrow) CClassFactory(pT);
        if (pFactory == nullptr)
            return E_OUTOFMEMORY;
        pFactory->AddRef();
        *pv = static_cast<IClassFactory*>(pFactory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI AMovieDllCanUnloadNow()
{
    return CClassFactory::IsLocked() || CBaseObject::ObjectsActive() > 0 ? S_FALSE : S_OK;
}

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID /*pv*/)
{
    switch (ulReason) {
    case DLL_PROCESS_ATTACH:
        g_hInst = hInstance;
        for (int i = 0; i < g_cTemplates; i++)
            if (g_Templates[i].m_lpfnInit != nullptr)
                g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
        break;
    case DLL_PROCESS_DETACH:
        for (int i = 0; i < g_cTemplates; i++)
            if (g_Templates[i].m_lpfnInit != nullptr)
                g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
        break;
    default:
        break;
    }
    return TRUE;
}

STDAPI AMovieDllRegisterServer2(BOOL bRegister)
{
    std::string path;
    if (!ModulePath(&path))
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    RegistryFile registry;
    return RegisterFactoryTemplates(registry, g_Templates, g_cTemplates, path, bRegister);
}
