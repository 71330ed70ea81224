// Class registrations read through the platform's registry file.
#include "host/RegistryLookup.h"

#include "platform/dshow/Registration.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string RegistryReadProblem()
{
    const std::string path = RegistryFile::DefaultPath();
    if (path.empty())
        return "no registry file: neither MP4SPLIT_REGISTRY, XDG_DATA_HOME nor HOME is set";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? "" : std::strerror(errno);
    char byte = 0;
    std::string problem = ::read(fd, &byte, 1) < 0 ? std::strerror(errno) : "";
    ::close(fd);
    return problem;
}

std::string RegistryWriteProblem()
{
    const std::string path = RegistryFile::DefaultPath();
    if (path.empty())
        return "no registry file: neither MP4SPLIT_REGISTRY, XDG_DATA_HOME nor HOME is set";
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // The folders as the save makes them, from the top.
    for (size_t at = 1; at <= dir.size(); at++) {
        if (at != dir.size() && dir[at] != '/')
            continue;
        const std::string part = dir.substr(0, at);
        struct stat st {};
        if (::stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return part + ": " + std::strerror(ENOTDIR);
            continue;
        }
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return part + ": " + std::strerror(errno);
    }
    const std::string probe = path + ".probe." + std::to_string(long(::getpid()));
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return dir + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::strerror(EISDIR);
    return "";
}

} // namespace host
