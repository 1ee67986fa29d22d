// The pickers of this host: the Win32 common dialogs and the Win32
// clipboard's file list (CF_HDROP), with the page's Windows paths turned
// into native ones for the engine. The open-file dialog has no hook and
// no sizing (OFN_EXPLORER, OFN_FILEMUSTEXIST, OFN_PATHMUSTEXIST, and
// OFN_ALLOWMULTISELECT when several files may be chosen); the folder
// browser is placed at the top of the work area, as tall as it, topmost,
// with its children laid out again. Called on the page's thread.
#pragma once

#include <string>
#include <vector>

#include "platform/Picker.h"

class Win32Picker : public platform::Picker {
 public:
  // Makes this the process's picker, once.
  static void install();

 protected:
  bool showOpenFile(const platform::OpenFileOptions& options, std::vector<std::wstring>* paths) override;
  bool showFolder(const platform::FolderOptions& options, std::wstring* path) override;
  bool readClipboardFiles(std::vector<std::wstring>* paths) override;
};
