// One plug-in instance: the page element of type "application/npBrindle6".
// It owns the element's scriptable object, the page function that receives
// replies and events, its in-process session (command table, per-instance
// picker settings, the event sink and libcurl's global state from creation
// to teardown) and the queue of outgoing messages; the upload settings and
// registry are the process's.
//
// Created by NPP_New and destroyed by NPP_Destroy; the browser's NPP points
// to it through pdata. Every member function runs on the browser's plug-in
// thread except onJsonEvent(), which worker threads reach through the
// instance's InstanceLink. Nothing here throws into the browser: the entry
// points catch.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "FirefoxPlugin/NpApi.h"

namespace Json {
class Value;
}
class InstanceLink;
class InProcessSession;
class MsgQueue;

using VariantCallback = std::function<void(const NPVariant* args, uint32_t argCount, NPVariant* result)>;

class CPlugin {
 public:
  explicit CPlugin(NPP npp);
  virtual ~CPlugin();
  CPlugin(const CPlugin&) = delete;
  CPlugin& operator=(const CPlugin&) = delete;

  NPP npp() const { return npp_; }

  // The scriptable object with one new reference for the caller; created
  // on the first call. Null when the browser cannot create it.
  NPObject* scriptableObject();

  bool hasMethod(NPIdentifier name) const { return methods_.count(name) != 0; }
  bool hasProperty(NPIdentifier name) const { return properties_.count(name) != 0; }
  // Run the handler of a method or property; false when the name has none.
  bool invokeMethod(NPIdentifier name, const NPVariant* args, uint32_t argCount, NPVariant* result);
  bool setProperty(NPIdentifier name, const NPVariant* value);

  // The handlers behind postMessage and recvMessage.
  void postMessage(const NPVariant* args, uint32_t argCount, NPVariant* result);
  void setRecvMessage(const NPVariant* args, uint32_t argCount, NPVariant* result);

  // Queues one reply for the page. Worker threads never call it: their
  // events reach the queue through the instance's link.
  void onJsonEvent(Json::Value& event);
  // The asynchronous call of one queued message; `serial` names the
  // instance, and a call for an instance that is gone does nothing.
  static void flushOne(void* serial);

 private:
  void registerIdentifiers();
  // Calls the page function with one message; browser's thread, queue lock
  // held. Touches no member after the page function has run: the page may
  // destroy the instance from inside it.
  void deliverMessage(const std::string& message);

  NPP npp_;
  NPObject* scriptable_ = nullptr;    // one reference
  NPObject* pageCallback_ = nullptr;  // one reference
  std::shared_ptr<MsgQueue> queue_;
  std::map<NPIdentifier, VariantCallback> properties_;
  std::map<NPIdentifier, VariantCallback> methods_;
  const uint64_t serial_;
  std::shared_ptr<InstanceLink> link_;
  // The page controller, the instance's place in the process's event sink
  // and its hold on libcurl's global state.
  std::unique_ptr<InProcessSession> session_;
};
