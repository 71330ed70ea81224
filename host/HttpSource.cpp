// Opening a URL: the settings from the environment, and the HTTP support loaded
// on the first URL, so that a process that reads only files never loads libcurl.
#include "host/HttpSource.h"

#include "host/ModuleLoader.h"

#include <cctype>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>

#ifndef MP4SPLIT_HTTP_NAME
#define MP4SPLIT_HTTP_NAME "mp4split_http.so"
#endif

namespace host {
namespace {

double SecondsFrom(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    return end && *end == 0 && v > 0 && v < 1e6 ? v : fallback;
}

std::string Scheme(const std::string& url)
{
    std::string scheme = url.substr(0, url.find("://"));
    for (char& c : scheme)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

using OpenFn = decltype(&Mp4splitHttpOpen);
using InterfaceFn = decltype(&Mp4splitHttpInterface);

// The HTTP support's open, loading it the first time; it stays loaded for the
// providers it makes. A load that failed is tried again on the next URL.
OpenFn LoadHttpSupport(std::string* error)
{
    static std::mutex lock;
    static OpenFn open = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (open)
        return open;
    const std::string path = HttpSupportPath();
    std::string why;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "no such file";
    } else if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        auto version = reinterpret_cast<InterfaceFn>(::dlsym(handle, "Mp4splitHttpInterface"));
        auto entry = reinterpret_cast<OpenFn>(::dlsym(handle, "Mp4splitHttpOpen"));
        if (!version || !entry)
            why = "it has no Mp4splitHttpInterface and Mp4splitHttpOpen";
        else if (version() != kHttpSupportInterface)
            why = "it is of another build (interface " + std::to_string(version()) + ", this program's " +
                  std::to_string(kHttpSupportInterface) + ")";
        else
            open = entry;
        if (!open)
            ::dlclose(handle);
    } else {
        // dlerror names the file first; the message names it already.
        const char* text = ::dlerror();
        why = text ? text : "unknown reason";
        if (why.compare(0, path.size() + 2, path + ": ") == 0)
            why.erase(0, path.size() + 2);
    }
    if (!open)
        *error = "the HTTP support (" + path + ") could not be loaded: " + why;
    return open;
}

void TakeReason(void* context, const char* text) { *static_cast<std::string*>(context) = text ? text : ""; }

} // namespace

HttpSettings HttpSettings::FromEnvironment()
{
    HttpSettings s;
    s.connectSeconds = SecondsFrom("MP4SPLIT_HTTP_CONNECT_TIMEOUT", s.connectSeconds);
    s.stallSeconds = SecondsFrom("MP4SPLIT_HTTP_STALL_TIMEOUT", s.stallSeconds);
    if (const char* retries = std::getenv("MP4SPLIT_HTTP_RETRIES")) {
        int64_t n = 0;
        if (ParseInt(retries, &n) && n <= 100)
            s.retries = int(n);
    }
    if (const char* ca = std::getenv("MP4SPLIT_HTTP_CA_FILE"))
        s.caFile = ca;
    return s;
}

std::string HttpSupportPath()
{
    // The module's place: its folder, or none when the program's is not known.
    const std::string module = DefaultModulePath();
    const size_t slash = module.rfind('/');
    return (slash == std::string::npos ? std::string() : module.substr(0, slash + 1)) + MP4SPLIT_HTTP_NAME;
}

std::unique_ptr<ByteProvider> OpenUrlProvider(const std::string& url, const HttpSettings& settings, std::string* error)
{
    std::string why;
    const std::string scheme = IsUrl(url) ? Scheme(url) : std::string();
    if (scheme != "http" && scheme != "https") {
        why = "only http:// and https:// URLs can be read";
    } else if (OpenFn open = LoadHttpSupport(&why)) {
        if (ByteProvider* provider = open(url.c_str(), &settings, &TakeReason, &why))
            return std::unique_ptr<ByteProvider>(provider);
    }
    if (error)
        *error = why;
    return nullptr;
}

std::unique_ptr<ByteProvider> OpenInputProvider(const std::string& name, std::string* error)
{
    if (IsUrl(name))
        return OpenUrlProvider(name, HttpSettings::FromEnvironment(), error);
    return OpenFileProvider(name, error);
}

} // namespace host
