// Reading class registrations from the registry file that the module's
// registration writes (CLSID\{...}\InprocServer32).
#pragma once

#include "platform/com/ComBase.h"

#include <string>

namespace host {

// The registry file in use: MP4SPLIT_REGISTRY, else $XDG_DATA_HOME/mp4split/registry.txt,
// else ~/.local/share/mp4split/registry.txt.
std::string RegistryFilePath();

// S_OK with the module path registered for the class; S_FALSE when the file or the
// class entry does not exist; REGDB_E_READREGDB when the file cannot be read.
HRESULT LookupInprocServer(REFCLSID clsid, std::string* modulePath);

} // namespace host
