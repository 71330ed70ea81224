// Windows, window classes, dialogs and string resources of the Win32
// stand-in: window objects in a process-wide table, procedures called
// synchronously by SendMessage.
#include "platform/win32/Win32.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <vector>

namespace {

// Emulates the Win32 window and dialog calls in memory. Handles are ids into a map of Window
// objects, and one mutex guards that map together with the classes, resources and focus. Code
// takes what it needs under the lock, releases it, and only then calls a window or dialog
// procedure, which may call back in here. A new window enters the map first and gets its creation
// messages afterwards. Dialogs are built from a copied template, given their controls, sent
// WM_INITDIALOG and then shown.
constexpr int kDialogCellX = 6;  // pixels per character cell, across
constexpr int kDialogCellY = 13; // and down

// The map owns each window through a shared_ptr, while parent and children name each other by id,
// so the links form no ownership cycle and a stale id is simply not found. Once a window is in the
// map, its changing fields are touched only under the window lock.
struct Window {
    uintptr_t id = 0;
    std::string className;
    std::string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    // 0 for a top-level window. It has to agree with the parent's children list, so creation and
    // SetParent change both together.
    uintptr_t parent = 0;
    std::vector<uintptr_t> children; // creation order
    int ctrlId = 0;
    HINSTANCE hInstance = nullptr;
    // Copied from the class at creation, so replacing it subclasses this window alone.
    WNDPROC proc = nullptr;
    DLGPROC dlgProc = nullptr; // dialogs only
    LONG_PTR userData = 0;
    LONG_PTR dlgUser = 0;
    LONG_PTR dlgResult = 0;
    bool dialog = false;
    // Set on entry to DestroyWindow: it makes a second destroy fail and stops new children being
    // created under a dying parent.
    bool destroying = false;
};

struct WindowClass {
    std::string name;
    WNDPROC proc;
    HINSTANCE hInstance;
};

struct DialogItemCopy {
    WORD id;
    std::string className, text;
    short x, y, cx, cy;
    DWORD style, exStyle;
};

struct DialogCopy {
    HINSTANCE hInstance;
    WORD id;
    std::string caption;
    DWORD style, exStyle;
    short x, y, cx, cy;
    std::string fontName;
    WORD pointSize;
    BOOL extended;
    std::vector<DialogItemCopy> items;
};

struct StringCopy {
    HINSTANCE hInstance;
    UINT id;
    std::string text;
};

struct WindowSystem {
    // Must be free whenever a procedure or callback runs: those may call functions that take it,
    // and locking a std::mutex twice on one thread is undefined.
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<Window>> windows;
    // Goes up by two for each window, 0x10000 and then 0x10002, and destroyed ids are not put
    // back, so an old handle does not come to mean a newer window.
    uintptr_t nextId = 0x10000;
    std::vector<WindowClass> classes;
    std::vector<DialogCopy> dialogs;
    std::vector<StringCopy> strings;
    uintptr_t focus = 0;
};

WindowSystem& W()
{
    static WindowSystem* w = new WindowSystem; // outlives every static destructor
    return *w;
}

uintptr_t IdOf(HWND h) { return reinterpret_cast<uintptr_t>(h); }
HWND HwndOf(uintptr_t id) { return reinterpret_cast<HWND>(id); }

// Under the window lock.
std::shared_ptr<Window> Find(HWND h)
{
    auto it = W().windows.find(IdOf(h));
    return it == W().windows.end() ? nullptr : it->second;
}

// Under the window lock: the parent window, null for a top-level one.
std::shared_ptr<Window> ParentOf(const Window& w)
{
    return w.parent ? Find(HwndOf(w.parent)) : nullptr;
}

// Under the window lock: takes the window out of its parent's list of children.
void UnlinkFromParent(const Window& w)
{
    if (auto p = W().windows.find(w.parent); p != W().windows.end()) {
        auto& sib = p->second->children;
        sib.erase(std::remove(sib.begin(), sib.end(), w.id), sib.end());
    }
}

// Ignores case, and a null name matches nothing. The cast to unsigned char is needed because
// std::tolower is undefined for negative values other than EOF, which bytes above 127 give where
// char is signed.
bool SameName(const std::string& a, const char* b)
{
    if (b == nullptr || a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Its address marks dialogs: CreateWindowInternal sets the dialog flag by comparing the class
// procedure with this one.
LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefDlgProcA(hwnd, msg, wParam, lParam);
}

// Call with the window lock held and use the result before releasing it, since a later
// registration may reallocate the vector it points into. Registered classes are searched first, so
// a program can put its own EDIT in place of the built-in one.
const WindowClass* FindClass(const char* name)
{
    static const WindowClass builtIn[] = {
        {"EDIT", DefWindowProcA, nullptr},
        {"STATIC", DefWindowProcA, nullptr},
        {"BUTTON", DefWindowProcA, nullptr},
        {"#32770", DialogWindowProc, nullptr},
    };
    for (const WindowClass& c : W().classes)
        if (SameName(c.name, name))
            return &c;
    for (const WindowClass& c : builtIn)
        if (SameName(c.name, name))
            return &c;
    return nullptr;
}

// Works in two stages: it fills in and publishes the window under the lock, then sends the
// creation messages without it. Failure gives null, with the last error set here when the class or
// the parent is the cause.
HWND CreateWindowInternal(DWORD exStyle, const char* className, const char* text, DWORD style, int x, int y,
                          int cx, int cy, HWND parent, HMENU menu, HINSTANCE hInstance, LPVOID param,
                          DLGPROC dlgProc)
{
    auto w = std::make_shared<Window>();
    {
        std::lock_guard<std::mutex> g(W().lock);
        const WindowClass* cls = FindClass(className);
        if (cls == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        std::shared_ptr<Window> p;
        if (parent != nullptr) {
            p = Find(parent);
            // The children of a dying parent may already have been listed for destruction, and one
            // added now could be left behind.
            if (!p || p->destroying) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
        }
        w->id = W().nextId;
        W().nextId += 2;
        w->className = cls->name;
        w->text = text != nullptr ? text : "";
        w->style = style;
        w->exStyle = exStyle;
        w->x = x;
        w->y = y;
        w->cx = cx;
        w->cy = cy;
        w->parent = p ? p->id : 0;
        // As in Win32, the menu argument carries the control id for a child window. For other
        // windows it is a menu handle and the id stays 0.
        w->ctrlId = (style & WS_CHILD) != 0 ? int(reinterpret_cast<intptr_t>(menu)) : 0;
        w->hInstance = hInstance;
        w->proc = cls->proc;
        w->dlgProc = dlgProc;
        w->dialog = cls->proc == DialogWindowProc;
        // Has to come before the messages below, because SendMessageA finds the procedure through
        // the map and a handler may already use the handle.
        W().windows.emplace(w->id, w);
        if (p)
            p->children.push_back(w->id);
    }
    HWND hwnd = HwndOf(w->id);
    CREATESTRUCTA cs{param, hInstance, menu, parent, cy, cx, y, x, LONG(style), text, className, exStyle};
    // The dialog procedure sees WM_INITDIALOG only; creation messages go to the default handling.
    if (w->dialog) {
        if (!DefWindowProcA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)))
            return DestroyWindow(hwnd), nullptr;
        return hwnd;
    }
    // WM_NCCREATE must return nonzero and WM_CREATE anything but -1. DefWindowProcA gives 1 and 0,
    // so a procedure that passes both on lets creation succeed. After a refusal the window still
    // gets WM_DESTROY and WM_NCDESTROY on its way out.
    if (!SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    return hwnd;
}

// A text copy bounded by the caller's buffer.
template <class Char>
int CopyBoundedText(const std::basic_string<Char>& text, Char* buf, int cchMax)
{
    if (buf == nullptr || cchMax <= 0)
        return 0;
    // One place is kept for the terminator: "Hello" into a buffer of 5 gives n = 4, so "Hell" plus
    // the null is stored and 4 is returned.
    size_t n = std::min(text.size(), size_t(cchMax - 1));
    std::copy_n(text.data(), n, buf);
    buf[n] = 0;
    return int(n);
}

int CopyOut(const std::string& text, LPSTR buf, int cchMax) { return CopyBoundedText(text, buf, cchMax); }

int CopyOutW(const std::string& text, LPWSTR buf, int cchMax)
{
    if (buf == nullptr || cchMax <= 0)
        return 0;
    return CopyBoundedText(Utf8ToWide(text.c_str()), buf, cchMax);
}

// Under the window lock: the resource registered for the module, else the one
// registered for every module (a null instance).
template <class TResource>
const TResource* FindResourceCopy(const std::vector<TResource>& list, HINSTANCE hInstance, UINT id)
{
    // Two passes make the order of registration irrelevant: a shared entry listed earlier cannot
    // hide the module's own.
    for (const TResource& r : list)
        if (r.hInstance == hInstance && r.id == id)
            return &r;
    for (const TResource& r : list)
        if (r.hInstance == nullptr && r.id == id)
            return &r;
    return nullptr;
}

const DialogCopy* FindDialog(HINSTANCE hInstance, UINT id) { return FindResourceCopy(W().dialogs, hInstance, id); }

const StringCopy* FindString(HINSTANCE hInstance, UINT id) { return FindResourceCopy(W().strings, hInstance, id); }

// The text of a string resource; false, with the caller's buffer emptied, when there
// is none.
template <class Char>
bool LookupString(HINSTANCE hInstance, UINT uID, Char* lpBuffer, int cchBufferMax, std::string* pText)
{
    std::lock_guard<std::mutex> g(W().lock);
    const StringCopy* s = FindString(hInstance, uID);
    if (s == nullptr) {
        if (lpBuffer != nullptr && cchBufferMax > 0)
            lpBuffer[0] = 0;
        return false;
    }
    *pText = s->text;
    return true;
}

DialogCopy CopyTemplate(HINSTANCE hInstance, const DialogTemplate* t)
{
    DialogCopy d{hInstance, t->id, t->caption ? t->caption : "", t->style, t->exStyle, t->x, t->y, t->cx, t->cy,
                 t->fontName ? t->fontName : "", t->pointSize, t->extended, {}};
    for (UINT i = 0; t->items != nullptr && i < t->cItems; i++) {
        const DialogItemTemplate& it = t->items[i];
        d.items.push_back({it.id, it.className ? it.className : "", it.text ? it.text : "", it.x, it.y, it.cx, it.cy,
                           it.style, it.exStyle});
    }
    return d;
}

// Integer division drops the fraction: 50 units across are 50 * 6 / 4 = 75 pixels, and 7 are 42 /
// 4 = 10. Downwards, 14 units are 14 * 13 / 8 = 22.
int ToPixelsX(int dlu) { return dlu * kDialogCellX / 4; }
int ToPixelsY(int dlu) { return dlu * kDialogCellY / 8; }

// Creates the controls in template order before WM_INITDIALOG, so the handler can already reach
// them by id. Call it without the window lock, which the steps take themselves. If one control
// cannot be made, the whole dialog is destroyed and the result is null.
HWND CreateDialogFromCopy(const DialogCopy& d, HWND parent, DLGPROC proc, LPARAM init)
{
    // WS_VISIBLE is held back until initialisation is over, so the dialog counts as hidden when
    // WM_INITDIALOG arrives.
    HWND hDlg = CreateWindowInternal(d.exStyle, "#32770", d.caption.c_str(), d.style & ~DWORD(WS_VISIBLE),
                                     ToPixelsX(d.x), ToPixelsY(d.y), ToPixelsX(d.cx), ToPixelsY(d.cy), parent,
                                     nullptr, d.hInstance, nullptr, proc);
    if (hDlg == nullptr)
        return nullptr;
    HWND first = nullptr;
    for (const DialogItemCopy& it : d.items) {
        // WS_CHILD is forced on because without it CreateWindowInternal would take the id for a
        // menu handle, and GetDlgItem could not find the control by it.
        HWND c = CreateWindowInternal(it.exStyle, it.className.c_str(), it.text.c_str(), it.style | WS_CHILD,
                                      ToPixelsX(it.x), ToPixelsY(it.y), ToPixelsX(it.cx), ToPixelsY(it.cy), hDlg,
                                      reinterpret_cast<HMENU>(intptr_t(it.id)), d.hInstance, nullptr, nullptr);
        if (c == nullptr) {
            DestroyWindow(hDlg);
            return nullptr;
        }
        if (first == nullptr)
            first = c;
    }
    // wParam is the first control, or null for a dialog with none. The handler's return value is
    // not used, and the focus is left to the handler. It may also destroy the dialog, which is why
    // the handle is checked next.
    SendMessageA(hDlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), init);
    if (!IsWindow(hDlg))
        return nullptr;
    if (d.style & WS_VISIBLE)
        ShowWindow(hDlg, SW_SHOW);
    return hDlg;
}

} // namespace

