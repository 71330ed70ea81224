// The Win32 part of the platform stand-in: critical sections, events,
// semaphores and threads behind waitable handles; windows with window
// procedures, dialogs and string resources registered as data; MessageBox and
// debug output routed to handlers the host can set. One shared library holds
// this state for the whole process, so handles and windows cross modules.
#pragma once

#include <atomic>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/ComBase.h"
#include "platform/win32/DebugApi.h"
#include "platform/win32/MMReg.h"

// ---------------------------------------------------------------------------
// Errors of the calling thread

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// ---------------------------------------------------------------------------
// Interlocked arithmetic on 32-bit values shared between threads

inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand)
{
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// ---------------------------------------------------------------------------
// Critical sections

// A re-entrant lock: the owning thread may lock it again and must unlock it
// as many times.
class CCritSec {
public:
    CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    // Both are inline: every sample of the splitter passes a dozen of them, and
    // the uncontended paths are a few instructions; waiting lives out of line.
    void Lock()
    {
        const std::thread::id me = std::this_thread::get_id();
        if (m_Owner.load(std::memory_order_relaxed) == me) {
            m_dwLockCount.store(m_dwLockCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return;
        }
        int nState = 0;
        if (!m_State.compare_exchange_strong(nState, 1, std::memory_order_acquire, std::memory_order_relaxed))
            WaitToLock(nState);
        m_Owner.store(me, std::memory_order_relaxed);
        m_dwLockCount.store(1, std::memory_order_relaxed);
    }
    // Ignored when the calling thread does not hold the lock.
    void Unlock()
    {
        if (m_Owner.load(std::memory_order_relaxed) != std::this_thread::get_id())
            return;
        const DWORD dwDepth = m_dwLockCount.load(std::memory_order_relaxed) - 1;
        m_dwLockCount.store(dwDepth, std::memory_order_relaxed);
        if (dwDepth != 0)
            return;
        m_Owner.store(std::thread::id(), std::memory_order_relaxed);
        if (m_State.fetch_sub(1, std::memory_order_release) != 1)
            WakeWaiter();
    }

    // The calling thread holds the lock. Sound without ordering: only the owner
    // writes its own id into m_Owner, and clears it before it lets go.
    BOOL IsLockedByMe() const
    {
        return m_Owner.load(std::memory_order_relaxed) == std::this_thread::get_id() ? TRUE : FALSE;
    }
    // How deep the owner holds it; 0 when nobody does.
    DWORD LockCount() const { return m_dwLockCount.load(std::memory_order_relaxed); }

private:
    // Lock found the word at nState (not 0): sleeps until the lock is taken.
    void WaitToLock(int nState);
    // Unlock found sleepers possible: frees the word and wakes one of them.
    void WakeWaiter();

    // The lock word: 0 free, 1 held, 2 held with threads (possibly) asleep on it.
    // Taking a free lock is one compare-and-swap and giving it back one atomic
    // subtraction; a thread that finds it held sleeps in the kernel on the word.
    std::atomic<int> m_State{0};
    // Re-entry is counted here: only the owner changes m_Owner to or from its own
    // id and the depth, so the owner test needs no ordering and a nested
    // Lock/Unlock costs no atomic read-modify-write.
    std::atomic<std::thread::id> m_Owner{};
    std::atomic<DWORD> m_dwLockCount{0};
};

BOOL WINAPI CritCheckIn(const CCritSec* pcCrit);
BOOL WINAPI CritCheckOut(const CCritSec* pcCrit);

// Holds a critical section for a scope.
class CAutoLock {
public:
    explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;
    ~CAutoLock() { m_pLock->Unlock(); }

private:
    CCritSec* m_pLock;
};

// ---------------------------------------------------------------------------
// Waitable handles: events, semaphores and threads
//
// A handle names a process-wide object until CloseHandle; an object that a
// thread is waiting on stays alive for that wait even if its handle closes.
// A wrong or closed handle fails (FALSE, WAIT_FAILED), it never crashes.

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 259
#define CREATE_SUSPENDED 0x00000004

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

// Events: manual reset stays set until ResetEvent; auto reset releases one
// waiter and clears. Names are not supported (each call makes a new object).
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName);
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCWSTR lpName);
inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES a, BOOL m, BOOL i, LPCSTR n) { return CreateEventA(a, m, i, n); }
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);

