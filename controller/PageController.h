// The page protocol of one page, whichever host serves it: the command table
// and its sixteen handlers, and the state of the file pickers. A host hands
// it the settings record and the registry the page uses, a callable for the
// handlers' replies and its HostPolicy; the WebSocket connection's
// controller (UploaderNat) and the in-process hosts are thin adapters
// around it.
//
// The settings record and the registry are borrowed and must outlive the
// controller. Thread-safety: dispatch() and every handler run on the host's
// command thread, which alone touches the picker state and initDone; the
// replies go out on that thread. Jobs that handlers start send their events
// through their host, not through this object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "controller/HostPolicy.h"
#include "controller/JsonCallback.h"

class FileData;
class FolderData;
class UploadRegistry;
class UploadSettings;

class PageController {
 public:
  PageController(UploadSettings& settings, UploadRegistry& registry, JsonCallback reply, HostPolicy policy);
  PageController(const PageController&) = delete;
  PageController& operator=(const PageController&) = delete;

  // Runs the handler that the command's "name" selects; an unknown name does
  // nothing. Marks the page initialised once a handler has returned. A
  // handler's exception (a member of the wrong JSON type, ...) propagates:
  // the host catches it and the command counts as not handled.
  void dispatch(Json::Value command);

  // A new record of the file at `path` as the pickers and add_file make it:
  // its size on disk, and the block size the host's records start with.
  std::shared_ptr<FileData> fileRecord(const std::wstring& path) const;

  // open_files / open_folders replies; nothing for an empty list.
  void sendOpenFiles(const std::vector<std::shared_ptr<FileData>>& files);
  void sendOpenFolders(const std::vector<std::shared_ptr<FolderData>>& folders);

  UploadSettings& settings() { return settings_; }
  UploadRegistry& registry() { return registry_; }
  const HostPolicy& policy() const { return policy_; }
  bool initDone() const { return initDone_; }
  const std::wstring& initDir() const { return initDir_; }
  bool allowMultiSelect() const { return allowMultiSelect_; }
  int32_t filesLimit() const { return filesLimit_; }
  const std::wstring& dialogFilter() const { return dialogFilter_; }

  // The open-file dialog's filter built from a FileFilter text: the text, a
  // NUL, "*.<piece>;" per comma-separated piece joined by ";", a NUL.
  static std::wstring makeDialogFilter(const std::wstring& fileFilter);

  // Command handlers, one per entry of the command table, by topic in
  // PageController.cpp (init), PickerCommands.cpp, FileCommands.cpp and
  // FolderCommands.cpp.
  void onInit(Json::Value& message);
  void onOpenFiles(Json::Value& message);
  void onOpenFolders(Json::Value& message);
  void onAddFile(Json::Value& message);
  void onAddFolder(Json::Value& message);
  void onCheckFile(Json::Value& message);
  void onCheckFolder(Json::Value& message);
  void onPostFile(Json::Value& message);
  void onPostFolder(Json::Value& message);
  void onUpdateFolder(Json::Value& message);
  void onDelFolder(Json::Value& message);
  void onScanFolder(Json::Value& message);
  void onStopFile(Json::Value& message);
  void onStopQueue(Json::Value& message);
  void onDelFile(Json::Value& message);
  void onPasteFiles(Json::Value& message);

 private:
  void fillCommandTable();
  void reply(Json::Value& message);
  // init for the commands that open something, where the host wants it.
  void initFirst(Json::Value& message);

  UploadSettings& settings_;
  UploadRegistry& registry_;
  JsonCallback reply_;
  const HostPolicy policy_;
  bool initDone_ = false;
  std::wstring initDir_;
  bool allowMultiSelect_ = true;
  int32_t filesLimit_ = 0;
  std::wstring dialogFilter_;
  std::map<std::string, JsonCallback> commandTable_;
  std::wstring lastFolder_;
};