// ---------------------------------------------------------------------------
// Classes and windows

ATOM WINAPI RegisterClassA(const WNDCLASSA* c)
{
    if (c == nullptr || c->lpszClassName == nullptr || c->lpfnWndProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> g(W().lock);
    for (const WindowClass& k : W().classes) {
        if (SameName(k.name, c->lpszClassName)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    W().classes.push_back({c->lpszClassName, c->lpfnWndProc, c->hInstance});
    return ATOM(0xC000 + W().classes.size());
}

ATOM WINAPI RegisterClassW(const WNDCLASSW* c)
{
    if (c == nullptr || c->lpszClassName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name = WideToUtf8(c->lpszClassName);
    WNDCLASSA a{c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra, c->hInstance, c->hIcon, c->hCursor,
                c->hbrBackground, nullptr, name.c_str()};
    return RegisterClassA(&a);
}

// Goes by name alone, whatever instance is passed. Windows already made from the class hold their
// own procedure and class name and go on working. Built-in classes are not in this list, so they
// cannot be removed.
BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto& v = W().classes;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (SameName(it->name, lpClassName)) {
            v.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam)
{
    return CreateWindowInternal(dwExStyle, lpClassName, lpWindowName, dwStyle, X, Y, nWidth, nHeight, hWndParent,
                                hMenu, hInstance, lpParam, nullptr);
}

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X,
                            int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam)
{
    std::string cls = WideToUtf8(lpClassName), name = WideToUtf8(lpWindowName);
    return CreateWindowInternal(dwExStyle, cls.c_str(), lpWindowName ? name.c_str() : nullptr, dwStyle, X, Y,
                                nWidth, nHeight, hWndParent, hMenu, hInstance, lpParam, nullptr);
}

// Messages run from the top down and removal from the bottom up: the window gets WM_DESTROY, each
// child goes through the same sequence, then the window gets WM_NCDESTROY and leaves the map. Its
// handle therefore still works inside both messages.
BOOL WINAPI DestroyWindow(HWND hWnd)
{
    std::vector<uintptr_t> children;
    {
        std::lock_guard<std::mutex> g(W().lock);
        auto w = Find(hWnd);
        if (!w || w->destroying) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Set before the message goes out, so a handler that calls DestroyWindow on the same
        // window gets FALSE instead of endless recursion.
        w->destroying = true;
    }
    SendMessageA(hWnd, WM_DESTROY, 0, 0);
    {
        // The children are listed after WM_DESTROY, whose handler may have destroyed some, and
        // copied because each nested call edits the parent's list.
        std::lock_guard<std::mutex> g(W().lock);
        auto w = Find(hWnd);
        if (w)
            children = w->children;
    }
    for (uintptr_t c : children)
        DestroyWindow(HwndOf(c));
    SendMessageA(hWnd, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hWnd);
    if (w) {
        UnlinkFromParent(*w);
        if (W().focus == w->id)
            W().focus = 0;
        W().windows.erase(w->id);
    }
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd)
{
    std::lock_guard<std::mutex> g(W().lock);
    return Find(hWnd) != nullptr;
}

// The procedure is read under the lock and called after its release, so handlers can send further
// messages or destroy the window. It is read afresh for each message, so one set through
// SetWindowLongPtrA takes effect with the next. An unknown handle gives 0.
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> g(W().lock);
        auto w = Find(hWnd);
        if (!w)
            return 0;
        proc = w->proc;
    }
    return proc != nullptr ? proc(hWnd, Msg, wParam, lParam) : 0;
}

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return SendMessageA(hWnd, Msg, wParam, lParam);
}

