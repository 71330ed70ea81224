// The page's dialog template and string table.
#include "page/Mpeg4SplitResources.h"

namespace {

constexpr DWORD kTrackListStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE |
                                  ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY;
constexpr DWORD kStatusStyle = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
constexpr DWORD kDialogStyle = WS_CHILD | DS_SETFONT;
static_assert(kTrackListStyle == 0x50A108C4, "track list style");
static_assert(kStatusStyle == 0x50020000, "state word style");
static_assert(kDialogStyle == 0x40000040, "dialog style");

const DialogItemTemplate kItems[] = {
    {IDC_MPEG4SPLIT_TRACKS, "EDIT", "", 5, 5, 270, 105, kTrackListStyle, 0},
    {IDC_MPEG4SPLIT_STATUS, "STATIC", "", 5, 115, 270, 30, kStatusStyle, WS_EX_CLIENTEDGE},
};

} // namespace

const DialogTemplate g_Mpeg4SplitPageDialog = {
    IDD_MPEG4SPLIT_PAGE, nullptr, kDialogStyle, 0, 0, 0, 280, 150, "MS Sans Serif", 8, TRUE, kItems,
    UINT(sizeof kItems / sizeof kItems[0])};

const char g_szMpeg4SplitPageTitle[] = "Tavio MPEG-4 Splitter Properties Page";

void RegisterMpeg4SplitResources(HINSTANCE hInstance)
{
    RegisterDialogResource(hInstance, &g_Mpeg4SplitPageDialog);
    RegisterStringResource(hInstance, IDS_MPEG4SPLIT_TITLE, g_szMpeg4SplitPageTitle);
}
