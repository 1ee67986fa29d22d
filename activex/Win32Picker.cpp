#include "activex/Win32Picker.h"

#include <windows.h>
#include <commdlg.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <memory>
#include <mutex>

#include "activex/ComRef.h"
#include "activex/Utf16Text.h"

namespace {

const DWORD kOpenFlags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;  // 0x81800
// BIF_NEWDIALOGSTYLE gives the resizable dialog and needs OLE initialized on the calling thread.
const UINT kFolderFlags = 0x53;  // BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_EDITBOX | BIF_NEWDIALOGSTYLE
const UINT kPathUnits = MAX_PATH;

// One child window of the folder browser and the edges it keeps its
// distance to while the dialog is resized.
struct BrowWinChild {
  enum Anchor { kTop = 1, kBottom = 2, kLeft = 4, kRight = 8 };
  HWND window;
  HWND dialog;
  std::u16string className;
  int index;
  RECT rect;  // in the dialog's client coordinates, before the resize
  LONG left, top, right, bottom;  // distances to the dialog's edges
  int anchor;
};

bool equalsIgnoringCase(const std::u16string& a, const char16_t* b) {
  return lstrcmpiW(a.c_str(), b) == 0;
}

// Compares exactly n units on both sides, so the text needs at least n of them. The invariant
// locale keeps the result independent of the user's language.
bool startsWithIgnoringCase(const std::u16string& text, const char16_t* prefix) {
  const size_t n = std::char_traits<char16_t>::length(prefix);
  return text.size() >= n && CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, text.c_str(), static_cast<int>(n),
                                            prefix, static_cast<int>(n)) == CSTR_EQUAL;
}

struct ChildList {
  HWND dialog;
  RECT client;
  std::vector<BrowWinChild> children;
  int statics = 0;
  int buttons = 0;
};

BOOL CALLBACK collectChild(HWND window, LPARAM data) {
  auto* list = reinterpret_cast<ChildList*>(data);
  // EnumChildWindows also visits deeper descendants. Those move with their own parent, so only
  // direct children are collected; TRUE continues the enumeration.
  if (GetParent(window) != list->dialog) return TRUE;
  char16_t name[64] = {};
  GetClassNameW(window, name, 64);
  BrowWinChild child = {window, list->dialog, name, static_cast<int>(list->children.size()), {}, 0, 0, 0, 0, 0};
  GetWindowRect(window, &child.rect);
  // A RECT is laid out as two POINTs, hence the count of 2: both corners go from screen to client
  // coordinates.
  MapWindowPoints(nullptr, list->dialog, reinterpret_cast<POINT*>(&child.rect), 2);
  child.left = child.rect.left;
  child.top = child.rect.top;
  child.right = list->client.right - child.rect.right;
  child.bottom = list->client.bottom - child.rect.bottom;
  // The first static text stays at the top; later texts, the first button
  // and the edit box follow the bottom; later buttons the bottom right; the
  // shell's folder tree stretches with the dialog.
  using A = BrowWinChild;
  child.anchor = A::kTop | A::kLeft;
  if (startsWithIgnoringCase(child.className, u"SH")) {
    child.anchor = A::kTop | A::kBottom | A::kLeft | A::kRight;
  } else if (equalsIgnoringCase(child.className, u"Static")) {
    // The counters advance in enumeration order, so which text or button counts as the first
    // depends on the order of the dialog's windows.
    if (list->statics++ > 0) child.anchor = A::kBottom | A::kLeft;
  } else if (equalsIgnoringCase(child.className, u"Button")) {
    child.anchor = list->buttons++ == 0 ? (A::kBottom | A::kLeft) : (A::kBottom | A::kRight);
  } else if (equalsIgnoringCase(child.className, u"Edit")) {
    child.anchor = A::kBottom | A::kLeft;
  }
  list->children.push_back(child);
  return TRUE;
}

// An axis anchored on both sides keeps both distances and changes its size; one anchored only at
// the far side keeps its size and moves. A button 23 high that ends 10 above the bottom of a
// client 300 high lands at 967 to 990 when the client grows to 1000.
void layOut(const BrowWinChild& child, const RECT& client) {
  using A = BrowWinChild;
  const LONG width = child.rect.right - child.rect.left;
  const LONG height = child.rect.bottom - child.rect.top;
  LONG left = child.rect.left, right = child.rect.right, top = child.rect.top, bottom = child.rect.bottom;
  if ((child.anchor & A::kLeft) && (child.anchor & A::kRight)) {
    left = child.left;
    right = client.right - child.right;
  } else if (child.anchor & A::kRight) {
    right = client.right - child.right;
    left = right - width;
  }
  if ((child.anchor & A::kTop) && (child.anchor & A::kBottom)) {
    top = child.top;
    bottom = client.bottom - child.bottom;
  } else if (child.anchor & A::kBottom) {
    bottom = client.bottom - child.bottom;
    top = bottom - height;
  }
  MoveWindow(child.window, left, top, right - left, bottom - top, TRUE);
}

