#include "activex/PageBridge.h"

#include <utility>

#include <json/reader.h>
#include <json/value.h>

#include "Biz/CurlGlobal.h"
#include "Biz/JobThreads.h"
#include "Biz/JsonWriter.h"
#include "Biz/Log/Log.h"
#include "component/FileData/FileData.h"
#include "component/FolderData/FolderData.h"
#include "controller/HostPolicy.h"
#include "controller/InProcessHost.h"
#include "controller/PageController.h"
#include "controller/SinkBinding.h"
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
    : reply_(std::move(reply)) {
  InProcessHost& host = *InProcessHost::instance();
  HostPolicy policy;
  policy.browser = browser;
  policy.initOnce = false;
  policy.initFirst = false;
  policy.delFolder = true;
  policy.traceCheckFile = traceCheckFile;
  policy.readEdgeVisible = false;
  policy.settingsLock = &host.settingsLock();
  page_ = std::make_unique<PageController>(
      host.settings(), host.registry(), [this](Json::Value& message) { reply_(writeJson(message)); },
      std::move(policy));
  CurlGlobal::acquire();
  binding_ = SinkBinding::make([event = std::move(event)](const std::string& text) { event(text); });
  host.registry().bindSink(binding_);
}

void PageBridge::unbind() { InProcessHost::instance()->registry().clearSink(binding_); }

void PageBridge::logDroppedEvent(long result) {
  TVRL_LOG_DEBUG("activex\\EventRelay", __LINE__, L"event dropped: no interface for its object, result " << result);
}

PageBridge::~PageBridge() {
  unbind();
  page_.reset();
  CurlGlobal::release();
}

std::vector<std::string> PageBridge::droppedRecords(const std::vector<std::wstring>& paths) {
  InProcessHost& host = *InProcessHost::instance();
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
      files.push_back(FileData::createForPath(path, std::string()));
    }
  }
  // The same messages as the pickers', built by a page controller of its
  // own; only its reply is used, so its policy does not matter.
  std::vector<std::string> messages;
  PageController page(host.settings(), host.registry(),
                      [&messages](Json::Value& message) { messages.push_back(writeJson(message)); }, HostPolicy());
  page.sendOpenFiles(files);
  page.sendOpenFolders(folders);
  return messages;
}

size_t PageBridge::runningJobThreads() { return Tavrel::Threading::runningJobThreads(); }

bool PageBridge::releaseLibcurl() {
  CurlGlobal::settle();
  // A job thread may still be inside libcurl: then its global state stays.
  return Tavrel::Threading::runningJobThreads() == 0;
}

void PageBridge::postMessage(const std::string& utf8, const PathConverter& toNative) {
  try {
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(utf8, root, true) || !root.isObject()) return;
    convertPaths(root, toNative);
    page_->dispatch(std::move(root));
  } catch (...) {
    // A member of the wrong type or a failing handler ends the command;
    // what it did so far stays done.
  }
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