// This is where window text is really kept: the text functions send messages that end here unless
// a procedure answers them itself. Messages without a case return 0, which lets WM_CREATE succeed.
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    switch (Msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_SETTEXT: {
        std::lock_guard<std::mutex> g(W().lock);
        auto w = Find(hWnd);
        if (!w)
            return FALSE;
        const char* s = reinterpret_cast<const char*>(lParam);
        w->text = s != nullptr ? s : "";
        return TRUE;
    }
    case WM_GETTEXT: {
        std::lock_guard<std::mutex> g(W().lock);
        auto w = Find(hWnd);
        if (!w || wParam == 0)
            return 0;
        // wParam counts the terminator too. It is capped at 0x7FFFFFFF because CopyOut takes an
        // int.
        size_t cap = wParam > 0x7FFFFFFF ? 0x7FFFFFFF : size_t(wParam);
        return CopyOut(w->text, reinterpret_cast<char*>(lParam), int(cap));
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard<std::mutex> g(W().lock);
        auto w = Find(hWnd);
        return w ? LRESULT(w->text.size()) : 0;
    }
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    default:
        return 0;
    }
}

// Lets a replacement procedure pass a message to the one it replaced. Using SendMessageA for that
// would find the replacement again and recurse.
LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return lpPrevWndFunc != nullptr ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString)
{
    if (!IsWindow(hWnd))
        return FALSE;
    return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : "")) ? TRUE : FALSE;
}

BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString)
{
    std::string s = WideToUtf8(lpString);
    return SetWindowTextA(hWnd, s.c_str());
}

// Asks for the length, then for the text. For "abc" the length is 3, the buffer holds 4 to leave
// room for the terminator, and the second message returns 3.
std::string GetWindowTextString(HWND hWnd)
{
    LRESULT n = SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0);
    if (n <= 0)
        return std::string();
    std::string s(size_t(n) + 1, '\0');
    LRESULT got = SendMessageA(hWnd, WM_GETTEXT, WPARAM(s.size()), reinterpret_cast<LPARAM>(&s[0]));
    // The second answer decides the size, as the text may have changed between the messages. An
    // answer that does not fit the buffer gives an empty string.
    s.resize(got > 0 && size_t(got) < s.size() ? size_t(got) : 0);
    return s;
}

int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount)
{
    if (lpString == nullptr || nMaxCount <= 0)
        return 0;
    // An unknown window, or a procedure that ignores WM_GETTEXT, writes nothing, so the buffer is
    // made an empty string beforehand.
    lpString[0] = 0;
    return int(SendMessageA(hWnd, WM_GETTEXT, WPARAM(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount)
{
    if (lpString == nullptr || nMaxCount <= 0)
        return 0;
    return CopyOutW(GetWindowTextString(hWnd), lpString, nMaxCount);
}

int WINAPI GetWindowTextLengthA(HWND hWnd) { return int(SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0)); }

// Looks at direct children only, in list order, so the first of several controls with the same id
// wins.
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hDlg);
    if (!w)
        return nullptr;
    for (uintptr_t c : w->children) {
        auto cw = Find(HwndOf(c));
        if (cw && cw->ctrlId == nIDDlgItem)
            return HwndOf(c);
    }
    return nullptr;
}

