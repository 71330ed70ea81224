// A movie on a web server as the file source's byte provider: HTTP and HTTPS range
// requests through libcurl, a block cache with read-ahead in front of them, and a
// server that answers ranges with the whole file read as a stream. The file source
// and the splitter above it see the same byte provider as for a file.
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

// Opens an http:// or https:// URL: the first request learns the length (and
// whether the server does ranges). Null with a one-line reason in `error`
// otherwise (another scheme, the server's status, a connection that failed).
std::unique_ptr<ByteProvider> OpenUrlProvider(const std::string& url, const HttpSettings& settings, std::string* error);

// The movie's bytes from a path or a URL: OpenFileProvider or OpenUrlProvider with
// the environment's settings.
std::unique_ptr<ByteProvider> OpenInputProvider(const std::string& name, std::string* error);

} // namespace host
