// The text-only property frame: page creation through the module, activation in a
// frame window, and a hook on the page's window that notes every state notification.
#include "host/PropertyFrame.h"

#include "filter/IMpeg4Splitter.h"
#include "host/ModuleLoader.h"
#include "platform/com/Unknown.h"

#include <map>

namespace host {
namespace {

const char kFrameClass[] = "Mp4SplitPropertyFrame";
const int kStatusControl = 1000;
const int kTracksControl = 1001;

// The frame's page site: the page may report status changes; nothing else is offered.
class PageSite : public CUnknown, public IPropertyPageSite {
public:
    PageSite() : CUnknown("Property Page Site", nullptr) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        CheckPointer(ppv, E_POINTER);
        if (riid == IID_IPropertyPageSite)
            return GetInterface(static_cast<IPropertyPageSite*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP OnStatusChange(DWORD) override { return S_OK; }
    STDMETHODIMP GetLocaleID(LCID* pLocaleID) override
    {
        CheckPointer(pLocaleID, E_POINTER);
        *pLocaleID = 0x0409;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** ppUnk) override
    {
        if (ppUnk)
            *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
};

std::mutex& HooksLock()
{
    static std::mutex lock;
    return lock;
}

struct Hook {
    PropertyFrame* frame;
    WNDPROC previous;
};

std::map<HWND, Hook>& Hooks()
{
    static std::map<HWND, Hook> hooks;
    return hooks;
}

bool RegisterFrameClass()
{
    static bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = kFrameClass;
        return RegisterClassA(&wc) != 0;
    }();
    return registered;
}

void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// The control texts with Windows line ends made plain.
std::string Plain(std::string text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

} // namespace

PropertyFrame::PropertyFrame() = default;

PropertyFrame::~PropertyFrame() { Close(); }

HRESULT PropertyFrame::Open(IUnknown* object, std::string* error)
{
    if (!object)
        return E_POINTER;
    Close();
    ComPtr<ISpecifyPropertyPages> specify;
    HRESULT hr = object->QueryInterface(IID_ISpecifyPropertyPages, specify.putVoid());
    if (FAILED(hr) || !specify) {
        SetError(error, "the filter has no property pages");
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    CAUUID pages{};
    hr = specify->GetPages(&pages);
    if (FAILED(hr) || pages.cElems == 0 || !pages.pElems) {
        if (pages.pElems)
            CoTaskMemFree(pages.pElems);
        SetError(error, "the filter lists no property page");
        return FAILED(hr) ? hr : E_FAIL;
    }
    CLSID pageClass = pages.pElems[0];
    CoTaskMemFree(pages.pElems);

    ComPtr<IPropertyPage> page;
    std::string why;
    hr = CreateComInstance(pageClass, nullptr, IID_IPropertyPage, page.putVoid(), &why);
    if (FAILED(hr)) {
        SetError(error, "cannot create the property page: " + why);
        return hr;
    }
    PageSite* site = new PageSite();
    site->NonDelegatingAddRef();
    site_ = ComPtr<IPropertyPageSite>::Adopt(static_cast<IPropertyPageSite*>(site));

    hr = page->SetPageSite(site_.get());
    if (SUCCEEDED(hr))
        hr = page->SetObjects(1, &object);
    if (FAILED(hr)) {
        page->SetPageSite(nullptr);
        site_.reset();
        SetError(error, "the property page refused the filter");
        return hr;
    }

    PROPPAGEINFO info{};
    info.cb = sizeof info;
    SIZE size{300, 200};
    if (SUCCEEDED(page->GetPageInfo(&info))) {
        if (info.pszTitle)
            title_ = WideToUtf8(info.pszTitle);
        if (info.size.cx > 0 && info.size.cy > 0)
            size = info.size;
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
    }

    if (!RegisterFrameClass() ||
        !(frame_ = CreateWindowExA(0, kFrameClass, title_.c_str(), WS_OVERLAPPED | WS_CAPTION, 0, 0, size.cx + 20,
                                   size.cy + 60, nullptr, nullptr, nullptr, nullptr))) {
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
        site_.reset();
        SetError(error, "cannot create the frame window");
        return E_FAIL;
    }
    RECT rect{0, 0, size.cx, size.cy};
    hr = page->Activate(frame_, &rect, FALSE);
    dialog_ = SUCCEEDED(hr) ? GetWindow(frame_, GW_CHILD) : nullptr;
    if (FAILED(hr) || !dialog_) {
        if (SUCCEEDED(hr))
            page->Deactivate();
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
        site_.reset();
        DestroyWindow(frame_);
        frame_ = nullptr;
        SetError(error, "the property page did not activate");
        return FAILED(hr) ? hr : E_FAIL;
    }
    page_ = page;
    {
        std::lock_guard<std::mutex> lock(HooksLock());
        dialogProc_ = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(dialog_, GWLP_WNDPROC));
        Hooks()[dialog_] = {this, dialogProc_};
    }
    SetWindowLongPtrA(dialog_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PropertyFrame::HookProc));
    return S_OK;
}

void PropertyFrame::Close()
{
    if (dialog_) {
        if (IsWindow(dialog_) && dialogProc_)
            SetWindowLongPtrA(dialog_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(dialogProc_));
        std::lock_guard<std::mutex> lock(HooksLock());
        Hooks().erase(dialog_);
    }
    if (page_) {
        page_->Deactivate();
        page_->SetObjects(0, nullptr);
        page_->SetPageSite(nullptr);
        page_.reset();
    }
    site_.reset();
    if (frame_ && IsWindow(frame_))
        DestroyWindow(frame_);
    frame_ = nullptr;
    dialog_ = nullptr;
    dialogProc_ = nullptr;
}

LRESULT CALLBACK PropertyFrame::HookProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Hook hook{nullptr, nullptr};
    {
        std::lock_guard<std::mutex> lock(HooksLock());
        auto found = Hooks().find(hwnd);
        if (found != Hooks().end())
            hook = found->second;
    }
    LRESULT result = hook.previous ? CallWindowProcA(hook.previous, hwnd, msg, wParam, lParam)
                                   : DefWindowProcA(hwnd, msg, wParam, lParam);
    if (msg == WM_SPLITTER_NOTIFY && hook.frame)
        hook.frame->Redrawn();
    return result;
}

void PropertyFrame::Redrawn()
{
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard<std::mutex> lock(lock_);
        redraws_++;
        callback = callback_;
    }
    if (callback)
        callback(Render());
}

std::string PropertyFrame::StatusText() const
{
    return dialog_ ? GetWindowTextString(GetDlgItem(dialog_, kStatusControl)) : "";
}

std::string PropertyFrame::TracksText() const
{
    return dialog_ ? Plain(GetWindowTextString(GetDlgItem(dialog_, kTracksControl))) : "";
}

std::string PropertyFrame::Render() const
{
    std::string out = title_.empty() ? "Property page" : title_;
    out += "\n  state: " + StatusText() + "\n";
    std::string tracks = TracksText();
    size_t start = 0;
    while (start < tracks.size()) {
        size_t end = tracks.find('\n', start);
        if (end == std::string::npos)
            end = tracks.size();
        out += "  " + tracks.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return out;
}

void PropertyFrame::OnRedraw(std::function<void(const std::string&)> callback)
{
    std::lock_guard<std::mutex> lock(lock_);
    callback_ = std::move(callback);
}

int PropertyFrame::Redraws() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return redraws_;
}

} // namespace host
