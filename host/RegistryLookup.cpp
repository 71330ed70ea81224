// Class registrations read through the platform's registry file.
#include "host/RegistryLookup.h"

#include "platform/dshow/Registration.h"

namespace host {

std::string RegistryFilePath() { return RegistryFile::DefaultPath(); }

HRESULT LookupInprocServer(REFCLSID clsid, std::string* modulePath)
{
    std::string path = RegistryFile::DefaultPath();
    if (path.empty())
        return S_FALSE;
    RegistryFile registry(path);
    HRESULT hr = registry.Load();
    if (FAILED(hr))
        return hr;
    std::string value;
    if (!registry.Get("CLSID\\" + GuidToString(clsid) + "\\InprocServer32", "@", &value) || value.empty())
        return S_FALSE;
    if (modulePath)
        *modulePath = value;
    return S_OK;
}

} // namespace host
