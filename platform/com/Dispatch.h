// Automation's dispatch interface and its counted strings, as far as the interfaces
// derived from it need them: the method slots of IDispatch (the splitter answers no
// type information and no late-bound call) and the BSTR calls a client frees with.
#pragma once

#include "platform/com/ComBase.h"

typedef OLECHAR* BSTR;
typedef LONG DISPID;
typedef DWORD LCID;
// Records of late-bound calls; the splitter never fills them.
struct ITypeInfo;
struct tagDISPPARAMS;
struct tagVARIANT;
struct tagEXCEPINFO;
typedef tagDISPPARAMS DISPPARAMS;
typedef tagVARIANT VARIANT;
typedef tagEXCEPINFO EXCEPINFO;

// {00020400-0000-0000-C000-000000000046}
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IDispatch : public IUnknown {
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) PURE;
    STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) PURE;
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) PURE;
    STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) PURE;
};

// A BSTR points at its characters; the 32-bit byte length stands in front of them
// and a 0 character behind them, as the automation strings are laid out.
inline BSTR SysAllocStringLen(const OLECHAR* p, UINT cch)
{
    const size_t cb = (size_t)cch * sizeof(OLECHAR);
    BYTE* pBlock = (BYTE*)std::malloc(sizeof(UINT) + cb + sizeof(OLECHAR));
    if (!pBlock)
        return nullptr;
    const UINT cbLength = (UINT)cb;
    std::memcpy(pBlock, &cbLength, sizeof(UINT));
    BSTR s = (BSTR)(pBlock + sizeof(UINT));
    if (p)
        std::memcpy(s, p, cb);
    else
        std::memset(s, 0, cb);
    s[cch] = 0;
    return s;
}

inline BSTR SysAllocString(const OLECHAR* p)
{
    return p ? SysAllocStringLen(p, (UINT)std::wcslen(p)) : nullptr;
}

inline UINT SysStringLen(BSTR s)
{
    if (!s)
        return 0;
    UINT cb = 0;
    std::memcpy(&cb, (const BYTE*)s - sizeof(UINT), sizeof(UINT));
    return cb / sizeof(OLECHAR);
}

inline void SysFreeString(BSTR s)
{
    if (s)
        std::free((BYTE*)s - sizeof(UINT));
}
