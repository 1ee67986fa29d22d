#include "activex/PageBridge.h"

#include <utility>

#include <json/reader.h>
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
#include "platform/Encoding.h"
#include "platform/File.h"

namespace {

// Rewrites every local path of a message in place, at any depth: records
// travel alone, in lists and inside events.
void convertPaths(Json::Value& value, const PageBridge::PathConverter& convert) {
  if (value.isArray()) {
    for (Json::Value& item : value) convertPaths(item, convert);
    return;
  }
  if (!value.isObject()) return;
  for (const std::string& key : value.getMemberNames()) {
    Json::Value& member = value[key];
    const bool isPath = key == "pathLoc" || (key == "path" && value.get("name", "").asString() == "add_folder_error");
    if (isPath && member.isString()) {
      member = platform::toUtf8(convert(platform::fromUtf8(member.asString())));
    } else {
      convertPaths(member, convert);
    }
  }
}

}  // namespace

PageBridge::PageBridge(TextSink reply, TextSink event, const std::string& browser, bool traceCheckFile)
    : session_(std::make_unique<InProcessSession>(
          HostPolicy::control(browser, traceCheckFile),
          [reply = std::move(reply)](Json::Value& message) { reply(writeJson(message)); },
          [event = std::move(event)](Json::Value& message) { event(writeJson(message)); })) {}

PageBridge::~PageBridge() = default;

void PageBridge::unbind() { session_->unbind(); }

void PageBridge::logDroppedEvent(long result) {
  TVRL_LOG_DEBUG("activex\\EventRelay", __LINE__, L"event dropped: no interface for its object, result " << result);
}

std::vector<std::string> PageBridge::droppedRecords(const std::vector<std::wstring>& paths) {
  InProcessHost& host = *InProcessHost::instance();
  // The same records and messages as the pickers', built by a page
  // controller of its own; only its records and replies are used.
  std::vector<std::string> messages;
  HostPolicy policy = HostPolicy::control(std::string(), false);
  policy.settingsLock = &host.settingsLock();
  PageController page(host.settings(), host.registry(),
                      [&messages](Json::Value& message) { messages.push_back(writeJson(message)); }, std::move(policy));
  std::vector<std::shared_ptr<FileData>> files;
  std::vector<std::shared_ptr<FolderData>> folders;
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
  page.sendOpenFiles(files);
  page.sendOpenFolders(folders);
  return messages;
}

size_t PageBridge::runningJobThreads() { return Tavrel::Threading::runningJobThreads(); }

bool PageBridge::releaseLibcurl() { return EngineLife::settle(); }

void PageBridge::postMessage(const std::string& utf8, const PathConverter& toNative) {
  session_->post(utf8.data(), utf8.size(), [&toNative](Json::Value& command) { convertPaths(command, toNative); });
}

std::string PageBridge::toPageText(const std::string& text, const PathConverter& toPage) {
  try {
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(text, root, false)) return text;
    convertPaths(root, toPage);
    return writeJson(root);
  } catch (...) {
    return text;
  }
}
