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

// The system's reason why the registry file cannot be read ("Permission denied"), or
// empty when it can (a file nobody has written yet reads as empty).
std::string RegistryReadProblem();
// The system's reason why a registration cannot be saved to the registry file: the
// steps of the save (its folder made, a new file in it, the rename over the file)
// tried without changing the registry; empty when each would succeed.
std::string RegistryWriteProblem();

} // namespace host
