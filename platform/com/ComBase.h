// The COM foundation of the platform stand-in: Windows scalar types, result
// codes, GUIDs, IUnknown, the method-declaration macros and task memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

// ---------------------------------------------------------------------------
// Scalar types (the 64-bit Windows data model: LONG stays 32 bits)

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t QWORD;
typedef int BOOL;
typedef int INT;
typedef unsigned int UINT;
typedef short SHORT;
typedef unsigned short USHORT;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef wchar_t WCHAR;
typedef float FLOAT;
typedef double DOUBLE;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int8_t INT8;
typedef uint8_t UINT8;

typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef WORD* LPWORD;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef BOOL* LPBOOL;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

// The stand-in is an ANSI build: TCHAR text (object names, window and
// resource text) is narrow; pin and filter names stay wide as published.
typedef char TCHAR;
typedef TCHAR* LPTSTR;
typedef const TCHAR* LPCTSTR;
#ifndef TEXT
#define TEXT(quote) quote
#endif
#ifndef NAME
#define NAME(text) text
#endif

typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
typedef void* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef void* HKEY;
typedef void* HICON;
typedef void* HMENU;
typedef void* HFONT;
typedef void* HBRUSH;
// A window handle points at a window object of the win32 stand-in.
struct HWND__;
typedef HWND__* HWND;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#ifndef INFINITE
#define INFINITE 0xFFFFFFFFu
#endif

#define MAKEWORD(a, b) ((WORD)(((BYTE)((a) & 0xff)) | ((WORD)((BYTE)((b) & 0xff))) << 8))
#define MAKELONG(a, b) ((LONG)(((WORD)((a) & 0xffff)) | ((DWORD)((WORD)((b) & 0xffff))) << 16))
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))

// 100-nanosecond units.
typedef LONGLONG REFERENCE_TIME;
typedef REFERENCE_TIME* LPREFERENCE_TIME;

typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER;

// ---------------------------------------------------------------------------
// Result codes

typedef int32_t HRESULT;
typedef HRESULT SCODE;

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define IS_ERROR(hr) (((uint32_t)(HRESULT)(hr)) >> 31 == 1)
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
#define SCODE_CODE(sc) ((sc) & 0xFFFF)

#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_NULL 0
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
#define MAKE_HRESULT(sev, fac, code) \
    ((HRESULT)(((uint32_t)(sev) << 31) | ((uint32_t)(fac) << 16) | ((uint32_t)(code))))

