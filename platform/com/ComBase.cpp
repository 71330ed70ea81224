// GUID text form: formatting and parsing of "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include "platform/com/ComBase.h"

#include <cstdio>

namespace {

constexpr int kGuidTextLength = 38;

template <class Char>
int HexValue(Char c)
{
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a') + 10;
    if (c >= 'A' && c <= 'F') return int(c - 'A') + 10;
    return -1;
}

// Reads `digits` hex digits at text[pos]; false on anything else.
template <class Char>
bool ReadHex(const Char* text, int pos, int digits, uint32_t* value)
{
    uint32_t v = 0;
    for (int i = 0; i < digits; i++) {
        int h = HexValue(text[pos + i]);
        if (h < 0)
            return false;
        v = (v << 4) | uint32_t(h);
    }
    *value = v;
    return true;
}

template <class Char>
bool ParseGuid(const Char* text, GUID* pGuid)
{
    if (text == nullptr || pGuid == nullptr)
        return false;
    // Length check first, so that no read goes past the terminator.
    int len = 0;
    while (len <= kGuidTextLength && text[len] != 0)
        len++;
    if (len != kGuidTextLength)
        return false;
    if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
        text[37] != '}')
        return false;
    GUID g{};
    uint32_t v = 0;
    if (!ReadHex(text, 1, 8, &v)) return false;
    g.Data1 = v;
    if (!ReadHex(text, 10, 4, &v)) return false;
    g.Data2 = uint16_t(v);
    if (!ReadHex(text, 15, 4, &v)) return false;
    g.Data3 = uint16_t(v);
    static const int kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; i++) {
        if (!ReadHex(text, kBytePos[i], 2, &v)) return false;
        g.Data4[i] = uint8_t(v);
    }
    *pGuid = g;
    return true;
}

} // namespace

std::string GuidToString(REFGUID g)
{
    char buf[kGuidTextLength + 1];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

bool GuidFromString(const char* text, GUID* pGuid) { return ParseGuid(text, pGuid); }
bool GuidFromString(const wchar_t* text, GUID* pGuid) { return ParseGuid(text, pGuid); }

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    if (lpsz == nullptr || cchMax < kGuidTextLength + 1)
        return 0;
    std::string s = GuidToString(rguid);
    for (int i = 0; i < kGuidTextLength; i++)
        lpsz[i] = OLECHAR(s[size_t(i)]);
    lpsz[kGuidTextLength] = 0;
    return kGuidTextLength + 1;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (lpsz == nullptr || pclsid == nullptr)
        return E_POINTER;
    return ParseGuid(lpsz, pclsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) { return CLSIDFromString(lpsz, lpiid); }
