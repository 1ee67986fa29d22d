// The pickers of the user's desktop (zenity or kdialog, see DialogTool) and
// its clipboard (see Clipboard). Each dialog runs as a child process that
// the calling thread waits for; the picker brings its window to the front
// itself. No picker, no display or a dialog that fails counts as cancelled.
// Keeps no state; one call at a time per thread.
#pragma once

#include "platform/Picker.h"

namespace platform {

class DesktopPicker : public Picker {
 protected:
  bool showOpenFile(const OpenFileOptions& options, std::vector<std::wstring>* paths) override;
  bool showFolder(const FolderOptions& options, std::wstring* path) override;
  bool readClipboardFiles(std::vector<std::wstring>* paths) override;
};

}  // namespace platform
