// CBaseObject's module-wide count, CUnknown, and the class factory. Nothing
// here reads the module's template table, so programs without one link.
#include "platform/com/Unknown.h"

namespace {
std::atomic<LONG> g_cActiveObjects{0};
} // namespace

CBaseObject::CBaseObject(LPCTSTR pName) : m_pName(pName) { g_cActiveObjects.fetch_add(1); }

CBaseObject::~CBaseObject() { g_cActiveObjects.fetch_sub(1); }

LONG CBaseObject::ObjectsActive() { return g_cActiveObjects.load(); }

// ---------------------------------------------------------------------------

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName), m_cRef(0), m_Inner(this), m_pUnknown(pUnk != nullptr ? pUnk : &m_Inner)
{
}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* /*phr*/) : CUnknown(pName, pUnk) {}

CUnknown::~CUnknown() = default;

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IUnknown)
        return GetInterface(GetNonDelegatingUnknown(), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return ULONG(m_cRef.fetch_add(1) + 1); }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() { return NonDelegatingReleases(1); }

ULONG CUnknown::NonDelegatingAddRefs(LONG n) { return ULONG(m_cRef.fetch_add(n) + n); }

ULONG CUnknown::NonDelegatingReleases(LONG n)
{
    LONG lRef = m_cRef.fetch_sub(n) - n;
    if (lRef == 0) {
        // Held at 1 while the destructor runs, so that an AddRef/Release pair
        // made by the destructor's own work does not delete the object again.
        m_cRef.store(1);
        delete this;
        return 0;
    }
    return ULONG(lRef > 0 ? lRef : 0);
}

HRESULT WINAPI GetInterface(LPUNKNOWN pUnk, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    *ppv = pUnk;
    if (pUnk != nullptr)
        pUnk->AddRef();
    return S_OK;
}

// ---------------------------------------------------------------------------

CUnknown* CFactoryTemplate::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const
{
    if (m_lpfnNew == nullptr) {
        if (phr != nullptr)
            *phr = E_UNEXPECTED;
        return nullptr;
    }
    return m_lpfnNew(pUnk, phr);
}

std::atomic<LONG> CClassFactory::m_cLocked{0};

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject(NAME("Class Factory")), m_pTemplate(pTemplate), m_cRef(0)
{
}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return m_cRef.fetch_add(1) + 1; }

STDMETHODIMP_(ULONG) CClassFactory::Release()
{
    ULONG lRef = m_cRef.fetch_sub(1) - 1;
    if (lRef == 0) {
        delete this;
        return 0;
    }
    return lRef;
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv)
{
    CheckPointer(pv, E_POINTER);
    *pv = nullptr;
    // An aggregated object can only hand its outer object the non-delegating IUnknown.
    if (pUnkOuter != nullptr && riid != IID_IUnknown)
        return CLASS_E_NOAGGREGATION;
    if (m_pTemplate == nullptr)
        return E_UNEXPECTED;

    HRESULT hr = S_OK;
    CUnknown* pObj = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    if (pObj == nullptr)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete pObj;
        return hr;
    }
    // The AddRef/Release pair around the query deletes the object when the
    // query fails, and leaves the caller's one reference when it succeeds.
    pObj->NonDelegatingAddRef();
    hr = pObj->NonDelegatingQueryInterface(riid, pv);
    pObj->NonDelegatingRelease();
    if (FAILED(hr))
        *pv = nullptr;
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock)
{
    if (fLock) {
        m_cLocked.fetch_add(1);
    } else {
        // An unmatched unlock does not drive the count below zero.
        LONG cur = m_cLocked.load();
        while (cur > 0 && !m_cLocked.compare_exchange_weak(cur, cur - 1)) {
        }
    }
    return S_OK;
}

BOOL CClassFactory::IsLocked() { return m_cLocked.load() > 0 ? TRUE : FALSE; }
