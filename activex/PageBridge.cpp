#include "activex/PageBridge.h"

#include <mutex>
#include <utility>

#include <curl/curl.h>
#include <json/reader.h>
#include <json/value.h>

#include "Biz/JobThreads.h"
#include "Biz/JsonWriter.h"
#include "component/UploadHost.h"
#include "component/UploadSettings.h"
#include "controller/PageController.h"
#include "controller/UploadRegistry.h"
#include "platform/Encoding.h"

// The host of one scriptable object's page: its settings record, registry
// and page controller, and the sink its replies and job events go to.
// Held by shared_ptr; jobs hold it weakly. sendJson() runs on any thread;
// the sink is swapped under sinkLock_.
class ControlHost : public UploadHost {
 public:
  ControlHost(PageBridge::TextSink sink, HostPolicy policy)
      : sink_(std::move(sink)),
        page_(settings_, registry_, [this](Json::Value& message) { sendJson(message); }, std::move(policy)) {}

  const UploadSettings& uploadSettings() const override { return settings_; }
  void sendJson(Json::Value& message) override {
    const std::string text = writeJson(message);
    std::lock_guard<std::mutex> lock(sinkLock_);
    if (sink_) sink_(text);
  }
  void removeJob(const std::string& id, const std::shared_ptr<Uploader>& self) override { registry_.remove(id, self); }

  void closeSink() {
    std::lock_guard<std::mutex> lock(sinkLock_);
    sink_ = nullptr;
  }
  UploadRegistry& registry() { return registry_; }
  PageController& page() { return page_; }

 private:
  std::mutex sinkLock_;
  PageBridge::TextSink sink_;  // guarded by sinkLock_
  UploadSettings settings_;
  UploadRegistry registry_;
  PageController page_;
};

namespace {

// Clean-ups of libcurl's global state that had to wait for job threads.
std::mutex curlLock;
int pendingCurlCleanups = 0;  // guarded by curlLock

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

PageBridge::PageBridge(TextSink sink, const std::string& browser, bool traceCheckFile) {
  HostPolicy policy;
  policy.browser = browser;
  policy.initOnce = false;
  policy.initFirst = false;
  policy.delFolder = true;
  policy.traceCheckFile = traceCheckFile;
  policy.readEdgeVisible = false;
  host_ = std::make_shared<ControlHost>(std::move(sink), std::move(policy));
  host_->registry().setOwner(host_);
  curl_global_init(CURL_GLOBAL_ALL);
}

PageBridge::~PageBridge() {
  host_->closeSink();
  host_.reset();
  {
    std::lock_guard<std::mutex> lock(curlLock);
    ++pendingCurlCleanups;
  }
  releaseLibcurl();
}

size_t PageBridge::runningJobThreads() { return Tavrel::Threading::runningJobThreads(); }

bool PageBridge::releaseLibcurl() {
  std::lock_guard<std::mutex> lock(curlLock);
  // A job thread may still be inside libcurl: its global state stays.
  if (Tavrel::Threading::runningJobThreads() != 0) return pendingCurlCleanups == 0;
  for (; pendingCurlCleanups > 0; --pendingCurlCleanups) curl_global_cleanup();
  return true;
}

void PageBridge::postMessage(const std::string& utf8, const PathConverter& toNative) {
  try {
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(utf8, root, true) || !root.isObject()) return;
    convertPaths(root, toNative);
    host_->page().dispatch(std::move(root));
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
