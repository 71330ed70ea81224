// Resource ids of the track information page, and its dialog and string
// resources as data for the window system.
#pragma once

#include "platform/win32/Win32.h"

#define IDD_MPEG4SPLIT_PAGE 101  // the page's dialog
#define IDS_MPEG4SPLIT_TITLE 1   // the page's title
#define IDC_MPEG4SPLIT_STATUS 1000 // the connection state word
#define IDC_MPEG4SPLIT_TRACKS 1001 // the track list

// Dialog 101: 280 x 150 dialog units, the track list above the state word.
extern const DialogTemplate g_Mpeg4SplitPageDialog;
// String 1, the page title.
extern const char g_szMpeg4SplitPageTitle[];

// Makes the dialog and the title known under the module handle hInstance
// (again: the second registration replaces the first).
void RegisterMpeg4SplitResources(HINSTANCE hInstance);
