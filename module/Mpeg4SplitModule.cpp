// The module's entry points, its factory template table (the splitter filter
// and its property page) and the filter registration record.
#include "platform/dshow/streams.h"
#include "description/Mpeg4MediaTypes.h"
#include "filter/Mpeg4SplitGuids.h"
#include "filter/Mpeg4Splitter.h"
#include "page/Mpeg4SplitPropertyPage.h"

namespace {

// The timed text subtype of the text pin's record: FOURCC 'm4t '.
constexpr GUID kSubtypeM4t = FOURCCMap(MAKEFOURCC('m', '4', 't', ' '));

const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_M4S},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MUTA},
};
const AMOVIESETUP_MEDIATYPE sudAudioTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_M4A},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_M4B},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
};
const AMOVIESETUP_MEDIATYPE sudVideoTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MP4S},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_AVC_PRIVATE},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_H264},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_HEVC},
};
// The table stores the address of the subtype, which is why that GUID is a named constant with
// static storage and not a temporary.
const AMOVIESETUP_MEDIATYPE sudTextTypes[] = {
    {&MEDIATYPE_Text, &kSubtypeM4t},
};

// Taking the array by reference lets the compiler deduce its length, so the counts in sudPins
// follow the tables when a type is added. A plain pointer would not compile.
template <size_t N>
constexpr UINT Count(const AMOVIESETUP_MEDIATYPE (&)[N])
{
    return UINT(N);
}

// The four flags are rendered, output, zero instances allowed and many instances allowed. The
// types listed are registration data for the filter mapper; a real connection still negotiates its
// own.
const AMOVIESETUP_PIN sudPins[] = {
    {L"MPEG-4 Stream Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, L"Output", Count(sudInputTypes), sudInputTypes},
    {L"MPEG-4 Audio Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input", Count(sudAudioTypes), sudAudioTypes},
    {L"MPEG-4 Video Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input", Count(sudVideoTypes), sudVideoTypes},
    {L"3GP Text Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input", Count(sudTextTypes), sudTextTypes},
};

const AMOVIESETUP_FILTER sudMpeg4Splitter = {&CLSID_Mpeg4Splitter, L"Tavio MPEG-4 Splitter", MERIT_NORMAL,
                                             UINT(sizeof sudPins / sizeof sudPins[0]), sudPins};
static_assert(MERIT_NORMAL == 0x00600000, "the splitter registers with merit 0x00600000");

} // namespace

// The DirectShow base classes find this table and g_cTemplates by these external names, so both
// must stay outside the unnamed namespace. The property page has no filter record and is
// registered as a COM class only.
CFactoryTemplate g_Templates[] = {
    {L"Tavio MPEG-4 Splitter", &CLSID_Mpeg4Splitter, CMpeg4Splitter::CreateInstance, nullptr, &sudMpeg4Splitter},
    {L"MPEG-4 Splitter Property Page", &CLSID_Mpeg4SplitPropertyPage, CMpeg4SplitPropertyPage::CreateInstance,
     nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

BOOL WINAPI DllMain(HINSTANCE hModule, DWORD dwReason, LPVOID lpReserved)
{
    // This module does no work per thread, so the thread notifications are switched off.
    // DllEntryPoint must still see every call, because the base classes set up their module state
    // there.
    if (dwReason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(static_cast<HMODULE>(hModule));
    return DllEntryPoint(hModule, dwReason, lpReserved);
}

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv)
{
    return AMovieDllGetClassObject(rClsID, riid, pv);
}

STDAPI DllCanUnloadNow() { return AMovieDllCanUnloadNow(); }

// Registration walks g_Templates, so a new entry there needs no change here; FALSE below undoes
// the same set.
STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