constexpr HRESULT HRESULT_FROM_WIN32(DWORD x)
{
    return (HRESULT)x <= 0 ? (HRESULT)x
                           : (HRESULT)(((x) & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// Win32 error numbers the system and the host use.
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_INVALID_WINDOW_HANDLE 1400L

#define _HRESULT_TYPEDEF_(v) ((HRESULT)(v))

#define S_OK _HRESULT_TYPEDEF_(0x00000000L)
#define S_FALSE _HRESULT_TYPEDEF_(0x00000001L)
#define NOERROR S_OK

#define E_UNEXPECTED _HRESULT_TYPEDEF_(0x8000FFFFL)
#define E_NOTIMPL _HRESULT_TYPEDEF_(0x80004001L)
#define E_NOINTERFACE _HRESULT_TYPEDEF_(0x80004002L)
#define E_POINTER _HRESULT_TYPEDEF_(0x80004003L)
#define E_ABORT _HRESULT_TYPEDEF_(0x80004004L)
#define E_FAIL _HRESULT_TYPEDEF_(0x80004005L)
#define E_PENDING _HRESULT_TYPEDEF_(0x8000000AL)
#define E_ACCESSDENIED _HRESULT_TYPEDEF_(0x80070005L)
#define E_HANDLE _HRESULT_TYPEDEF_(0x80070006L)
#define E_OUTOFMEMORY _HRESULT_TYPEDEF_(0x8007000EL)
#define E_INVALIDARG _HRESULT_TYPEDEF_(0x80070057L)

#define CLASS_E_NOAGGREGATION _HRESULT_TYPEDEF_(0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE _HRESULT_TYPEDEF_(0x80040111L)
#define REGDB_E_READREGDB _HRESULT_TYPEDEF_(0x80040150L)
#define REGDB_E_WRITEREGDB _HRESULT_TYPEDEF_(0x80040151L)
#define REGDB_E_KEYMISSING _HRESULT_TYPEDEF_(0x80040152L)
#define REGDB_E_CLASSNOTREG _HRESULT_TYPEDEF_(0x80040154L)
#define SELFREG_E_TYPELIB _HRESULT_TYPEDEF_(0x80040200L)
#define SELFREG_E_CLASS _HRESULT_TYPEDEF_(0x80040201L)
#define MK_E_INVALIDEXTENSION _HRESULT_TYPEDEF_(0x800401E6L)
#define CO_E_NOTINITIALIZED _HRESULT_TYPEDEF_(0x800401F0L)
#define CO_E_CLASSSTRING _HRESULT_TYPEDEF_(0x800401F3L)
#define CO_E_DLLNOTFOUND _HRESULT_TYPEDEF_(0x800401F8L)
#define CO_E_ERRORINDLL _HRESULT_TYPEDEF_(0x800401F9L)
#define CO_E_SERVER_EXEC_FAILURE _HRESULT_TYPEDEF_(0x80080005L)
#define DISP_E_MEMBERNOTFOUND _HRESULT_TYPEDEF_(0x80020003L)
#define STG_E_INVALIDFUNCTION _HRESULT_TYPEDEF_(0x80030001L)

// DirectShow results, with their published values.
#define VFW_E_INVALIDMEDIATYPE _HRESULT_TYPEDEF_(0x80040200L)
#define VFW_E_INVALIDSUBTYPE _HRESULT_TYPEDEF_(0x80040201L)
#define VFW_E_NEED_OWNER _HRESULT_TYPEDEF_(0x80040202L)
#define VFW_E_ENUM_OUT_OF_SYNC _HRESULT_TYPEDEF_(0x80040203L)
#define VFW_E_ALREADY_CONNECTED _HRESULT_TYPEDEF_(0x80040204L)
#define VFW_E_FILTER_ACTIVE _HRESULT_TYPEDEF_(0x80040205L)
#define VFW_E_NO_TYPES _HRESULT_TYPEDEF_(0x80040206L)
#define VFW_E_NO_ACCEPTABLE_TYPES _HRESULT_TYPEDEF_(0x80040207L)
#define VFW_E_INVALID_DIRECTION _HRESULT_TYPEDEF_(0x80040208L)
#define VFW_E_NOT_CONNECTED _HRESULT_TYPEDEF_(0x80040209L)
#define VFW_E_NO_ALLOCATOR _HRESULT_TYPEDEF_(0x8004020AL)
#define VFW_E_RUNTIME_ERROR _HRESULT_TYPEDEF_(0x8004020BL)
#define VFW_E_BUFFER_NOTSET _HRESULT_TYPEDEF_(0x8004020CL)
#define VFW_E_BUFFER_OVERFLOW _HRESULT_TYPEDEF_(0x8004020DL)
#define VFW_E_BADALIGN _HRESULT_TYPEDEF_(0x8004020EL)
#define VFW_E_ALREADY_COMMITTED _HRESULT_TYPEDEF_(0x8004020FL)
#define VFW_E_BUFFERS_OUTSTANDING _HRESULT_TYPEDEF_(0x80040210L)
#define VFW_E_NOT_COMMITTED _HRESULT_TYPEDEF_(0x80040211L)
#define VFW_E_SIZENOTSET _HRESULT_TYPEDEF_(0x80040212L)
#define VFW_E_NO_CLOCK _HRESULT_TYPEDEF_(0x80040213L)
#define VFW_E_NO_SINK _HRESULT_TYPEDEF_(0x80040214L)
#define VFW_E_NO_INTERFACE _HRESULT_TYPEDEF_(0x80040215L)
#define VFW_E_NOT_FOUND _HRESULT_TYPEDEF_(0x80040216L)
#define VFW_E_CANNOT_CONNECT _HRESULT_TYPEDEF_(0x80040217L)
#define VFW_E_CANNOT_RENDER _HRESULT_TYPEDEF_(0x80040218L)
#define VFW_E_CHANGING_FORMAT _HRESULT_TYPEDEF_(0x80040219L)
#define VFW_E_STATE_CHANGED _HRESULT_TYPEDEF_(0x80040223L)
#define VFW_E_NOT_STOPPED _HRESULT_TYPEDEF_(0x80040224L)
#define VFW_E_NOT_PAUSED _HRESULT_TYPEDEF_(0x80040225L)
#define VFW_E_NOT_RUNNING _HRESULT_TYPEDEF_(0x80040226L)
#define VFW_E_WRONG_STATE _HRESULT_TYPEDEF_(0x80040227L)
#define VFW_E_START_TIME_AFTER_END _HRESULT_TYPEDEF_(0x80040228L)
#define VFW_E_INVALID_RECT _HRESULT_TYPEDEF_(0x80040229L)
#define VFW_E_TYPE_NOT_ACCEPTED _HRESULT_TYPEDEF_(0x8004022AL)
#define VFW_E_SAMPLE_REJECTED _HRESULT_TYPEDEF_(0x8004022BL)
#define VFW_E_SAMPLE_REJECTED_EOS _HRESULT_TYPEDEF_(0x8004022CL)
#define VFW_E_DUPLICATE_NAME _HRESULT_TYPEDEF_(0x8004022DL)
#define VFW_S_DUPLICATE_NAME _HRESULT_TYPEDEF_(0x0004022DL)
#define VFW_E_TIMEOUT _HRESULT_TYPEDEF_(0x8004022EL)
#define VFW_E_INVALID_FILE_FORMAT _HRESULT_TYPEDEF_(0x8004022FL)
#define VFW_E_ENUM_OUT_OF_RANGE _HRESULT_TYPEDEF_(0x80040230L)
#define VFW_E_CIRCULAR_GRAPH _HRESULT_TYPEDEF_(0x80040231L)
#define VFW_E_NOT_ALLOWED_TO_SAVE _HRESULT_TYPEDEF_(0x80040232L)
#define VFW_E_TIME_ALREADY_PASSED _HRESULT_TYPEDEF_(0x80040233L)
#define VFW_E_ALREADY_CANCELLED _HRESULT_TYPEDEF_(0x80040234L)
#define VFW_E_CORRUPT_GRAPH_FILE _HRESULT_TYPEDEF_(0x80040235L)
#define VFW_E_ADVISE_ALREADY_SET _HRESULT_TYPEDEF_(0x80040236L)
#define VFW_S_STATE_INTERMEDIATE _HRESULT_TYPEDEF_(0x00040237L)
#define VFW_E_NO_ADVISE_SET _HRESULT_TYPEDEF_(0x80040239L)
#define VFW_E_UNKNOWN_FILE_TYPE _HRESULT_TYPEDEF_(0x80040240L)
#define VFW_E_CANNOT_LOAD_SOURCE_FILTER _HRESULT_TYPEDEF_(0x80040241L)
#define VFW_S_PARTIAL_RENDER _HRESULT_TYPEDEF_(0x00040242L)
#define VFW_E_FILE_TOO_SHORT _HRESULT_TYPEDEF_(0x80040243L)
#define VFW_E_INVALID_FILE_VERSION _HRESULT_TYPEDEF_(0x80040244L)
#define VFW_S_SOME_DATA_IGNORED _HRESULT_TYPEDEF_(0x00040245L)
#define VFW_S_CONNECTIONS_DEFERRED _HRESULT_TYPEDEF_(0x00040246L)
#define VFW_E_INVALID_CLSID _HRESULT_TYPEDEF_(0x80040247L)
#define VFW_E_INVALID_MEDIA_TYPE _HRESULT_TYPEDEF_(0x80040248L)
#define VFW_E_SAMPLE_TIME_NOT_SET _HRESULT_TYPEDEF_(0x80040249L)
#define VFW_S_RESOURCE_NOT_NEEDED _HRESULT_TYPEDEF_(0x00040250L)
#define VFW_E_MEDIA_TIME_NOT_SET _HRESULT_TYPEDEF_(0x80040251L)
#define VFW_E_NO_TIME_FORMAT_SET _HRESULT_TYPEDEF_(0x80040252L)
#define VFW_S_MEDIA_TYPE_IGNORED _HRESULT_TYPEDEF_(0x00040254L)
#define VFW_E_NO_DECOMPRESSOR _HRESULT_TYPEDEF_(0x80040255L)
#define VFW_E_NOT_IN_GRAPH _HRESULT_TYPEDEF_(0x8004025FL)
#define VFW_S_ESTIMATED _HRESULT_TYPEDEF_(0x00040260L)
#define VFW_E_NO_TIME_FORMAT _HRESULT_TYPEDEF_(0x80040261L)
#define VFW_E_READ_ONLY _HRESULT_TYPEDEF_(0x80040262L)
#define VFW_E_BUFFER_UNDERFLOW _HRESULT_TYPEDEF_(0x80040264L)
#define VFW_E_UNSUPPORTED_STREAM _HRESULT_TYPEDEF_(0x80040265L)
#define VFW_E_NO_TRANSPORT _HRESULT_TYPEDEF_(0x80040266L)
#define VFW_S_STREAM_OFF _HRESULT_TYPEDEF_(0x00040267L)
#define VFW_S_CANT_CUE _HRESULT_TYPEDEF_(0x00040268L)
#define VFW_S_NO_STOP_TIME _HRESULT_TYPEDEF_(0x00040270L)
#define VFW_S_NOPREVIEWPIN _HRESULT_TYPEDEF_(0x0004027EL)
#define VFW_S_NO_MORE_ITEMS _HRESULT_TYPEDEF_(0x00040103L)
#define VFW_E_BAD_KEY _HRESULT_TYPEDEF_(0x800403F2L)

// ---------------------------------------------------------------------------
// GUIDs

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

typedef GUID IID;
typedef GUID CLSID;
typedef GUID* LPGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; i++)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

constexpr bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
constexpr bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
// An arbitrary but total order, so that GUIDs can key ordered containers.
constexpr bool operator<(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; i++)
        if (a.Data4[i] != b.Data4[i])
            return a.Data4[i] < b.Data4[i];
    return false;
}

inline constexpr GUID GUID_NULL = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
#define CLSID_NULL GUID_NULL
#define IID_NULL GUID_NULL

// Text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex, 38 characters.
std::string GuidToString(REFGUID guid);
// Parses the braced text form (hex digits of either case); false when the text is not one.
bool GuidFromString(const char* text, GUID* pGuid);
bool GuidFromString(const wchar_t* text, GUID* pGuid);

// Writes the braced text form and its terminator; answers the characters
// written including the terminator, or 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// E_POINTER on null arguments, CO_E_CLASSSTRING when the text is no GUID.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

// ---------------------------------------------------------------------------
// Four-character codes and their media subtype GUIDs

typedef DWORD FOURCC;
#define MAKEFOURCC(ch0, ch1, ch2, ch3)                                                  \
    ((DWORD)(BYTE)(ch0) | ((DWORD)(BYTE)(ch1) << 8) | ((DWORD)(BYTE)(ch2) << 16) |  \
     ((DWORD)(BYTE)(ch3) << 24))
#ifndef mmioFOURCC
#define mmioFOURCC(ch0, ch1, ch2, ch3) MAKEFOURCC(ch0, ch1, ch2, ch3)
#endif

// The subtype GUID of a four-character code: {XXXXXXXX-0000-0010-8000-00AA00389B71}
// with the code's four bytes read as a little-endian number in the first field.
struct FOURCCMap : public GUID {
    constexpr FOURCCMap() : FOURCCMap(0u) {}
    constexpr explicit FOURCCMap(DWORD fourcc)
        : GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}
    {
    }
    explicit FOURCCMap(const GUID* pGuid) : GUID(*pGuid) {}
    constexpr DWORD GetFOURCC() const { return Data1; }
    constexpr void SetFOURCC(DWORD fourcc) { *this = FOURCCMap(fourcc); }
    void SetFOURCC(const GUID* pGuid) { static_cast<GUID&>(*this) = *pGuid; }
};

