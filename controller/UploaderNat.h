// The controller of one page connection of the local server: it owns the
// connection's settings and upload registry, the command table and the state
// of the file pickers, and is the host of every job its registry starts.
//
// Always held by shared_ptr (make_shared); the server's connection map holds
// the strong reference, jobs hold weak ones. Commands run on the server's
// network thread; sendJson() may be called from any thread and is serialised
// by sendLock_. Members other than registry_, sendLock_ and sender_ are
// touched on the network thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "component/UploadHost.h"
#include "controller/UploadRegistry.h"
#include "controller/UploadSettings.h"

class FileData;
class FolderData;

using JsonCallback = std::function<void(Json::Value&)>;

class UploaderNat : public UploadHost, public std::enable_shared_from_this<UploaderNat> {
 public:
  // Hands one text message to the connection; set by the server when the
  // connection opens and cleared when it closes. It must not block and must
  // not hold the controller (the server posts the text to its own thread).
  using TextSender = std::function<void(const std::string& text)>;

  UploaderNat();
  ~UploaderNat() override;

  UploaderNat(const UploaderNat&) = delete;
  UploaderNat& operator=(const UploaderNat&) = delete;

  // Runs the handler that the command's "name" selects; an unknown name does
  // nothing. Marks the connection initialised once a handler has returned.
  // A handler's exception (a member of the wrong JSON type, ...) propagates:
  // the host catches it and the command counts as not handled.
  void dispatch(Json::Value command);

  // An empty sender drops every later message.
  void setTextSender(TextSender sender);
  // Writes the message as compact JSON (writeJson) and sends it.
  void sendJson(Json::Value& message) override;
  void sendText(const std::string& text);
  void sendOpenFiles(const std::vector<std::shared_ptr<FileData>>& files);
  void sendOpenFolders(const std::vector<std::shared_ptr<FolderData>>& folders);

  const UploadSettings& uploadSettings() const override { return settings_; }
  void removeJob(const std::string& id, const std::shared_ptr<Uploader>& self) override;

  UploadSettings& settings() { return settings_; }
  UploadRegistry& registry() { return registry_; }
  bool initDone() const { return initDone_; }
  const std::wstring& initDir() const { return initDir_; }
  bool allowMultiSelect() const { return allowMultiSelect_; }
  int32_t filesLimit() const { return filesLimit_; }
  const std::wstring& dialogFilter() const { return dialogFilter_; }

  // The open-file dialog's filter built from a FileFilter text: the text, a
  // NUL, "*.<piece>;" per comma-separated piece joined by ";", a NUL.
  static std::wstring makeDialogFilter(const std::wstring& fileFilter);

  // Command handlers, one per entry of the command table.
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

  bool initDone_ = false;
  std::wstring initDir_;
  bool allowMultiSelect_ = true;
  int32_t filesLimit_ = 0;
  std::wstring dialogFilter_;
  std::map<std::string, JsonCallback> commandTable_;
  std::mutex sendLock_;
  std::wstring lastFolder_;
  TextSender sender_;  // guarded by sendLock_
  UploadSettings settings_;
  UploadRegistry registry_;  // last: destroyed first
};