// Selects the initial folder, then stretches the dialog over the work
// area's height at the top of the screen and lays its children out again.
int CALLBACK browseFolderCallback(HWND dialog, UINT message, LPARAM, LPARAM data) {
  if (message != BFFM_INITIALIZED) return 0;
  // TRUE tells the shell that data is a path string and not an item list.
  SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, data);
  ChildList list = {dialog, {}, {}};
  GetClientRect(dialog, &list.client);
  EnumChildWindows(dialog, collectChild, reinterpret_cast<LPARAM>(&list));
  RECT work = {}, frame = {};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  GetWindowRect(dialog, &frame);
  SetWindowPos(dialog, HWND_TOPMOST, frame.left, work.top, frame.right - frame.left, work.bottom - work.top,
               SWP_SHOWWINDOW);
  RECT client;
  // Read again, since the frame and caption take their share of the new window size.
  GetClientRect(dialog, &client);
  for (const BrowWinChild& child : list.children) layOut(child, client);
  return 0;
}

}  // namespace

void Win32Picker::install() {
  static std::once_flag once;
  std::call_once(once, [] { platform::Picker::install(std::make_shared<Win32Picker>()); });
}

bool Win32Picker::showOpenFile(const platform::OpenFileOptions& options, std::vector<std::wstring>* paths) {
  std::vector<char16_t> buffer(kSelectionBufferUnits, u'\0');
  const std::u16string filter = toUtf16(options.filter);
  const std::u16string initialDir = toUtf16(options.initialDir);
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.lpstrInitialDir = initialDir.empty() ? nullptr : initialDir.c_str();
  dialog.Flags = kOpenFlags | (options.multiSelect ? OFN_ALLOWMULTISELECT : 0);
  if (GetOpenFileNameW(&dialog) != TRUE) return false;

  const char16_t* text = buffer.data();
  const size_t first = std::char_traits<char16_t>::length(text);
  // Several names follow the folder, each closed by a NUL; one chosen file
  // is the full path alone.
  if (!options.multiSelect || dialog.nFileOffset <= first) {
    paths->push_back(fromUtf16(text, first));
    return true;
  }
  const std::wstring folder = fromUtf16(text, first);
  for (const char16_t* name = text + first + 1; *name; name += std::char_traits<char16_t>::length(name) + 1) {
    const std::wstring file = fromUtf16(name, std::char_traits<char16_t>::length(name));
    paths->push_back(folder + L"\\" + file);
  }
  return true;
}

bool Win32Picker::showFolder(const platform::FolderOptions& options, std::wstring* path) {
  char16_t initial[kPathUnits] = {};
  char16_t chosen[kPathUnits] = {};
  const std::u16string start = toUtf16(options.initialDir).substr(0, kPathUnits - 1);
  std::char_traits<char16_t>::copy(initial, start.c_str(), start.size());
  const std::u16string title = toUtf16(options.title);
  BROWSEINFOW browse = {};
  browse.pszDisplayName = initial;
  browse.lpszTitle = title.c_str();
  browse.ulFlags = kFolderFlags;
  browse.lpfn = browseFolderCallback;
  browse.lParam = reinterpret_cast<LPARAM>(initial);
  LPITEMIDLIST item = SHBrowseForFolderW(&browse);
  if (!item) return false;
  SHGetPathFromIDListW(item, chosen);
  ILFree(item);
  *path = fromUtf16(chosen, std::char_traits<char16_t>::length(chosen));
  return true;
}

bool Win32Picker::readClipboardFiles(std::vector<std::wstring>* paths) {
  if (!IsClipboardFormatAvailable(CF_HDROP)) return false;
  ComRef<IDataObject> data;
  if (FAILED(OleGetClipboard(data.out())) || !data) return false;
  FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium = {};
  if (FAILED(data->GetData(&format, &medium))) return false;
  if (auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      char16_t buffer[kPathUnits] = {};
      const UINT length = DragQueryFileW(drop, i, buffer, kPathUnits);
      // A drive or share root holds no folder to upload; only the Windows
      // path tells it (the drop area does the same).
      if (PathIsRootW(buffer)) continue;
      paths->push_back(fromUtf16(buffer, length));
    }
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return true;
}