// Semaphores: a count between 0 and lMaximumCount; each satisfied wait takes one.
HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpAttributes, LONG lInitialCount, LONG lMaximumCount,
                               LPCSTR lpName);
HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpAttributes, LONG lInitialCount, LONG lMaximumCount,
                               LPCWSTR lpName);
inline HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES a, LONG i, LONG m, LPCSTR n) { return CreateSemaphoreA(a, i, m, n); }
// FALSE (and no change) when the count would pass the maximum.
BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);

// Threads: the handle is signalled once the routine has returned. Suspended
// creation is not supported. A handle may be closed while the thread runs.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                           LPDWORD lpThreadId);
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD WINAPI GetCurrentThreadId();
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN (0x7fffffff)
// Priorities are recorded, not applied.
BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
int WINAPI GetThreadPriority(HANDLE hThread);

BOOL WINAPI CloseHandle(HANDLE hObject);

// WAIT_OBJECT_0 (+ index for the first signalled one when not bWaitAll),
// WAIT_TIMEOUT, or WAIT_FAILED for a bad handle or count.
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

void WINAPI Sleep(DWORD dwMilliseconds);

// An event object owned for its life.
class CAMEvent {
public:
    explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = nullptr);
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;
    ~CAMEvent();

    operator HANDLE() const { return m_hEvent; }
    void Set() { SetEvent(m_hEvent); }
    void Reset() { ResetEvent(m_hEvent); }
    // TRUE when the event was (or became) set within dwTimeout milliseconds;
    // an auto-reset event is cleared by the successful wait.
    BOOL Wait(DWORD dwTimeout = INFINITE) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
    // Wait(0).
    BOOL Check() { return Wait(0); }

protected:
    HANDLE m_hEvent;
};

// ---------------------------------------------------------------------------
// Text conversion (the narrow text of this platform is UTF-8)

#define CP_ACP 0
#define CP_UTF8 65001
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);
std::string WideToUtf8(const wchar_t* text);
std::wstring Utf8ToWide(const char* text);

inline int lstrlenW(LPCWSTR s) { return s ? int(std::wcslen(s)) : 0; }
inline int lstrlenA(LPCSTR s) { return s ? int(std::strlen(s)) : 0; }
// Copies at most iMaxLength - 1 characters and always terminates (for iMaxLength > 0).
LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);
inline LPWSTR lstrcpyW(LPWSTR d, LPCWSTR s) { return std::wcscpy(d, s); }
inline int lstrcmpW(LPCWSTR a, LPCWSTR b) { return std::wcscmp(a, b); }

// Bounded string operations: the destination always ends terminated; a
// result that did not fit is cut and reported as STRSAFE_E_INSUFFICIENT_BUFFER.
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007AL)
#define STRSAFE_E_INVALID_PARAMETER ((HRESULT)0x80070057L)
HRESULT StringCchCopyA(LPSTR pszDest, size_t cchDest, LPCSTR pszSrc);
HRESULT StringCchCopyW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc);
HRESULT StringCchCatA(LPSTR pszDest, size_t cchDest, LPCSTR pszSrc);
HRESULT StringCchCatW(LPWSTR pszDest, size_t cchDest, LPCWSTR pszSrc);
HRESULT StringCchPrintfA(LPSTR pszDest, size_t cchDest, LPCSTR pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
HRESULT StringCchVPrintfA(LPSTR pszDest, size_t cchDest, LPCSTR pszFormat, va_list args);
HRESULT StringCchLengthA(LPCSTR psz, size_t cchMax, size_t* pcchLength);
inline HRESULT StringCchCopy(LPSTR d, size_t n, LPCSTR s) { return StringCchCopyA(d, n, s); }
inline HRESULT StringCchCat(LPSTR d, size_t n, LPCSTR s) { return StringCchCatA(d, n, s); }
#define StringCchPrintf StringCchPrintfA

// ---------------------------------------------------------------------------
// Module entry

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
inline BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }

// ---------------------------------------------------------------------------
// Windows
//
// A window is an object with a class, a text, a style, a position, a parent,
// child controls by id and a window procedure. SendMessage calls the
// procedure synchronously on the calling thread and answers 0 for a null or
// destroyed window; no platform lock is held during the call. Window text is
// narrow (UTF-8); WM_SETTEXT and WM_GETTEXT carry char pointers. The W
// functions convert.
//
// This is an ANSI build: each unsuffixed name (CreateEvent, SetWindowText,
// MessageBox, LoadString...) is the A function, so that a null string
// argument is never ambiguous; call the W function for wide text.

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef BOOL(CALLBACK* WNDENUMPROC)(HWND, LPARAM);
typedef WORD ATOM;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_SHOWWINDOW 0x0018
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_NOTIFY 0x004E
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_CONTROLPARENT 0x00010000L