int WINAPI GetDlgCtrlID(HWND hWnd)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hWnd);
    return w ? w->ctrlId : 0;
}

BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString)
{
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    return h != nullptr ? SetWindowTextA(h, lpString) : FALSE;
}

BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString)
{
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    return h != nullptr ? SetWindowTextW(h, lpString) : FALSE;
}

UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax)
{
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    if (h == nullptr) {
        if (lpString != nullptr && cchMax > 0)
            lpString[0] = 0;
        return 0;
    }
    return UINT(GetWindowTextA(h, lpString, cchMax));
}

LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    return h != nullptr ? SendMessageA(h, Msg, wParam, lParam) : 0;
}

HWND WINAPI GetParent(HWND hWnd)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hWnd);
    return w ? HwndOf(w->parent) : nullptr;
}

// Moves a window under a new parent, or to the top level for null, and returns the old parent.
// Null can therefore mean failure or that the window was top-level before. Style bits, WS_CHILD
// included, stay as they are.
HWND WINAPI SetParent(HWND hWndChild, HWND hWndNewParent)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hWndChild);
    if (!w)
        return nullptr;
    std::shared_ptr<Window> np;
    if (hWndNewParent != nullptr) {
        // Walking up from the new parent meets the window itself if the new parent is that window
        // or one of its descendants. Such a link could keep IsWindowVisible climbing without end.
        np = Find(hWndNewParent);
        // No unknown parent, and no cycle.
        for (auto a = np; a; a = ParentOf(*a))
            if (!a || a->id == w->id)
                return nullptr;
        if (!np)
            return nullptr;
    }
    uintptr_t old = w->parent;
    // Uses the old parent id, so it has to run before the field is overwritten. The window then
    // joins the end of the new list, even if the parent is the same.
    UnlinkFromParent(*w);
    w->parent = np ? np->id : 0;
    if (np)
        np->children.push_back(w->id);
    return HwndOf(old);
}

