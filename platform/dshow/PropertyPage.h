// CBasePropertyPage: an IPropertyPage over a dialog resource and a title
// string resource, with overridables for connecting to the object and for the
// dialog's messages.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/dshow/Interfaces.h"
#include "platform/win32/Win32.h"

// Resources are looked up in the module noted in g_hInst (then among those
// registered without a module).
class CBasePropertyPage : public IPropertyPage, public CUnknown {
public:
    CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN
    // IPropertyPage, then CUnknown's.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // At the last reference the page lets go of its site and object first
    // (OnDisconnect runs), then deletes itself.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // Overridables.
    virtual HRESULT OnConnect(IUnknown* pUnknown) { UNREFERENCED_PARAMETER(pUnknown); return S_OK; }
    virtual HRESULT OnDisconnect() { return S_OK; }
    virtual HRESULT OnActivate() { return S_OK; }
    virtual HRESULT OnDeactivate() { return S_OK; }
    virtual HRESULT OnApplyChanges() { return S_OK; }
    // The dialog procedure's work; FALSE leaves a message to the default handling.
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    // IPropertyPage. SetPageSite takes a site (E_UNEXPECTED when one is
    // held) or, with null, lets it go (E_UNEXPECTED when none is held).
    STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
    // Creates the dialog as a child of hWndParent (E_UNEXPECTED when active
    // already, E_OUTOFMEMORY when the dialog cannot be made), then OnActivate,
    // Move and Show.
    STDMETHODIMP Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
    // OnDeactivate, then destroys the dialog; E_UNEXPECTED when not active.
    STDMETHODIMP Deactivate() override;
    // The title from the string resource (task memory) and the dialog's size
    // in pixels.
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    // One object: OnConnect with it; none: OnDisconnect; more: E_UNEXPECTED.
    STDMETHODIMP SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    STDMETHODIMP Show(UINT nCmdShow) override;
    STDMETHODIMP Move(LPCRECT pRect) override;
    STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
    // OnApplyChanges when dirty (the mark goes on success); E_UNEXPECTED
    // without an object or a site.
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR lpszHelpDir) override;
    STDMETHODIMP TranslateAccelerator(LPMSG lpMsg) override;

protected:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    HWND m_hwnd; // the page's dialog while active
    HWND m_Dlg;  // the same, as the dialog procedure first saw it
    IPropertyPageSite* m_pPageSite;
    int m_TitleId;
    int m_DialogId;
    BOOL m_bDirty;
    BOOL m_bObjectSet;
};
