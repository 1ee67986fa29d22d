/*
 * Both ways encode the path for Wine, ask it for the other form and decode the answer into a wide
 * text.
 */
#include "activex/WinePath.h"

#include <windows.h>

#include "activex/Utf16Text.h"
#include "platform/Encoding.h"

std::wstring toNativePath(const std::wstring& windowsPath) {
  if (windowsPath.empty()) return windowsPath;
  const std::u16string wide = toUtf16(windowsPath);
  char* native = wine_get_unix_file_name(wide.c_str());
  if (!native) return windowsPath;
  std::wstring result = platform::fromUtf8(native);
  // Wine allocates the answer on the process heap and leaves it to the caller, so it must go back
  // to that heap.
  HeapFree(GetProcessHeap(), 0, native);
  return result;
}

std::wstring toWindowsPath(const std::wstring& nativePath) {
  // Only absolute native paths have a drive to map to.
  if (nativePath.empty() || nativePath[0] != L'/') return nativePath;
  WCHAR* dos = wine_get_dos_file_name(platform::toUtf8(nativePath).c_str());
  if (!dos) return nativePath;
  std::wstring result = fromUtf16(dos, lstrlenW(dos));
  HeapFree(GetProcessHeap(), 0, dos);
  return result;
}
