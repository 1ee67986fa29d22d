#include "FirefoxPlugin/plugin/CPlugin.h"

#include <cstring>
#include <mutex>
#include <utility>

#include <json/value.h>

#include "Biz/JsonWriter.h"
#include "Biz/Log/Log.h"
#include "controller/HostPolicy.h"
#include "controller/InProcessSession.h"
#include "FirefoxPlugin/plugin/BrowserFuncs.h"
#include "FirefoxPlugin/plugin/InstanceLink.h"
#include "FirefoxPlugin/plugin/MsgQueue.h"
#include "FirefoxPlugin/plugin/ScriptablePluginObject.h"

namespace {

// The live instances by serial. Serials are never reused, so an
// asynchronous call that outlives its instance finds nothing.
class LiveInstances {
 public:
  static LiveInstances& get() {
    static LiveInstances live;
    return live;
  }
  uint64_t add(CPlugin* plugin) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t serial = ++lastSerial_;
    bySerial_.emplace(serial, plugin);
    return serial;
  }
  void remove(uint64_t serial) {
    std::lock_guard<std::mutex> guard(lock_);
    bySerial_.erase(serial);
  }
  CPlugin* find(uint64_t serial) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = bySerial_.find(serial);
    return it == bySerial_.end() ? nullptr : it->second;
  }

 private:
  std::mutex lock_;
  uint64_t lastSerial_ = 0;
  std::map<uint64_t, CPlugin*> bySerial_;
};

}  // namespace

CPlugin::CPlugin(NPP npp) : npp_(npp), serial_(LiveInstances::get().add(this)) {
  try {
    queue_ = std::make_shared<MsgQueue>();
    link_ = std::make_shared<InstanceLink>(npp_, serial_, queue_, &CPlugin::flushOne);
    registerIdentifiers();
    // The browser unloads the library when it likes, jobs running or not.
    InProcessSession::stopJobsAtUnload();
    // Replies come on the browser's thread, from inside this instance's own
    // handlers, so they may reach the instance itself. From here on this
    // instance receives every engine event of the process; workers reach
    // only the link, never the instance.
    session_ = std::make_unique<InProcessSession>(
        HostPolicy::plugin(), [this](Json::Value& reply) { onJsonEvent(reply); },
        [link = link_](const std::string& event) { link->post(event); });
  } catch (...) {
    LiveInstances::get().remove(serial_);
    throw;
  }
}

CPlugin::~CPlugin() {
  // Workers first: from here on nothing reaches the queue's browser handle,
  // and pending asynchronous calls find no instance.
  link_->close();
  LiveInstances::get().remove(serial_);
  // Clears the sink and lets go of libcurl's global state.
  session_.reset();
  npn::releaseObject(pageCallback_);
  pageCallback_ = nullptr;
  if (scriptable_ != nullptr) {
    // The page may keep the object: it must no longer reach this instance.
    static_cast<ScriptablePluginObjectBase*>(scriptable_)->detach();
    npn::releaseObject(scriptable_);
    scriptable_ = nullptr;
  }
  methods_.clear();
  properties_.clear();
}

void CPlugin::registerIdentifiers() {
  if (NPIdentifier recv = npn::getStringIdentifier("recvMessage"))
    properties_.emplace(recv, [this](const NPVariant* args, uint32_t argCount, NPVariant* result) {
      setRecvMessage(args, argCount, result);
    });
  if (NPIdentifier post = npn::getStringIdentifier("postMessage"))
    methods_.emplace(post, [this](const NPVariant* args, uint32_t argCount, NPVariant* result) {
      postMessage(args, argCount, result);
    });
}

NPObject* CPlugin::scriptableObject() {
  if (scriptable_ == nullptr) scriptable_ = npn::createObject(npp_, &pluginClass);
  // One reference for the caller; the instance keeps its own.
  return scriptable_ != nullptr ? npn::retainObject(scriptable_) : nullptr;
}

bool CPlugin::invokeMethod(NPIdentifier name, const NPVariant* args, uint32_t argCount, NPVariant* result) {
  const auto it = methods_.find(name);
  if (it == methods_.end()) return false;
  it->second(args, argCount, result);
  return true;
}

bool CPlugin::setProperty(NPIdentifier name, const NPVariant* value) {
  const auto it = properties_.find(name);
  if (it == properties_.end()) return false;
  it->second(value, value != nullptr ? 1 : 0, nullptr);
  return true;
}

void CPlugin::postMessage(const NPVariant* args, uint32_t argCount, NPVariant*) {
  if (args == nullptr || argCount < 1 || args[0].type != NPVariantType_String) return;
  const NPString& text = args[0].value.stringValue;
  if (text.UTF8Characters == nullptr && text.UTF8Length != 0) return;
  // A command never ends the call with an error: whatever a handler throws
  // (a member of the wrong JSON type, text that is not UTF-8) ends the
  // command there, as in every host.
  if (session_) session_->post(text.UTF8Characters != nullptr ? text.UTF8Characters : "", text.UTF8Length);
}

void CPlugin::setRecvMessage(const NPVariant* args, uint32_t argCount, NPVariant*) {
  if (args == nullptr || argCount < 1 || args[0].type != NPVariantType_Object) return;
  NPObject* callback = npn::retainObject(args[0].value.objectValue);
  if (callback == nullptr) return;
  npn::releaseObject(pageCallback_);
  pageCallback_ = callback;
}

void CPlugin::onJsonEvent(Json::Value& event) { link_->post(writeJson(event)); }

void CPlugin::flushOne(void* serial) {
  if (serial == nullptr) return;
  CPlugin* plugin = LiveInstances::get().find(reinterpret_cast<uintptr_t>(serial));
  if (plugin == nullptr) return;
  try {
    TVRL_LOG_DEBUG("FirefoxPlugin\\plugin", 621, L"开始发送所有消息");
    // Our own reference: the delivery may destroy the instance and its
    // queue reference while the queue's lock is held.
    const std::shared_ptr<MsgQueue> queue = plugin->queue_;
    queue->popOne([plugin](const std::string& message) { plugin->deliverMessage(message); });
  } catch (...) {
  }
}

void CPlugin::deliverMessage(const std::string& message) {
  if (pageCallback_ == nullptr) return;
  const NPP npp = npp_;
  auto* copy = static_cast<char*>(npn::memAlloc(static_cast<uint32_t>(message.size() + 1)));
  if (copy == nullptr) return;
  // Held for the call: the page may replace recvMessage (releasing the old
  // function) or destroy the instance while its function runs.
  NPObject* callback = npn::retainObject(pageCallback_);
  if (callback == nullptr) {
    npn::memFree(copy);
    return;
  }
  std::memcpy(copy, message.data(), message.size());
  copy[message.size()] = '\0';
  NPVariant argument;
  argument.type = NPVariantType_String;
  argument.value.stringValue.UTF8Characters = copy;
  argument.value.stringValue.UTF8Length = static_cast<uint32_t>(message.size());
  NPVariant result;
  result.type = NPVariantType_Void;
  result.value.objectValue = nullptr;
  npn::invokeDefault(npp, callback, &argument, 1, &result);
  npn::releaseVariantValue(&result);
  npn::memFree(copy);
  npn::releaseObject(callback);
}
