// What a URL is, how messages show it and how a number in a setting or a header
// reads: compiled into the host and into the HTTP support alike, which both need them.
#include "host/HttpSource.h"

#include <cctype>

namespace host {

bool IsUrl(const std::string& name)
{
    const size_t colon = name.find("://");
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    for (size_t i = 0; i < colon; i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

std::string ShownName(const std::string& name)
{
    if (!IsUrl(name))
        return name;
    const size_t host = name.find("://") + 3;
    size_t end = name.find_first_of("/?#", host);
    if (end == std::string::npos)
        end = name.size();
    const size_t at = name.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < host)
        return name;
    return name.substr(0, host) + name.substr(at + 1);
}

bool ParseInt(const std::string& text, int64_t* value)
{
    if (text.empty() || text.size() > 18)
        return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

} // namespace host
