/*
 * Wraps the virtual calls of a picker implementation in common rules: outputs are cleared first,
 * an empty answer counts as a cancel, and an open-file selection must fit the dialog buffer. It
 * also holds the process-wide current picker, chosen at first use and guarded by one mutex.
 * Callers get a shared_ptr, so a picker in use survives being replaced.
 */
#include "platform/Picker.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/DesktopPicker.h"
#include "platform/Encoding.h"
#include "platform/ScriptedPicker.h"

namespace platform {
namespace {

// A character above 0xFFFF needs a surrogate pair in UTF-16, so it counts twice.
size_t utf16Units(const std::wstring& text) {
  size_t units = text.size();
  for (wchar_t c : text) {
    if (static_cast<uint32_t>(c) > 0xFFFF) ++units;
  }
  return units;
}

std::wstring folderOf(const std::wstring& path) {
  size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::mutex& currentLock() {
  static std::mutex lock;
  return lock;
}

// Callers hold currentLock() while they use the reference, since install() moves the content out
// of the slot.
std::shared_ptr<Picker>& currentSlot() {
  static std::shared_ptr<Picker> slot = [] () -> std::shared_ptr<Picker> {
    const char* script = std::getenv("TVRL_PICKER_SCRIPT");
    if (script && *script) return std::make_shared<ScriptedPicker>(fromUtf8(script));
    return std::make_shared<DesktopPicker>();
  }();
  return slot;
}

}  // namespace

bool Picker::openFiles(const OpenFileOptions& options, std::vector<std::wstring>* paths) {
  paths->clear();
  std::vector<std::wstring> chosen;
  if (!showOpenFile(options, &chosen) || chosen.empty()) return false;
  // Trimmed before measuring, so surplus paths cannot make a single selection overflow the buffer.
  if (!options.multiSelect) chosen.resize(1);
  if (selectionUnits(chosen, options.multiSelect) > kSelectionBufferUnits) return false;
  *paths = std::move(chosen);
  return true;
}

bool Picker::browseFolder(const FolderOptions& options, std::wstring* path) {
  path->clear();
  return showFolder(options, path) && !path->empty();
}

bool Picker::clipboardFiles(std::vector<std::wstring>* paths) {
  paths->clear();
  return readClipboardFiles(paths) && !paths->empty();
}

size_t Picker::selectionUnits(const std::vector<std::wstring>& paths, bool multiSelect) {
  if (paths.empty()) return 0;
  if (!multiSelect) return utf16Units(paths.front()) + 1;
  if (paths.size() == 1) return utf16Units(paths.front()) + 2;
  // For "/d/a" and "/d/bc" the folder takes 2 + 1, the names 1 + 1 and 2 + 1, and the closing NUL
  // 1, so 9 units.
  const std::wstring folder = folderOf(paths.front());
  size_t units = utf16Units(folder) + 1;
  for (const std::wstring& path : paths) {
    bool inFolder = path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
                    path[folder.size()] == L'/';
    units += utf16Units(inFolder ? path.substr(folder.size() + 1) : path) + 1;
  }
  return units + 1;
}

std::shared_ptr<Picker> Picker::current() {
  std::lock_guard<std::mutex> lock(currentLock());
  return currentSlot();
}

std::shared_ptr<Picker> Picker::install(std::shared_ptr<Picker> picker) {
  std::lock_guard<std::mutex> lock(currentLock());
  // The first use of currentSlot() creates the default picker, so even an early install() has one
  // to return.
  std::shared_ptr<Picker> previous = std::move(currentSlot());
  currentSlot() = std::move(picker);
  return previous;
}

}  // namespace platform