// GW_CHILD reads the window's own children; the sibling relations come from its parent's list, so
// a top-level window has none. With children 1, 2 and 3, GW_HWNDNEXT of 2 is 3, and of 3 it is
// null.
HWND WINAPI GetWindow(HWND hWnd, UINT uCmd)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hWnd);
    if (!w)
        return nullptr;
    if (uCmd == GW_CHILD)
        return w->children.empty() ? nullptr : HwndOf(w->children.front());
    if (uCmd == GW_OWNER)
        return nullptr;
    auto p = Find(HwndOf(w->parent));
    if (!p)
        return nullptr;
    const auto& sib = p->children;
    auto it = std::find(sib.begin(), sib.end(), w->id);
    if (it == sib.end())
        return nullptr;
    switch (uCmd) {
    case GW_HWNDFIRST:
        return HwndOf(sib.front());
    case GW_HWNDLAST:
        return HwndOf(sib.back());
    case GW_HWNDNEXT:
        return it + 1 == sib.end() ? nullptr : HwndOf(*(it + 1));
    case GW_HWNDPREV:
        return it == sib.begin() ? nullptr : HwndOf(*(it - 1));
    default:
        return nullptr;
    }
}

BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam)
{
    if (lpEnumFunc == nullptr)
        return FALSE;
    // A snapshot, so that the callback may create or destroy windows.
    std::vector<uintptr_t> order;
    {
        std::lock_guard<std::mutex> g(W().lock);
        auto root = Find(hWndParent);
        if (!root)
            return FALSE;
        // Children are pushed in reverse so that the first is popped first, which lists each
        // window ahead of its own children. If the root has children 1 and 2, and 1 has a child 3,
        // the stack goes 2 1, then 2 3, then 2, giving the order 1, 3, 2.
        std::vector<uintptr_t> stack(root->children.rbegin(), root->children.rend());
        while (!stack.empty()) {
            uintptr_t id = stack.back();
            stack.pop_back();
            auto w = Find(HwndOf(id));
            if (!w)
                continue;
            order.push_back(id);
            stack.insert(stack.end(), w->children.rbegin(), w->children.rend());
        }
    }
    for (uintptr_t id : order) {
        // An earlier callback may have destroyed this window. Windows created during the loop are
        // not in the list and are not visited.
        if (!IsWindow(HwndOf(id)))
            continue;
        if (!lpEnumFunc(HwndOf(id), lParam))
            break;
    }
    return TRUE;
}

int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hWnd);
    return w ? CopyOut(w->className, lpClassName, nMaxCount) : 0;
}

// A stored 0 looks the same as failure. An unknown handle or index sets the last error, but
// success does not clear it, so a caller who must tell them apart clears it first.
LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (nIndex) {
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(w->hInstance);
    case GWLP_HWNDPARENT:
        return LONG_PTR(w->parent);
    case GWLP_ID:
        return w->ctrlId;
    case GWL_STYLE:
        return LONG_PTR(w->style);
    case GWL_EXSTYLE:
        return LONG_PTR(w->exStyle);
    case GWLP_USERDATA:
        return w->userData;
    case DWLP_MSGRESULT:
        return w->dialog ? w->dlgResult : 0;
    case DWLP_DLGPROC:
        return w->dialog ? reinterpret_cast<LONG_PTR>(w->dlgProc) : 0;
    case DWLP_USER:
        return w->dialog ? w->dlgUser : 0;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}

// Returns the previous value, which subclassing code keeps for CallWindowProcA. The parent has no
// case here and is refused as invalid; it changes through SetParent, which also keeps the children
// lists in step.
LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR v)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    switch (nIndex) {
    case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(v);
        break;
    case GWLP_ID:
        old = w->ctrlId;
        w->ctrlId = int(v);
        break;
    case GWL_STYLE:
        old = LONG_PTR(w->style);
        w->style = DWORD(v);
        break;
    case GWL_EXSTYLE:
        old = LONG_PTR(w->exStyle);
        w->exStyle = DWORD(v);
        break;
    case GWLP_USERDATA:
        old = w->userData;
        w->userData = v;
        break;
    case DWLP_MSGRESULT:
    case DWLP_DLGPROC:
    case DWLP_USER:
        if (!w->dialog) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (nIndex == DWLP_MSGRESULT) {
            old = w->dlgResult;
            w->dlgResult = v;
        } else if (nIndex == DWLP_DLGPROC) {
            old = reinterpret_cast<LONG_PTR>(w->dlgProc);
            w->dlgProc = reinterpret_cast<DLGPROC>(v);
        } else {
            old = w->dlgUser;
            w->dlgUser = v;
        }
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return old;
}

