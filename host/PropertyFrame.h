// A property frame without a screen: it asks a filter for its property pages,
// creates the first one from its module, activates it in a frame window and shows
// the page's controls as text, taken again at every notification the page gets.
#pragma once

#include "platform/dshow/Interfaces.h"
#include "platform/win32/Win32.h"

#include "host/ComPtr.h"

#include <functional>
#include <mutex>
#include <string>

namespace host {

class PropertyFrame {
public:
    PropertyFrame();
    ~PropertyFrame();
    PropertyFrame(const PropertyFrame&) = delete;
    PropertyFrame& operator=(const PropertyFrame&) = delete;

    // ISpecifyPropertyPages -> first page CLSID -> page from its module ->
    // SetPageSite, SetObjects, Activate. On failure `error` says which step failed.
    HRESULT Open(IUnknown* object, std::string* error = nullptr);
    // Deactivate, SetObjects(0), SetPageSite(null), destroy the frame window.
    void Close();
    bool IsOpen() const { return bool(page_); }

    // The page title from GetPageInfo.
    std::string Title() const { return title_; }
    // The state word (control 1000) and the track list (control 1001) as they are now.
    std::string StatusText() const;
    std::string TracksText() const;
    // Both controls as shown text: the title, the state word, the track list.
    std::string Render() const;

    // Called after the page has handled each notification message (on the
    // thread that sent it), with the rendered text.
    void OnRedraw(std::function<void(const std::string&)> callback);
    // How many notifications the page has handled since Open.
    int Redraws() const;

private:
    static LRESULT CALLBACK HookProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void Redrawn();

    HWND frame_ = nullptr;
    HWND dialog_ = nullptr;
    WNDPROC dialogProc_ = nullptr;
    ComPtr<IPropertyPage> page_;
    ComPtr<IPropertyPageSite> site_;
    std::string title_;

    mutable std::mutex lock_;
    std::function<void(const std::string&)> callback_;
    int redraws_ = 0;
};

} // namespace host
