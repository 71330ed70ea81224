// Windows, SendMessage, dialogs and string resources, and the message box and
// debug output handlers of the Win32 stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Win32.h"

namespace {

struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM w;
    LPARAM l;
    std::thread::id thread;
};
std::vector<Seen> g_seen;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    g_seen.push_back({hwnd, msg, w, l, std::this_thread::get_id()});
    if (msg == WM_USER + 1)
        return LRESULT(w + 1000);
    return DefWindowProc(hwnd, msg, w, l);
}

class Windows : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WNDCLASSA wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = "RecordingWindow";
        RegisterClassA(&wc);
    }
    void SetUp() override { g_seen.clear(); }
};

TEST_F(Windows, SendMessageCallsTheProcedureOnTheCallersThread)
{
    HWND h = CreateWindowEx(0, "recordingwindow", "hello", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                            nullptr);
    ASSERT_NE(h, nullptr) << "class names compare without case";
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].msg, UINT(WM_NCCREATE));
    EXPECT_EQ(g_seen[1].msg, UINT(WM_CREATE));
    g_seen.clear();

    EXPECT_EQ(SendMessage(h, WM_USER + 1, 5, 0), 1005);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].hwnd, h);
    EXPECT_EQ(g_seen[0].thread, std::this_thread::get_id());

    // From another thread, the procedure runs on that thread, before SendMessage returns.
    std::thread::id other;
    LRESULT r = 0;
    std::thread t([&] {
        other = std::this_thread::get_id();
        r = SendMessage(h, WM_USER + 1, 1, 0);
    });
    t.join();
    EXPECT_EQ(r, 1001);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].thread, other);

    EXPECT_EQ(GetWindowTextString(h), "hello");
    EXPECT_TRUE(SetWindowTextW(h, L"wide \u00e9"));
    EXPECT_EQ(GetWindowTextString(h), "wide \xc3\xa9");
    WCHAR w[16];
    EXPECT_EQ(GetWindowTextW(h, w, 16), 6);
    EXPECT_STREQ(w, L"wide \u00e9");

    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_FALSE(IsWindow(h));
    g_seen.clear();
    EXPECT_EQ(SendMessage(h, WM_USER + 1, 5, 0), 0) << "a destroyed window";
    EXPECT_EQ(SendMessage(nullptr, WM_USER + 1, 5, 0), 0);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_FALSE(SetWindowText(h, "x"));
    EXPECT_FALSE(DestroyWindow(h));
}

