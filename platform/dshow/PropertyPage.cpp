// The property page base: dialog creation from the registered template, page
// information, and the object and site protocol of IPropertyPage.
#include "platform/dshow/PropertyPage.h"

#include "platform/dshow/Registration.h"

// No window is made here. Activate creates the dialog, and m_hwnd being non-null is what marks the
// page as active.
CBasePropertyPage::CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk), m_hwnd(nullptr), m_Dlg(nullptr), m_pPageSite(nullptr), m_TitleId(TitleId),
      m_DialogId(DialogId), m_bDirty(FALSE), m_bObjectSet(FALSE)
{
}

// A fallback for whatever is still held. The orderly way is NonDelegatingRelease, which runs
// before the delete, while calls still reach the overrides of a derived page.
CBasePropertyPage::~CBasePropertyPage()
{
    if (m_hwnd != nullptr) {
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
    }
    if (m_pPageSite != nullptr) {
        m_pPageSite->Release();
        m_pPageSite = nullptr;
    }
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IPropertyPage)
        return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePropertyPage::NonDelegatingRelease()
{
    // fetch_sub gives the old count, so 1 is subtracted again to get the new one.
    LONG lRef = m_cRef.fetch_sub(1) - 1;
    if (lRef == 0) {
        // Kept alive while the page lets go of what it holds: the calls below
        // may add and drop references of their own.
        m_cRef.store(1);
        // With the count back at 1, a paired AddRef and Release in these calls goes 1, 2, 1. From
        // 0 it would fall to 0 again and start a second teardown.
        if (m_hwnd != nullptr)
            Deactivate();
        if (m_pPageSite != nullptr)
            SetPageSite(nullptr);
        if (m_bObjectSet)
            SetObjects(0, nullptr);
        delete this;
        return 0;
    }
    return ULONG(lRef > 0 ? lRef : 0);
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND /*hwnd*/, UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    // FALSE leaves the message to the dialog manager's default handling.
    return FALSE;
}

// Links the window to its page: WM_INITDIALOG brings the page pointer in lParam, and DWLP_USER
// keeps it for later messages.
INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    CBasePropertyPage* pPage;
    if (uMsg == WM_INITDIALOG) {
        SetWindowLongPtr(hwnd, DWLP_USER, lParam);
        pPage = reinterpret_cast<CBasePropertyPage*>(lParam);
        if (pPage == nullptr)
            return TRUE;
        // CreateDialogParam has not returned yet, so m_hwnd is still null; m_Dlg gives the handler
        // a usable window during initialisation.
        pPage->m_Dlg = hwnd;
    } else {
        // Null for messages that come before WM_INITDIALOG, and for the dialog GetPageInfo makes
        // only to measure it.
        pPage = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtr(hwnd, DWLP_USER));
        if (pPage == nullptr)
            return FALSE;
    }
    return pPage->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

// Setting and clearing must alternate: a second site without a null call between, or clearing when
// none is set, gives E_UNEXPECTED. The page holds one reference to its site.
STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite)
{
    if (pPageSite != nullptr) {
        if (m_pPageSite != nullptr)
            return E_UNEXPECTED;
        m_pPageSite = pPageSite;
        m_pPageSite->AddRef();
    } else {
        if (m_pPageSite == nullptr)
            return E_UNEXPECTED;
        m_pPageSite->Release();
        m_pPageSite = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL /*bModal*/)
{
    CheckPointer(pRect, E_POINTER);
    if (m_hwnd != nullptr)
        return E_UNEXPECTED;
    m_hwnd = CreateDialogParam(g_hInst, MAKEINTRESOURCE(m_DialogId), hWndParent, &CBasePropertyPage::DialogProc,
                               reinterpret_cast<LPARAM>(this));
    if (m_hwnd == nullptr)
        return E_OUTOFMEMORY;
    // Runs once the dialog and its controls exist, but before the page is placed and shown. Its
    // result is not checked.
    OnActivate();
    Move(pRect);
    return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate()
{
    if (m_hwnd == nullptr)
        return E_UNEXPECTED;
    // Called while the window still exists, so the page can read its controls. A failure is
    // returned at the end but does not stop the teardown.
    HRESULT hr = OnDeactivate();
    HWND hwnd = m_hwnd;
    // Cleared before DestroyWindow, so a call arriving during destruction finds the page inactive
    // and cannot destroy the window twice. m_Dlg is cleared afterwards, since the handler still
    // gets messages until then.
    m_hwnd = nullptr;
    DestroyWindow(hwnd);
    m_Dlg = nullptr;
    return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo)
{
    CheckPointer(pPageInfo, E_POINTER);
    // Zeroed, so a title that cannot be loaded becomes an empty string and not an error. The copy
    // made from it passes to the caller in pszTitle.
    WCHAR title[256] = {};
    LoadStringW(g_hInst, UINT(m_TitleId), title, int(sizeof title / sizeof title[0]));
    LPOLESTR pszTitle = nullptr;
    HRESULT hr = AMGetWideString(title, &pszTitle);
    if (FAILED(hr))
        return hr;

    // The size is that of the dialog made from the template.
    SIZE size = {0, 0};
    // The 0 parameter means DialogProc finds no page, so measuring does not touch m_Dlg or call
    // the page's handler, even while the page is active. If creation fails, the size stays 0 by 0
    // and the call still succeeds.
    HWND hwnd = CreateDialogParam(g_hInst, MAKEINTRESOURCE(m_DialogId), nullptr, &CBasePropertyPage::DialogProc, 0);
    if (hwnd != nullptr) {
        RECT rc = {};
        GetWindowRect(hwnd, &rc);
        size.cx = rc.right - rc.left;
        size.cy = rc.bottom - rc.top;
        DestroyWindow(hwnd);
    }
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = pszTitle;
    pPageInfo->size = size;
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

// Takes exactly one object, or none to disconnect; ppUnk is not read for a count of 0. The flag is
// set before OnConnect, so it stays TRUE even if that fails, and the final release will still
// disconnect.
STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk)
{
    if (cObjects == 1) {
        if (ppUnk == nullptr || *ppUnk == nullptr)
            return E_POINTER;
        m_bObjectSet = TRUE;
        return OnConnect(*ppUnk);
    }
    if (cObjects == 0) {
        m_bObjectSet = FALSE;
        return OnDisconnect();
    }
    return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow)
{
    if (m_hwnd == nullptr)
        return E_UNEXPECTED;
    // Only these three commands are accepted; others, such as minimising, give E_INVALIDARG.
    if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE)
        return E_INVALIDARG;
    ShowWindow(m_hwnd, int(nCmdShow));
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT pRect)
{
    CheckPointer(pRect, E_POINTER);
    if (m_hwnd == nullptr)
        return E_UNEXPECTED;
    // MoveWindow takes a width and height, not corners: left 10 and right 210 give a width of 200.
    MoveWindow(m_hwnd, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Apply()
{
    // Needs both an object and a site, even when nothing has changed.
    if (!m_bObjectSet || m_pPageSite == nullptr)
        return E_UNEXPECTED;
    if (!m_bDirty)
        return S_OK;
    HRESULT hr = OnApplyChanges();
    // After a failure the page stays dirty, so the next Apply tries again.
    if (SUCCEEDED(hr))
        m_bDirty = FALSE;
    return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR /*lpszHelpDir*/) { return E_NOTIMPL; }

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(LPMSG /*lpMsg*/) { return E_NOTIMPL; }