// Dialog, edit and static styles.
#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_3DLOOK 0x04L
#define DS_FIXEDSYS 0x08L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_UPPERCASE 0x0008L
#define ES_LOWERCASE 0x0010L
#define ES_PASSWORD 0x0020L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_NOHIDESEL 0x0100L
#define ES_READONLY 0x0800L
#define ES_WANTRETURN 0x1000L
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L

// Window data indices.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16

// ShowWindow, SetWindowPos and GetWindow values.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOW 5
#define SW_SHOWNA 8
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5

// Resource ids passed where a name is expected.
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA, CREATESTRUCT, *LPCREATESTRUCT;

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HANDLE hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA, WNDCLASS, *LPWNDCLASS;

typedef struct tagWNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HANDLE hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
} WNDCLASSW;

// Classes. "EDIT", "STATIC", "BUTTON" and the dialog class "#32770" are
// built in; their procedures keep the text. Class names compare without case.
ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass);
ATOM WINAPI RegisterClassW(const WNDCLASSW* lpWndClass);
inline ATOM RegisterClass(const WNDCLASSA* c) { return RegisterClassA(c); }
BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);

// Sends WM_NCCREATE and WM_CREATE (lParam: the CREATESTRUCT); null when the
// class is unknown, the parent is not a window, or the procedure refuses.
// For a child window hMenu carries the control id.
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X,
                            int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam);
HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X,
                            int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam);
inline HWND CreateWindowEx(DWORD e, LPCSTR c, LPCSTR n, DWORD s, int x, int y, int w, int h, HWND p, HMENU m,
                           HINSTANCE i, LPVOID l)
{
    return CreateWindowExA(e, c, n, s, x, y, w, h, p, m, i, l);
}
// Sends WM_DESTROY to the window, then destroys its children, then
// WM_NCDESTROY; afterwards the handle is no window. FALSE for a non-window.
BOOL WINAPI DestroyWindow(HWND hWnd);
BOOL WINAPI IsWindow(HWND hWnd);

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
inline LRESULT SendMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return SendMessageA(h, m, w, l); }
// The default handling: keeps the text (WM_SETTEXT, WM_GETTEXT,
// WM_GETTEXTLENGTH), accepts WM_NCCREATE, destroys on WM_CLOSE; 0 otherwise.
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
inline LRESULT DefWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }
LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString);
BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString);
inline BOOL SetWindowText(HWND h, LPCSTR s) { return SetWindowTextA(h, s); }
// Copies at most nMaxCount - 1 characters and terminates; answers the count copied.
int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
inline int GetWindowText(HWND h, LPSTR s, int n) { return GetWindowTextA(h, s, n); }
int WINAPI GetWindowTextLengthA(HWND hWnd);
inline int GetWindowTextLength(HWND h) { return GetWindowTextLengthA(h); }
// The whole text, for hosts and tests.
std::string GetWindowTextString(HWND hWnd);

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);
int WINAPI GetDlgCtrlID(HWND hWnd);
BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
inline BOOL SetDlgItemText(HWND h, int id, LPCSTR s) { return SetDlgItemTextA(h, id, s); }
UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
inline UINT GetDlgItemText(HWND h, int id, LPSTR s, int n) { return GetDlgItemTextA(h, id, s, n); }
LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
inline LRESULT SendDlgItemMessage(HWND h, int id, UINT m, WPARAM w, LPARAM l) { return SendDlgItemMessageA(h, id, m, w, l); }

HWND WINAPI GetParent(HWND hWnd);
HWND WINAPI SetParent(HWND hWndChild, HWND hWndNewParent);
// GW_CHILD gives the first child, GW_HWNDNEXT/PREV the siblings in creation order.
HWND WINAPI GetWindow(HWND hWnd, UINT uCmd);
// Every descendant, depth first in creation order, until the callback answers FALSE.
BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);
int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);
inline int GetClassName(HWND h, LPSTR s, int n) { return GetClassNameA(h, s, n); }

LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex);
LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
inline LONG_PTR GetWindowLongPtr(HWND h, int i) { return GetWindowLongPtrA(h, i); }
inline LONG_PTR SetWindowLongPtr(HWND h, int i, LONG_PTR v) { return SetWindowLongPtrA(h, i, v); }
inline LONG GetWindowLong(HWND h, int i) { return LONG(GetWindowLongPtrA(h, i)); }
inline LONG SetWindowLong(HWND h, int i, LONG v) { return LONG(SetWindowLongPtrA(h, i, v)); }

// Answers the previous visibility.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
BOOL WINAPI IsWindowVisible(HWND hWnd);
BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable);
BOOL WINAPI IsWindowEnabled(HWND hWnd);
BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
// Position relative to the parent, and size, in pixels.
BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect);
inline BOOL InvalidateRect(HWND hWnd, const RECT*, BOOL) { return IsWindow(hWnd); }
inline BOOL UpdateWindow(HWND hWnd) { return IsWindow(hWnd); }
HWND WINAPI SetFocus(HWND hWnd);
HWND WINAPI GetFocus();

// ---------------------------------------------------------------------------
// Dialogs and string resources, registered as data per module instance
//
// A dialog template gives the dialog's id, caption, style, size in dialog
// units and font, and its controls with id, class, text, position, size,
// style and extended style. Registration copies everything, so the data may
// go away afterwards (a module that unloads). Lookups try the instance
// given, then registrations made with a null instance.

struct DialogItemTemplate {
    WORD id;
    LPCSTR className;
    LPCSTR text;
    short x;
    short y;
    short cx;
    short cy;
    DWORD style;
    DWORD exStyle;
};

struct DialogTemplate {
    WORD id;
    LPCSTR caption;
    DWORD style;
    DWORD exStyle;
    short x;
    short y;
    short cx;
    short cy;
    LPCSTR fontName;
    WORD pointSize;
    BOOL extended; // an extended (DIALOGEX) template
    const DialogItemTemplate* items;
    UINT cItems;
};

BOOL RegisterDialogResource(HINSTANCE hInstance, const DialogTemplate* pTemplate);
BOOL RegisterStringResource(HINSTANCE hInstance, UINT uID, LPCSTR lpText);
// Forgets every dialog and string registered with hInstance.
void UnregisterResources(HINSTANCE hInstance);

// The dialog's window, of class "#32770", with its controls as children
// (positions mapped from dialog units); then WM_INITDIALOG goes to the
// dialog procedure with wParam = the first control and lParam = dwInitParam.
// Messages sent to the dialog go to the procedure; when it answers FALSE the
// default handling applies, when it answers TRUE SendMessage gives the
// DWLP_MSGRESULT value (for WM_INITDIALOG the answer itself).
HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam);
HWND WINAPI CreateDialogIndirectParamA(HINSTANCE hInstance, const DialogTemplate* lpTemplate,
                                       HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam);
inline HWND CreateDialogParam(HINSTANCE i, LPCSTR t, HWND p, DLGPROC f, LPARAM l) { return CreateDialogParamA(i, t, p, f, l); }
inline HWND CreateDialog(HINSTANCE i, LPCSTR t, HWND p, DLGPROC f) { return CreateDialogParamA(i, t, p, f, 0); }
LRESULT WINAPI DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
// Dialog units to pixels with a fixed character cell of 6 x 13 pixels
// (an 8-point dialog font at 96 dots per inch).
BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect);
LONG WINAPI GetDialogBaseUnits();

// Copies at most cchBufferMax - 1 characters and terminates; answers the
// count copied, 0 when the string does not exist.
int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
inline int LoadString(HINSTANCE i, UINT id, LPSTR b, int n) { return LoadStringA(i, id, b, n); }

// Common controls need no set-up here.
inline void InitCommonControls() {}

// ---------------------------------------------------------------------------
// Message box and debugger output, routed to handlers the host can set

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// Answers what the handler answers; the default handler writes
// "<caption>: <text>" as one line to standard error and answers IDOK.
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
inline int MessageBox(HWND h, LPCSTR t, LPCSTR c, UINT u) { return MessageBoxA(h, t, c, u); }


// Handlers are called on the thread that shows the box or writes the line.
// Setting an empty handler restores the default; each setter answers the
// handler it replaces (empty for the default).
using MessageBoxHandler = std::function<int(HWND hwnd, const char* text, const char* caption, UINT type)>;
using DebugOutputHandler = std::function<void(const char* text)>;
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
DebugOutputHandler SetDebugOutputHandler(DebugOutputHandler handler);