// True when the GUID has the FOURCC base form (any first field).
constexpr bool IsFourccGuid(REFGUID g)
{
    return g.Data2 == 0x0000 && g.Data3 == 0x0010 && g.Data4[0] == 0x80 && g.Data4[1] == 0x00 &&
           g.Data4[2] == 0x00 && g.Data4[3] == 0xAA && g.Data4[4] == 0x00 && g.Data4[5] == 0x38 &&
           g.Data4[6] == 0x9B && g.Data4[7] == 0x71;
}

// ---------------------------------------------------------------------------
// Interface declaration macros

#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define WINAPI
#define CALLBACK
#define APIENTRY
#define PURE = 0
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT STDAPICALLTYPE
#define STDAPI_(type) extern "C" type STDAPICALLTYPE
#define DECLSPEC_UUID(x)
#define DECLSPEC_NOVTABLE

struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;
};
typedef IUnknown* LPUNKNOWN;

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// An object derived from CUnknown that also implements interfaces sends their
// IUnknown methods to its owner (the outer unknown when aggregated).
#define DECLARE_IUNKNOWN                                                                       \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                   \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// Null pointer argument check of interface methods.
#define CheckPointer(p, ret) \
    do {                     \
        if ((p) == nullptr)  \
            return (ret);    \
    } while (0)
#define ValidateReadPtr(p, cb) ((void)0)
#define ValidateWritePtr(p, cb) ((void)0)
#define ValidateReadWritePtr(p, cb) ((void)0)

#ifndef ASSERT
#ifdef NDEBUG
#define ASSERT(x) ((void)0)
#else
#include <cassert>
#define ASSERT(x) assert(x)
#endif
#endif
#ifndef EXECUTE_ASSERT
#define EXECUTE_ASSERT(x) ((void)(x))
#endif
#ifndef UNREFERENCED_PARAMETER
#define UNREFERENCED_PARAMETER(p) ((void)(p))
#endif

// Releases an interface pointer and nulls it.
template <class T>
inline void SafeRelease(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Task memory: the allocator shared across interfaces (media type format
// blocks, arrays handed to callers). A zero-byte request still answers a
// distinct block, as it does on the published platform.

inline LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
inline LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb ? cb : 1); }
inline void CoTaskMemFree(LPVOID pv) { std::free(pv); }

// A counted array of GUIDs handed to the caller, who frees pElems with CoTaskMemFree.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};