// Any command other than SW_HIDE just sets WS_VISIBLE. The result is the earlier state, not
// success, and an unknown window gives FALSE too.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hWnd);
    if (!w)
        return FALSE;
    BOOL was = (w->style & WS_VISIBLE) != 0;
    if (nCmdShow == SW_HIDE)
        w->style &= ~DWORD(WS_VISIBLE);
    else
        w->style |= DWORD(WS_VISIBLE);
    return was;
}

BOOL WINAPI IsWindowVisible(HWND hWnd)
{
    std::lock_guard<std::mutex> g(W().lock);
    // Visible when it and all its ancestors are.
    for (auto w = Find(hWnd); w; w = ParentOf(*w)) {
        if ((w->style & WS_VISIBLE) == 0)
            return FALSE;
        if (w->parent == 0)
            return TRUE;
    }
    return FALSE;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hWnd);
    if (!w)
        return FALSE;
    BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
    if (bEnable)
        w->style &= ~DWORD(WS_DISABLED);
    else
        w->style |= DWORD(WS_DISABLED);
    return wasDisabled;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hWnd);
    return w && (w->style & WS_DISABLED) == 0;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hWnd);
    if (!w)
        return FALSE;
    w->x = X;
    w->y = Y;
    w->cx = nWidth;
    w->cy = nHeight;
    return TRUE;
}

// The insert-after window is ignored, so siblings keep their order. Hiding is applied after
// showing and wins if both flags are given.
BOOL WINAPI SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hWnd);
    if (!w)
        return FALSE;
    if ((uFlags & SWP_NOMOVE) == 0) {
        w->x = X;
        w->y = Y;
    }
    if ((uFlags & SWP_NOSIZE) == 0) {
        w->cx = cx;
        w->cy = cy;
    }
    if (uFlags & SWP_SHOWWINDOW)
        w->style |= DWORD(WS_VISIBLE);
    if (uFlags & SWP_HIDEWINDOW)
        w->style &= ~DWORD(WS_VISIBLE);
    return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hWnd);
    if (!w || lpRect == nullptr)
        return FALSE;
    *lpRect = RECT{w->x, w->y, w->x + w->cx, w->y + w->cy};
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto w = Find(hWnd);
    if (!w || lpRect == nullptr)
        return FALSE;
    *lpRect = RECT{0, 0, w->cx, w->cy};
    return TRUE;
}

// Returns the earlier focus whether or not it changes: a null handle clears it, and an unknown one
// leaves it alone.
HWND WINAPI SetFocus(HWND hWnd)
{
    std::lock_guard<std::mutex> g(W().lock);
    uintptr_t old = W().focus;
    if (hWnd == nullptr || Find(hWnd))
        W().focus = IdOf(hWnd);
    return HwndOf(old);
}

HWND WINAPI GetFocus()
{
    std::lock_guard<std::mutex> g(W().lock);
    return HwndOf(W().focus);
}

// ---------------------------------------------------------------------------
// Dialogs and resources

BOOL RegisterDialogResource(HINSTANCE hInstance, const DialogTemplate* pTemplate)
{
    if (pTemplate == nullptr || (pTemplate->cItems != 0 && pTemplate->items == nullptr))
        return FALSE;
    DialogCopy copy = CopyTemplate(hInstance, pTemplate);
    std::lock_guard<std::mutex> g(W().lock);
    for (DialogCopy& d : W().dialogs) {
        if (d.hInstance == hInstance && d.id == pTemplate->id) {
            d = std::move(copy);
            return TRUE;
        }
    }
    W().dialogs.push_back(std::move(copy));
    return TRUE;
}

