// A movie on a web server as the file source's byte provider: HTTP and HTTPS range
// requests through libcurl, a block cache with read-ahead in front of them, and a
// server that answers ranges with the whole file read as a stream. The file source
// and the splitter above it see the same byte provider as for a file.
//
// The client lives in a shared object of its own, the HTTP support
// (MP4SPLIT_HTTP_NAME, mp4split_http.so, beside the program as the module is),
// loaded on the first URL opened: libcurl and the thirty libraries it brings (TLS,
// Kerberos, LDAP) cost every process their loading, and a command on a file needs
// none of them.
#pragma once

#include "host/ByteProvider.h"

#include <memory>
#include <string>

namespace host {

// How the provider talks to the server. The defaults come from the environment
// (FromEnvironment); every one has a sane value without it.
struct HttpSettings {
    double connectSeconds = 10; // MP4SPLIT_HTTP_CONNECT_TIMEOUT: connecting to the server
    // MP4SPLIT_HTTP_STALL_TIMEOUT: a transfer that receives nothing for this long is
    // given up (and tried again); shorter than the graph's own wait for a stalled
    // playback, so that the reason reported is the server's.
    double stallSeconds = 10;
    int retries = 3;             // MP4SPLIT_HTTP_RETRIES: tries after the first, per fetch
    std::string caFile;          // MP4SPLIT_HTTP_CA_FILE: certificates to trust instead of the system's store

    // The settings from the environment; a value that does not read as a number
    // keeps the default.
    static HttpSettings FromEnvironment();
};

// Whether the name is a URL (scheme://...) rather than a path.
bool IsUrl(const std::string& name);
// The name as messages show it: a URL without the user and password in front of
// its host; a path unchanged.
std::string ShownName(const std::string& name);
// A decimal number of at most 18 digits and nothing else (no sign, no spaces);
// *value is left alone when the text is not one.
bool ParseInt(const std::string& text, int64_t* value);

// Opens an http:// or https:// URL: the first request learns the length (and
// whether the server does ranges). Null with a one-line reason in `error`
// otherwise (another scheme, the server's status, a connection that failed, the
// HTTP support missing or not loadable).
std::unique_ptr<ByteProvider> OpenUrlProvider(const std::string& url, const HttpSettings& settings, std::string* error);

// The movie's bytes from a path or a URL: OpenFileProvider or OpenUrlProvider with
// the environment's settings.
std::unique_ptr<ByteProvider> OpenInputProvider(const std::string& name, std::string* error);

// Where the HTTP support is looked for: beside the program.
std::string HttpSupportPath();

// What the host and the HTTP support share: the ByteProvider and HttpSettings
// above, as this build lays them out. Changing either, or the entry points below,
// changes this number, so that an object of another build is refused by name
// rather than called.
constexpr int kHttpSupportInterface = 1;

} // namespace host

// The HTTP support's entry points, looked up with dlsym.
extern "C" {
// kHttpSupportInterface as the object was built.
int Mp4splitHttpInterface();
// OpenUrlProvider for a URL whose scheme is http or https: the provider, which the
// caller owns and deletes, or null after `reason(context, text)` said why.
host::ByteProvider* Mp4splitHttpOpen(const char* url, const host::HttpSettings* settings,
                                     void (*reason)(void* context, const char* text), void* context);
}
