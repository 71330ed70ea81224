// The module's entry points, its factory template table (the splitter filter
// and its property page) and the filter registration record.
#include <dlfcn.h>

#include "platform/dshow/streams.h"
#include "description/Mpeg4MediaTypes.h"
#include "filter/Mpeg4SplitGuids.h"
#include "filter/Mpeg4Splitter.h"
#include "page/Mpeg4SplitPropertyPage.h"

#define MP4SPLIT_EXPORT extern "C" __attribute__((visibility("default")))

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
const AMOVIESETUP_MEDIATYPE sudTextTypes[] = {
    {&MEDIATYPE_Text, &kSubtypeM4t},
};

template <size_t N>
constexpr UINT Count(const AMOVIESETUP_MEDIATYPE (&)[N])
{
    return UINT(N);
}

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

CFactoryTemplate g_Templates[] = {
    {L"Tavio MPEG-4 Splitter", &CLSID_Mpeg4Splitter, CMpeg4Splitter::CreateInstance, nullptr, &sudMpeg4Splitter},
    {L"MPEG-4 Splitter Property Page", &CLSID_Mpeg4SplitPropertyPage, CMpeg4SplitPropertyPage::CreateInstance,
     nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

namespace {

BOOL WINAPI DllMain(HINSTANCE hModule, DWORD dwReason, LPVOID lpReserved)
{
    if (dwReason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(static_cast<HMODULE>(hModule));
    return DllEntryPoint(hModule, dwReason, lpReserved);
}

// The module's handle: its load address, which names its resources.
HINSTANCE ThisModule()
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&ThisModule), &info) == 0)
        return nullptr;
    return static_cast<HINSTANCE>(info.dli_fbase);
}

// What the loader's process attach and detach notifications do on Windows.
__attribute__((constructor)) void OnLoad() { DllMain(ThisModule(), DLL_PROCESS_ATTACH, nullptr); }

__attribute__((destructor)) void OnUnload()
{
    HINSTANCE hModule = ThisModule();
    DllMain(hModule, DLL_PROCESS_DETACH, nullptr);
    // The window system outlives the module: it must not keep our resources.
    UnregisterResources(hModule);
}

} // namespace

MP4SPLIT_EXPORT HRESULT DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv)
{
    return AMovieDllGetClassObject(rClsID, riid, pv);
}

MP4SPLIT_EXPORT HRESULT DllCanUnloadNow() { return AMovieDllCanUnloadNow(); }

MP4SPLIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

MP4SPLIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