BOOL RegisterStringResource(HINSTANCE hInstance, UINT uID, LPCSTR lpText)
{
    if (lpText == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> g(W().lock);
    // Replacing an existing entry keeps each pair of module and id unique, so FindResourceCopy can
    // stop at its first match.
    for (StringCopy& s : W().strings) {
        if (s.hInstance == hInstance && s.id == uID) {
            s.text = lpText;
            return TRUE;
        }
    }
    W().strings.push_back({hInstance, uID, lpText});
    return TRUE;
}

// Matches the instance exactly, so null removes only the resources shared by every module. Open
// dialogs were built from copies and are not affected.
void UnregisterResources(HINSTANCE hInstance)
{
    std::lock_guard<std::mutex> g(W().lock);
    auto& d = W().dialogs;
    d.erase(std::remove_if(d.begin(), d.end(), [&](const DialogCopy& x) { return x.hInstance == hInstance; }),
            d.end());
    auto& s = W().strings;
    s.erase(std::remove_if(s.begin(), s.end(), [&](const StringCopy& x) { return x.hInstance == hInstance; }),
            s.end());
}

HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam)
{
    if (!IS_INTRESOURCE(lpTemplateName)) {
        // Templates are registered by number only.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DialogCopy copy;
    {
        std::lock_guard<std::mutex> g(W().lock);
        const DialogCopy* d = FindDialog(hInstance, UINT(reinterpret_cast<ULONG_PTR>(lpTemplateName)));
        if (d == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // Copied so that the lock can be released: building the dialog takes it again and runs
        // procedures, which may register resources and move the vector's elements.
        copy = *d;
    }
    // A shared template carries a null instance; the new windows should hold the caller's instead.
    copy.hInstance = hInstance;
    return CreateDialogFromCopy(copy, hWndParent, lpDialogFunc, dwInitParam);
}

HWND WINAPI CreateDialogIndirectParamA(HINSTANCE hInstance, const DialogTemplate* lpTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    if (lpTemplate == nullptr || (lpTemplate->cItems != 0 && lpTemplate->items == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateDialogFromCopy(CopyTemplate(hInstance, lpTemplate), hWndParent, lpDialogFunc, dwInitParam);
}

// Offers the message to the dialog procedure and falls back to DefWindowProcA when that returns
// FALSE. The return value says only whether the message was handled, and its result comes from the
// DWLP_MSGRESULT slot. WM_INITDIALOG is the exception: there the return value itself is the
// result.
LRESULT WINAPI DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    DLGPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> g(W().lock);
        auto w = Find(hDlg);
        if (!w)
            return 0;
        proc = w->dlgProc;
        // Cleared before the call so that an answer left by an earlier message is not returned for
        // this one.
        w->dlgResult = 0;
    }
    INT_PTR handled = proc != nullptr ? proc(hDlg, Msg, wParam, lParam) : FALSE;
    if (Msg == WM_INITDIALOG)
        return handled;
    if (handled) {
        std::lock_guard<std::mutex> g(W().lock);
        // Looked up again because the procedure may have destroyed the dialog; 0 is returned if it
        // is gone.
        auto w = Find(hDlg);
        return w ? w->dlgResult : 0;
    }
    return DefWindowProcA(hDlg, Msg, wParam, lParam);
}

// Converts in place with the fixed cell size, so the dialog's font has no effect. A bottom edge of
// 100 units becomes 100 * 13 / 8 = 162.
BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect)
{
    if (lpRect == nullptr || !IsWindow(hDlg))
        return FALSE;
    lpRect->left = ToPixelsX(lpRect->left);
    lpRect->right = ToPixelsX(lpRect->right);
    lpRect->top = ToPixelsY(lpRect->top);
    lpRect->bottom = ToPixelsY(lpRect->bottom);
    return TRUE;
}

// The cell width goes in the low word and the height in the high one: 13 * 65536 + 6 = 851974.
LONG WINAPI GetDialogBaseUnits() { return MAKELONG(kDialogCellX, kDialogCellY); }

// Returns the characters copied without the terminator. A result of 0 stands for a missing string,
// an empty one or a buffer with no room for text.
int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax)
{
    std::string text;
    return LookupString(hInstance, uID, lpBuffer, cchBufferMax, &text) ? CopyOut(text, lpBuffer, cchBufferMax) : 0;
}

int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax)
{
    std::string text;
    return LookupString(hInstance, uID, lpBuffer, cchBufferMax, &text) ? CopyOutW(text, lpBuffer, cchBufferMax) : 0;
}
