// Result codes, GUID text form, FOURCC subtypes, CUnknown aggregation and the
// module object count, and the class factory protocol.
#include <gtest/gtest.h>

#include "platform/com/ComBase.h"
#include "platform/com/Unknown.h"

namespace {

TEST(ResultCodes, PublishedValues)
{
    struct Case {
        HRESULT hr;
        uint32_t value;
    } cases[] = {
        {S_OK, 0x00000000},
        {S_FALSE, 0x00000001},
        {E_FAIL, 0x80004005},
        {E_OUTOFMEMORY, 0x8007000E},
        {E_POINTER, 0x80004003},
        {E_INVALIDARG, 0x80070057},
        {E_UNEXPECTED, 0x8000FFFF},
        {E_NOTIMPL, 0x80004001},
        {E_NOINTERFACE, 0x80004002},
        {CLASS_E_NOAGGREGATION, 0x80040110},
        {CLASS_E_CLASSNOTAVAILABLE, 0x80040111},
        {MK_E_INVALIDEXTENSION, 0x800401E6},
        {VFW_E_ALREADY_CONNECTED, 0x80040204},
        {VFW_E_NOT_CONNECTED, 0x80040209},
        {VFW_E_RUNTIME_ERROR, 0x8004020B},
        {VFW_E_NOT_COMMITTED, 0x80040211},
        {VFW_E_SIZENOTSET, 0x80040212},
        {VFW_E_WRONG_STATE, 0x80040227},
        {VFW_E_TYPE_NOT_ACCEPTED, 0x8004022A},
        {VFW_S_NO_MORE_ITEMS, 0x00040103},
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0x80070002},
        {HRESULT_FROM_WIN32(0), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uint32_t(c.hr), c.value) << std::hex << c.value;
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(SUCCEEDED(VFW_S_NO_MORE_ITEMS));
    EXPECT_TRUE(FAILED(E_FAIL));
}

TEST(Guid, TextRoundTrip)
{
    const GUID g = {0x2073346D, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    EXPECT_EQ(GuidToString(g), "{2073346D-0000-0010-8000-00AA00389B71}");

    GUID back{};
    ASSERT_TRUE(GuidFromString("{2073346d-0000-0010-8000-00aa00389b71}", &back));
    EXPECT_EQ(back, g);

    WCHAR wide[39];
    ASSERT_EQ(StringFromGUID2(g, wide, 39), 39);
    EXPECT_STREQ(wide, L"{2073346D-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(StringFromGUID2(g, wide, 38), 0) << "no room for the terminator";
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromString(wide, &clsid), S_OK);
    EXPECT_EQ(clsid, g);
}

TEST(Guid, MalformedTextIsRefused)
{
    const char* bad[] = {
        "",
        "{2073346D-0000-0010-8000-00AA00389B71",   // no closing brace
        "2073346D-0000-0010-8000-00AA00389B71}",   // no opening brace
        "{2073346D-0000-0010-8000-00AA00389B71}x", // trailing text
        "{2073346D-0000-0010-8000+00AA00389B71}",  // wrong separator
        "{2073346G-0000-0010-8000-00AA00389B71}",  // not hex
        "{2073346D-0000-0010-8000-00AA00389B7}",   // one digit short
    };
    for (const char* text : bad) {
        GUID g = IID_IUnknown;
        EXPECT_FALSE(GuidFromString(text, &g)) << text;
        EXPECT_EQ(g, IID_IUnknown) << "left unchanged: " << text;
    }
    CLSID c{};
    EXPECT_EQ(CLSIDFromString(L"{nope}", &c), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(nullptr, &c), E_POINTER);
}

TEST(Guid, OrderAndEquality)
{
    GUID a = FOURCCMap(1), b = FOURCCMap(2);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a);
    EXPECT_NE(a, b);
    b.Data4[7] = 0;
    EXPECT_TRUE(b < FOURCCMap(2));
}

TEST(Fourcc, SubtypeFromFourCharacters)
{
    constexpr FOURCCMap m4s(MAKEFOURCC('m', '4', 's', ' '));
    static_assert(m4s.Data1 == 0x2073346D, "little-endian first field");
    EXPECT_EQ(GuidToString(m4s), "{2073346D-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(m4s.GetFOURCC(), MAKEFOURCC('m', '4', 's', ' '));
    EXPECT_TRUE(IsFourccGuid(m4s));
    EXPECT_FALSE(IsFourccGuid(IID_IUnknown));
}

// --- CUnknown -------------------------------------------------------------

const IID IID_ITest = {0x1A2B3C4D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

struct ITest : public IUnknown {
    STDMETHOD_(int, Value)() PURE;
};

// An aggregatable object exposing ITest.
class CTestObject : public CUnknown, public ITest {
public:
    CTestObject(LPUNKNOWN pOuter, int* pDeleted) : CUnknown(NAME("test"), pOuter), m_pDeleted(pDeleted) {}
    ~CTestObject() override
    {
        if (m_pDeleted)
            ++*m_pDeleted;
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_ITest) {
            CheckPointer(ppv, E_POINTER);
            return GetInterface(static_cast<ITest*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(int) Value() override { return 42; }
    LONG Refs() const { return m_cRef.load(); }

private:
    int* m_pDeleted;
};

// An outer object holding the test object's non-delegating IUnknown.
class COuter : public CUnknown {
public:
    explicit COuter(int* pInnerDeleted) : CUnknown(NAME("outer"), nullptr)
    {
        m_pInnerObj = new CTestObject(GetOwner(), pInnerDeleted);
        m_pInnerObj->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_pInner));
    }
    ~COuter() override { m_pInner->Release(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_ITest)
            return m_pInner->QueryInterface(riid, ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    CTestObject* m_pInnerObj;
    IUnknown* m_pInner = nullptr;
};

TEST(CUnknown, StandaloneIdentityAndLife)
{
    LONG before = CBaseObject::ObjectsActive();
    int deleted = 0;
    auto* obj = new CTestObject(nullptr, &deleted);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);

    IUnknown* pUnk = nullptr;
    ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk)), S_OK);
    EXPECT_EQ(pUnk, obj->GetOwner()) << "a standalone object is its own owner";

    ITest* pTest = nullptr;
    ASSERT_EQ(pUnk->QueryInterface(IID_ITest, reinterpret_cast<void**>(&pTest)), S_OK);
    EXPECT_EQ(pTest->Value(), 42);
    IUnknown* pUnk2 = nullptr;
    ASSERT_EQ(pTest->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk2)), S_OK);
    EXPECT_EQ(pUnk2, pUnk) << "one identity whichever interface is asked";
    EXPECT_EQ(obj->Refs(), 3);

    void* pv = &pv;
    EXPECT_EQ(pUnk->QueryInterface(IID_IClassFactory, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(pUnk->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    pUnk2->Release();
    pTest->Release();
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(pUnk->Release(), 0u);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(CUnknown, AggregatedInnerDelegatesToOuter)
{
    LONG before = CBaseObject::ObjectsActive();
    int innerDeleted = 0;
    auto* outer = new COuter(&innerDeleted);
    outer->NonDelegatingAddRef();
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);

    ITest* pTest = nullptr;
    ASSERT_EQ(outer->GetOwner()->QueryInterface(IID_ITest, reinterpret_cast<void**>(&pTest)), S_OK);
    EXPECT_EQ(pTest->Value(), 42);
    // The inner object's interfaces count on the outer object.
    EXPECT_EQ(outer->m_pInnerObj->Refs(), 1);
    IUnknown* pId = nullptr;
    ASSERT_EQ(pTest->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pId)), S_OK);
    EXPECT_EQ(pId, outer->GetOwner()) << "the inner object answers IUnknown with the outer identity";
    pId->Release();
    pTest->Release();

    EXPECT_EQ(outer->NonDelegatingRelease(), 0u);
    EXPECT_EQ(innerDeleted, 1) << "the outer releases the inner on destruction";
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

// --- class factory ----------------------------------------------------------

int g_factoryDeleted = 0;
HRESULT g_factoryResult = S_OK;

CUnknown* CALLBACK CreateTestObject(LPUNKNOWN pOuter, HRESULT* phr)
{
    auto* obj = new CTestObject(pOuter, &g_factoryDeleted);
    if (FAILED(g_factoryResult))
        *phr = g_factoryResult;
    return obj;
}

CUnknown* CALLBACK CreateNothing(LPUNKNOWN, HRESULT*) { return nullptr; }

const CLSID CLSID_Test = {0x99999999, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 9}};

