// The built module as a COM client sees it: class objects for the filter and
// its page, the unload answer, and registration into a registry file.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "filter/IMpeg4Splitter.h"
#include "filter/Mpeg4SplitGuids.h"
#include "platform/dshow/streams.h"

namespace {

typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT (*PlainFn)();

const std::string kModule = std::string(MP4SPLIT_BINARY_DIR) + "/mpeg4split.so";

class Module : public testing::Test {
protected:
    void SetUp() override
    {
        handle = dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
        canUnload = reinterpret_cast<PlainFn>(dlsym(handle, "DllCanUnloadNow"));
        registerServer = reinterpret_cast<PlainFn>(dlsym(handle, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<PlainFn>(dlsym(handle, "DllUnregisterServer"));
        ASSERT_TRUE(getClassObject && canUnload && registerServer && unregisterServer);
    }
    void TearDown() override
    {
        if (handle != nullptr) {
            EXPECT_EQ(canUnload(), S_OK) << "every object of the test was released";
            dlclose(handle);
        }
    }
    IClassFactory* Factory(REFCLSID clsid)
    {
        IClassFactory* f = nullptr;
        EXPECT_EQ(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
        return f;
    }

    void* handle = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    PlainFn canUnload = nullptr;
    PlainFn registerServer = nullptr;
    PlainFn unregisterServer = nullptr;
};

TEST_F(Module, ExportsOnlyTheFourEntryPoints)
{
    EXPECT_EQ(dlsym(handle, "g_Templates"), nullptr);
    EXPECT_EQ(dlsym(handle, "AMovieDllRegisterServer2"), nullptr);
    EXPECT_EQ(dlsym(handle, "DllEntryPoint"), nullptr);
    EXPECT_EQ(dlsym(handle, "DllMain"), nullptr);
}

TEST_F(Module, ClassObjectsServeTheFilterAndThePageOnly)
{
    constexpr CLSID kOther = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(kOther, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(getClassObject(CLSID_Mpeg4Splitter, IID_IBaseFilter, &p), E_NOINTERFACE);
    ASSERT_EQ(getClassObject(CLSID_Mpeg4Splitter, IID_IUnknown, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();

    IClassFactory* filterFactory = Factory(CLSID_Mpeg4Splitter);
    ASSERT_NE(filterFactory, nullptr);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(filterFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    IUnknown* outer = filter;
    EXPECT_EQ(filterFactory->CreateInstance(outer, IID_IBaseFilter, &p), CLASS_E_NOAGGREGATION);
    filterFactory->Release();

    CLSID clsid = GUID_NULL;
    filter->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_Mpeg4Splitter);
    IPin* input = nullptr;
    EXPECT_EQ(filter->FindPin(L"MPEG-4 Stream Input", &input), S_OK);
    if (input != nullptr)
        input->Release();
    ISpecifyPropertyPages* pages = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)), S_OK);
    CAUUID uuids = {0, nullptr};
    ASSERT_EQ(pages->GetPages(&uuids), S_OK);
    ASSERT_EQ(uuids.cElems, 1u);
    EXPECT_EQ(uuids.pElems[0], CLSID_Mpeg4SplitPropertyPage);
    CoTaskMemFree(uuids.pElems);
    pages->Release();
    EXPECT_EQ(canUnload(), S_FALSE) << "the filter is alive";
    filter->Release();

    IClassFactory* pageFactory = Factory(CLSID_Mpeg4SplitPropertyPage);
    ASSERT_NE(pageFactory, nullptr);
    IPropertyPage* page = nullptr;
    ASSERT_EQ(pageFactory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
    pageFactory->Release();
    PROPPAGEINFO info = {};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK) << "the module's resources are there";
    EXPECT_EQ(std::wstring(info.pszTitle), L"Tavio MPEG-4 Splitter Properties Page");
    CoTaskMemFree(info.pszTitle);
    page->Release();
}

TEST_F(Module, CanUnloadOnlyWithoutObjectsAndLocks)
{
    EXPECT_EQ(canUnload(), S_OK);
    IClassFactory* f = Factory(CLSID_Mpeg4SplitPropertyPage);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE) << "a class factory is alive";
    f->LockServer(TRUE);
    f->Release();
    EXPECT_EQ(canUnload(), S_FALSE) << "locked";
    f = Factory(CLSID_Mpeg4SplitPropertyPage);
    f->LockServer(FALSE);
    f->Release();
    EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(Module, RegistersAndUnregistersInTheRegistryFile)
{
    char tmpl[] = "/tmp/mp4split-module-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/registry.txt";
    const char* saved = std::getenv("MP4SPLIT_REGISTRY");
    const std::string keep = saved != nullptr ? saved : "";
    setenv("MP4SPLIT_REGISTRY", path.c_str(), 1);

    ASSERT_EQ(registerServer(), S_OK);
    RegistryFile reg(path);
    ASSERT_EQ(reg.Load(), S_OK);
    std::string v;
    const std::string filterKey = "CLSID\\" + GuidToString(CLSID_Mpeg4Splitter);
    ASSERT_TRUE(reg.Get(filterKey, "@", &v));
    EXPECT_EQ(v, "Tavio MPEG-4 Splitter");
    char real[PATH_MAX];
    ASSERT_NE(realpath(kModule.c_str(), real), nullptr);
    ASSERT_TRUE(reg.Get(filterKey + "\\InprocServer32", "@", &v));
    EXPECT_EQ(v, real);
    ASSERT_TRUE(reg.Get(filterKey + "\\InprocServer32", "ThreadingModel", &v));
    EXPECT_EQ(v, "Both");
    ASSERT_TRUE(reg.Get("CLSID\\" + GuidToString(CLSID_Mpeg4SplitPropertyPage), "@", &v));
    EXPECT_EQ(v, "MPEG-4 Splitter Property Page");

    const std::string rec = "Filter\\" + GuidToString(CLSID_Mpeg4Splitter);
    struct Expect {
        std::string key, name, value;
    } expects[] = {
        {rec, "Name", "Tavio MPEG-4 Splitter"},
        {rec, "Merit", "0x00600000"},
        {rec, "Pins", "4"},
        {rec + "\\Pin0", "Name", "MPEG-4 Stream Input"},
        {rec + "\\Pin0", "Output", "0"},
        {rec + "\\Pin0", "ConnectsToPin", "Output"},
        {rec + "\\Pin0", "Types", "2"},
        {rec + "\\Pin0", "Type0", GuidToString(MEDIATYPE_Stream) + " {2073346D-0000-0010-8000-00AA00389B71}"},
        {rec + "\\Pin1", "Name", "MPEG-4 Audio Output"},
        {rec + "\\Pin1", "Types", "3"},
        {rec + "\\Pin1", "Type2", GuidToString(MEDIATYPE_Audio) + " " + GuidToString(MEDIASUBTYPE_PCM)},
        {rec + "\\Pin2", "Name", "MPEG-4 Video Output"},
        {rec + "\\Pin2", "Output", "1"},
        {rec + "\\Pin2", "Types", "4"},
        {rec + "\\Pin2", "Type3", GuidToString(MEDIATYPE_Video) + " " + GuidToString(MEDIASUBTYPE_HEVC)},
        {rec + "\\Pin3", "Name", "3GP Text Output"},
        {rec + "\\Pin3", "ConnectsToPin", "Input"},
        {rec + "\\Pin3", "Type0", GuidToString(MEDIATYPE_Text) + " {2074346D-0000-0010-8000-00AA00389B71}"},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.key + " " + e.name);
        ASSERT_TRUE(reg.Get(e.key, e.name, &v));
        EXPECT_EQ(v, e.value);
    }
    EXPECT_FALSE(reg.HasKey("Filter\\" + GuidToString(CLSID_Mpeg4SplitPropertyPage)));

    ASSERT_EQ(unregisterServer(), S_OK);
    ASSERT_EQ(reg.Load(), S_OK);
    EXPECT_TRUE(reg.Keys().empty());

    if (saved != nullptr)
        setenv("MP4SPLIT_REGISTRY", keep.c_str(), 1);
    else
        unsetenv("MP4SPLIT_REGISTRY");
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}

} // namespace
