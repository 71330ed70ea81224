// COM object foundation: the non-delegating IUnknown of aggregatable objects
// (CUnknown), the module-wide live object count, and the class factory
// protocol over the module's table of factory templates.
#pragma once

#include <atomic>

#include "platform/com/ComBase.h"

// The IUnknown of an object itself, as opposed to the one of its owner.
// Its methods are those an aggregating outer object calls on the inner one.
struct INonDelegatingUnknown {
    STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) PURE;
    STDMETHOD_(ULONG, NonDelegatingAddRef)() PURE;
    STDMETHOD_(ULONG, NonDelegatingRelease)() PURE;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Every COM object of the module counts itself here for its whole life, so
// that the module knows when it may be unloaded. The count belongs to the
// module that links this library, not to the process.
class CBaseObject {
public:
    explicit CBaseObject(LPCTSTR pName);
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    virtual ~CBaseObject();

    // Objects of this module now alive.
    static LONG ObjectsActive();
    LPCTSTR Name() const { return m_pName; }

private:
    LPCTSTR m_pName; // not owned: a literal, or null
};

// An object with its own reference count that, when aggregated, sends its
// interfaces' IUnknown calls to the outer unknown (GetOwner) while the outer
// object controls its life through the non-delegating side.
//
// The IUnknown that stands for the object itself (what an aggregating outer
// object holds, what QueryInterface(IID_IUnknown) answers) is
// GetNonDelegatingUnknown(): a real IUnknown whose methods run the
// non-delegating ones. Do not cast an INonDelegatingUnknown* to IUnknown*.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    // pUnk is the outer unknown, or null when the object stands alone.
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk);
    // The same; phr is accepted for the published constructor form and left alone.
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CUnknown() override;

    // The outer unknown, or this object's own IUnknown when not aggregated.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }
    // This object's own IUnknown (identity), whichever the owner is.
    LPUNKNOWN GetNonDelegatingUnknown() { return &m_Inner; }

    // Answers IUnknown (with GetNonDelegatingUnknown); E_NOINTERFACE otherwise.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    // Deletes the object when the count reaches 0.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;
    // What n calls of NonDelegatingAddRef or NonDelegatingRelease do (n > 0), with one
    // atomic operation.
    ULONG NonDelegatingAddRefs(LONG n);
    ULONG NonDelegatingReleases(LONG n);

protected:
    std::atomic<LONG> m_cRef;

private:
    // The IUnknown face of the non-delegating methods.
    class CInner : public IUnknown {
    public:
        explicit CInner(CUnknown* pOwner) : m_pOwner(pOwner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
        {
            return m_pOwner->NonDelegatingQueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return m_pOwner->NonDelegatingAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_pOwner->NonDelegatingRelease(); }

    private:
        CUnknown* m_pOwner;
    };

    CInner m_Inner;
    const LPUNKNOWN m_pUnknown;
};

// Hands out an interface pointer: *ppv = pUnk with a reference added.
// E_POINTER when ppv is null.
HRESULT WINAPI GetInterface(LPUNKNOWN pUnk, void** ppv);

// ---------------------------------------------------------------------------
// Class factory protocol

struct IClassFactory : public IUnknown {
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
    STDMETHOD(LockServer)(BOOL fLock) PURE;
};
typedef IClassFactory* LPCLASSFACTORY;

inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A creation function makes one object; it reports a failure through *phr
// (returning the object anyway, which the factory then deletes) or returns
// null when memory runs out.
typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the module loads and FALSE when it unloads.
typedef void(CALLBACK* LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

struct _AMOVIESETUP_FILTER;
typedef _AMOVIESETUP_FILTER AMOVIESETUP_FILTER;

class CFactoryTemplate {
public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const
    {
        return m_ClsID != nullptr && IsEqualCLSID(*m_ClsID, rclsid) ? TRUE : FALSE;
    }
    // Runs the creation function; null with *phr = E_UNEXPECTED when there is none.
    CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const;
};

// The module's template table. Only the module defines these; code that
// reads them (the module entry helpers, registration) must sit in
// translation units that only the module pulls in.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The class factory for one template, as DllGetClassObject hands it out.
class CClassFactory : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate);

    // IUnknown and IClassFactory; the factory starts with a count of 0.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // Aggregation asks for IUnknown, else CLASS_E_NOAGGREGATION. A creation
    // failure deletes the object and is returned; otherwise the object is
    // asked for riid through its NonDelegatingQueryInterface.
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

    // Some LockServer(TRUE) is not yet matched by LockServer(FALSE).
    static BOOL IsLocked();

private:
    const CFactoryTemplate* const m_pTemplate;
    std::atomic<ULONG> m_cRef;
    static std::atomic<LONG> m_cLocked;
};