TEST(ClassFactory, CreatesAndReportsFailures)
{
    const CFactoryTemplate tmpl = {L"Test", &CLSID_Test, CreateTestObject, nullptr, nullptr};
    const CFactoryTemplate none = {L"None", &CLSID_Test, CreateNothing, nullptr, nullptr};
    EXPECT_TRUE(tmpl.IsClassID(CLSID_Test));
    EXPECT_FALSE(tmpl.IsClassID(IID_IUnknown));

    LONG before = CBaseObject::ObjectsActive();
    IClassFactory* pFactory = nullptr;
    auto* factory = new CClassFactory(&tmpl);
    ASSERT_EQ(factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&pFactory)), S_OK);

    g_factoryDeleted = 0;
    g_factoryResult = S_OK;
    ITest* pTest = nullptr;
    ASSERT_EQ(pFactory->CreateInstance(nullptr, IID_ITest, reinterpret_cast<void**>(&pTest)), S_OK);
    EXPECT_EQ(pTest->Value(), 42);
    pTest->Release();
    EXPECT_EQ(g_factoryDeleted, 1) << "the caller held the only reference";

    struct Case {
        HRESULT creation;
        LPUNKNOWN outer;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {S_OK, nullptr, &IID_IClassFactory, E_NOINTERFACE}, // object made, query refused: deleted
        {E_INVALIDARG, nullptr, &IID_ITest, E_INVALIDARG}, // creation failure reported: deleted
        {S_OK, reinterpret_cast<LPUNKNOWN>(pFactory), &IID_ITest, CLASS_E_NOAGGREGATION}, // never made
    };
    for (const Case& c : cases) {
        g_factoryDeleted = 0;
        g_factoryResult = c.creation;
        void* pv = &pv;
        EXPECT_EQ(pFactory->CreateInstance(c.outer, *c.iid, &pv), c.expected);
        EXPECT_EQ(pv, nullptr);
        EXPECT_EQ(g_factoryDeleted, c.expected == CLASS_E_NOAGGREGATION ? 0 : 1);
    }
    g_factoryResult = S_OK;

    CClassFactory nothing(&none);
    void* pv = &pv;
    EXPECT_EQ(nothing.CreateInstance(nullptr, IID_IUnknown, &pv), E_OUTOFMEMORY);
    EXPECT_EQ(pv, nullptr);

    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2) << "the factories count as objects";
    EXPECT_FALSE(CClassFactory::IsLocked());
    pFactory->LockServer(TRUE);
    EXPECT_TRUE(CClassFactory::IsLocked());
    pFactory->LockServer(FALSE);
    pFactory->LockServer(FALSE); // unmatched: stays unlocked, never negative
    EXPECT_FALSE(CClassFactory::IsLocked());
    pFactory->LockServer(TRUE);
    EXPECT_TRUE(CClassFactory::IsLocked());
    pFactory->LockServer(FALSE);
    EXPECT_EQ(pFactory->Release(), 0u);
}

TEST(TaskMemory, ZeroBytesStillDistinct)
{
    void* a = CoTaskMemAlloc(0);
    void* b = CoTaskMemAlloc(0);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    CoTaskMemFree(a);
    CoTaskMemFree(b);
    CoTaskMemFree(nullptr);
}

} // namespace
