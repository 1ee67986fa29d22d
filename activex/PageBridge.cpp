/*
 * Connects the control to the in-process upload engine, taking commands in as UTF-8 and giving
 * replies out as JSON text. Page commands go through the session made in the constructor. Dropped
 * paths take another way: droppedRecords() builds a short-lived page controller over the host's
 * settings and registry and returns the messages it produced instead of sending them.
 */
#include "activex/PageBridge.h"

#include <utility>

#include <json/value.h>

#include "Biz/EngineLife.h"
#include "Biz/JobThreads.h"
#include "Biz/JsonWriter.h"
#include "Biz/Log/Log.h"
#include "component/FolderData/FolderData.h"
#include "controller/HostPolicy.h"
#include "controller/InProcessHost.h"
#include "controller/InProcessSession.h"
#include "controller/PageController.h"
#include "controller/UploadRegistry.h"
#include "platform/File.h"

// Replies come from the session as JSON values and are turned into text here; the event sink is
// handed over unchanged.
PageBridge::PageBridge(TextSink reply, TextSink event, const std::string& browser, bool traceCheckFile)
    : session_(std::make_unique<InProcessSession>(
          HostPolicy::control(browser, traceCheckFile),
          [reply = std::move(reply)](Json::Value& message) { reply(writeJson(message)); },
          std::move(event))) {}

PageBridge::~PageBridge() = default;

void PageBridge::unbind() { session_->unbind(); }

// The result can be a success code, when the table answered but gave no interface.
void PageBridge::logDroppedEvent(long result) {
  TVRL_LOG_DEBUG("activex\\EventRelay", __LINE__, L"event dropped: no interface for its object, result " << result);
}

std::vector<std::string> PageBridge::droppedRecords(const std::vector<std::wstring>& paths) {
  InProcessHost& host = *InProcessHost::instance();
  // The same records and messages as the pickers', built by a page
  // controller of its own; only its records and replies are used.
  std::vector<std::string> messages;
  HostPolicy policy = HostPolicy::control(std::string(), false);
  // The lock has to be set before the policy is moved into the controller.
  policy.settingsLock = &host.settingsLock();
  PageController page(host.settings(), host.registry(),
                      [&messages](Json::Value& message) { messages.push_back(writeJson(message)); }, std::move(policy));
  std::vector<std::shared_ptr<FileData>> files;
  std::vector<std::shared_ptr<FolderData>> folders;
  // Paths such as "/" and "//" are skipped and "/data" is kept; whatever is not a directory takes
  // the file branch.
  for (const std::wstring& path : paths) {
    // A drive or share root holds no folder to upload.
    if (path.empty() || path.find_first_not_of(L'/') == std::wstring::npos) continue;
    if (platform::File::isDirectory(path)) {
      auto folder = std::make_shared<FolderData>();
      folder->pathLoc = path;
      host.registry().addFolder(folder);
      folders.push_back(folder);
    } else {
      files.push_back(page.fileRecord(path));
    }
  }
  // Files are sent before folders, whatever order the paths came in.
  page.sendOpenFiles(files);
  page.sendOpenFolders(folders);
  return messages;
}

size_t PageBridge::runningJobThreads() { return Tavrel::Threading::runningJobThreads(); }

bool PageBridge::releaseLibcurl() { return EngineLife::settle(); }

void PageBridge::postMessage(const std::string& utf8) { session_->post(utf8.data(), utf8.size()); }