TEST_F(Windows, DestroyReachesParentThenChildren)
{
    HWND parent = CreateWindowEx(0, "RecordingWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                 nullptr);
    HWND a = CreateWindowEx(0, "RecordingWindow", "a", WS_CHILD, 0, 0, 1, 1, parent, (HMENU)(intptr_t)1, nullptr, nullptr);
    HWND b = CreateWindowEx(0, "RecordingWindow", "b", WS_CHILD, 0, 0, 1, 1, a, (HMENU)(intptr_t)2, nullptr, nullptr);
    ASSERT_TRUE(parent && a && b);
    EXPECT_EQ(GetParent(b), a);
    EXPECT_EQ(GetDlgItem(parent, 1), a);
    EXPECT_EQ(GetDlgItem(parent, 2), nullptr) << "only direct children by id";
    EXPECT_EQ(GetDlgCtrlID(b), 2);
    g_seen.clear();
    DestroyWindow(parent);
    std::vector<HWND> destroyed;
    for (const Seen& s : g_seen)
        if (s.msg == WM_DESTROY)
            destroyed.push_back(s.hwnd);
    EXPECT_EQ(destroyed, (std::vector<HWND>{parent, a, b}));
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(IsWindow(b));
    EXPECT_EQ(CreateWindowEx(0, "NoSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(CreateWindowEx(0, "EDIT", "", WS_CHILD, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr), nullptr)
        << "a destroyed parent";
}

// A dialog like a property page's: an edit control and a static one.
const DialogItemTemplate kItems[] = {
    {1001, "EDIT", "", 5, 5, 270, 105, 0x50A108C4, 0},
    {1000, "STATIC", "", 5, 115, 270, 30, 0x50020000, WS_EX_CLIENTEDGE},
};
const DialogTemplate kDialog = {101, "", 0x40000040, 0, 0, 0, 280, 150, "MS Sans Serif", 8, TRUE, kItems, 2};
int g_instanceTag;
HINSTANCE const kInstance = &g_instanceTag;

std::vector<UINT> g_dialogMessages;

INT_PTR CALLBACK TestDialogProc(HWND hwnd, UINT msg, WPARAM, LPARAM l)
{
    g_dialogMessages.push_back(msg);
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowLongPtr(hwnd, DWLP_USER, l);
        return TRUE;
    case WM_USER + 100:
        SetDlgItemText(hwnd, 1000, reinterpret_cast<const char*>(l));
        SetWindowLongPtr(hwnd, DWLP_MSGRESULT, 77);
        return TRUE;
    default:
        return FALSE;
    }
}

TEST_F(Windows, DialogFromRegisteredTemplate)
{
    ASSERT_TRUE(RegisterDialogResource(kInstance, &kDialog));
    HWND frame = CreateWindowEx(0, "RecordingWindow", "frame", WS_POPUP, 0, 0, 500, 400, nullptr, nullptr, nullptr,
                                nullptr);
    g_dialogMessages.clear();
    HWND dlg = CreateDialogParam(kInstance, MAKEINTRESOURCE(101), frame, TestDialogProc, 1234);
    ASSERT_NE(dlg, nullptr);
    ASSERT_FALSE(g_dialogMessages.empty());
    EXPECT_EQ(g_dialogMessages[0], UINT(WM_INITDIALOG));
    EXPECT_EQ(GetWindowLongPtr(dlg, DWLP_USER), 1234);
    EXPECT_EQ(GetParent(dlg), frame);

    HWND edit = GetDlgItem(dlg, 1001), stat = GetDlgItem(dlg, 1000);
    ASSERT_TRUE(edit && stat);
    char cls[16];
    GetClassName(edit, cls, sizeof cls);
    EXPECT_STREQ(cls, "EDIT");
    EXPECT_EQ(DWORD(GetWindowLong(edit, GWL_STYLE)), 0x50A108C4u);
    EXPECT_EQ(DWORD(GetWindowLong(stat, GWL_EXSTYLE)), DWORD(WS_EX_CLIENTEDGE));
    RECT r;
    ASSERT_TRUE(GetWindowRect(dlg, &r));
    RECT expect = {0, 0, 280, 150};
    MapDialogRect(dlg, &expect);
    EXPECT_EQ(r.right - r.left, expect.right);
    EXPECT_EQ(r.bottom - r.top, expect.bottom);

    // The procedure handles a message: SendMessage answers its DWLP_MSGRESULT.
    EXPECT_EQ(SendMessage(dlg, WM_USER + 100, 0, reinterpret_cast<LPARAM>("connected")), 77);
    EXPECT_EQ(GetWindowTextString(stat), "connected");
    // Unhandled: the default handling keeps the text.
    EXPECT_TRUE(SetWindowText(dlg, "caption"));
    EXPECT_EQ(GetWindowTextString(dlg), "caption");

    // Text longer than the reader's buffer is cut, never overrun.
    std::string longText(5000, 'x');
    SetDlgItemText(dlg, 1001, longText.c_str());
    char small[10];
    EXPECT_EQ(GetDlgItemText(dlg, 1001, small, sizeof small), 9u);
    EXPECT_EQ(std::string(small), std::string(9, 'x'));
    EXPECT_EQ(GetWindowTextLength(edit), 5000);

    std::vector<HWND> children;
    EnumChildWindows(
        dlg,
        [](HWND h, LPARAM p) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    EXPECT_EQ(children, (std::vector<HWND>{edit, stat}));

    DestroyWindow(frame);
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_EQ(CreateDialogParam(kInstance, MAKEINTRESOURCE(999), nullptr, TestDialogProc, 0), nullptr);
    UnregisterResources(kInstance);
    EXPECT_EQ(CreateDialogParam(kInstance, MAKEINTRESOURCE(101), nullptr, TestDialogProc, 0), nullptr);
}

TEST(Resources, LoadString)
{
    int tag;
    HINSTANCE inst = &tag;
    ASSERT_TRUE(RegisterStringResource(inst, 1, "Page Title"));
    ASSERT_TRUE(RegisterStringResource(nullptr, 2, "shared"));
    char buf[64];
    EXPECT_EQ(LoadString(inst, 1, buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "Page Title");
    EXPECT_EQ(LoadString(inst, 1, buf, 5), 4);
    EXPECT_STREQ(buf, "Page");
    WCHAR w[64];
    EXPECT_EQ(LoadStringW(inst, 1, w, 64), 10);
    EXPECT_STREQ(w, L"Page Title");
    EXPECT_EQ(LoadString(inst, 2, buf, sizeof buf), 6) << "falls back to instance-less strings";
    EXPECT_EQ(LoadString(inst, 3, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(LoadString(inst, 1, buf, 0), 0);
    UnregisterResources(inst);
    UnregisterResources(nullptr);
    EXPECT_EQ(LoadString(inst, 1, buf, sizeof buf), 0);
}

TEST(Notices, MessageBoxGoesToTheHandler)
{
    struct Box {
        HWND hwnd;
        std::string text, caption;
        UINT type;
    };
    std::vector<Box> boxes;
    auto previous = SetMessageBoxHandler([&](HWND h, const char* text, const char* caption, UINT type) {
        boxes.push_back({h, text, caption, type});
        return IDCANCEL;
    });
    EXPECT_EQ(MessageBox(nullptr, TEXT("1"), TEXT("Error"), MB_OK), IDCANCEL);
    EXPECT_EQ(MessageBoxW(nullptr, L"wide", nullptr, MB_ICONERROR), IDCANCEL);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "1");
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].type, UINT(MB_OK));
    EXPECT_EQ(boxes[1].text, "wide");
    EXPECT_EQ(boxes[1].caption, "");
    SetMessageBoxHandler(previous);

    // The default handler: one line on standard error.
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(nullptr, "1", "Error", MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: 1\n");
}

TEST(Notices, DebugOutputGoesToTheHandlerOrIsGatedByTheEnvironment)
{
    std::string lines;
    auto previous = SetDebugOutputHandler([&](const char* s) { lines += s; });
    OutputDebugStringA("GetBuffer error\n");
    OutputDebugStringW(L"no key frame info\n");
    OutputDebugStringA(nullptr);
    EXPECT_EQ(lines, "GetBuffer error\nno key frame info\n");
    SetDebugOutputHandler(previous);

    const char* old = std::getenv("MP4SPLIT_DEBUG");
    std::string saved = old ? old : "";
    unsetenv("MP4SPLIT_DEBUG");
    testing::internal::CaptureStderr();
    OutputDebugStringA("hidden\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    setenv("MP4SPLIT_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    OutputDebugStringA("shown\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown\n");
    if (old)
        setenv("MP4SPLIT_DEBUG", saved.c_str(), 1);
    else
        unsetenv("MP4SPLIT_DEBUG");
}

} // namespace
