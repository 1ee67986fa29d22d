// A browser for the plug-in's tests, where the real engine cannot be used
// (under the sanitizers) or cannot show a case: it loads npBrindle6.so with
// dlopen, fills the browser's function table, keeps identifiers, objects and
// memory as a browser does, and runs asynchronous calls on the test's own
// thread, the browser thread. It checks the plug-in as it goes: a browser
// function called off the browser thread (other than the asynchronous call),
// a free of memory it never handed out, or a release of a dead object is
// recorded as a violation.
//
// One per test, on the test's main thread; the asynchronous-call queue may
// be fed from any thread. The table functions reach the current browser
// through a process-wide pointer, so two may not live at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FirefoxPlugin/NpApi.h"

namespace support {

class FakeBrowser {
 public:
  // A page function: records every string it is called with and then runs
  // `reaction` (with the text) on the browser thread.
  struct PageFunction {
    NPObject header;  // first: the browser's object record
    std::vector<std::string> received;
    std::function<void(const std::string&)> reaction;
  };

  // Loads the plug-in (not yet initialised). loaded() false when dlopen or
  // a symbol failed; failure() says why.
  explicit FakeBrowser(const std::string& pluginPath = defaultPluginPath());
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  static std::string defaultPluginPath();
  bool loaded() const { return library_ != nullptr; }
  const std::string& failure() const { return failure_; }

  // The exports.
  NPError (*NP_GetEntryPoints)(NPPluginFuncs*) = nullptr;
  NPError (*NP_Initialize)(NPNetscapeFuncs*, NPPluginFuncs*) = nullptr;
  NPError (*NP_Shutdown)() = nullptr;
  const char* (*NP_GetMIMEDescription)() = nullptr;
  NPError (*NP_GetValue)(void*, NPPVariable, void*) = nullptr;

  // The browser's table as this browser builds it (version 0x001A, 448
  // bytes, as QtWebKit does) and the plug-in's table it fills.
  NPNetscapeFuncs& browserTable() { return browserTable_; }
  NPPluginFuncs& pluginTable() { return pluginTable_; }
  // NP_Initialize with the two tables; NPERR_NO_ERROR expected.
  NPError initialize();

  // Instances: NPP_New with the plug-in's MIME type, NPP_Destroy.
  NPP newInstance(NPError* error = nullptr);
  NPError destroyInstance(NPP instance);

  // The instance's scriptable object (one reference, the caller's).
  NPObject* scriptable(NPP instance);
  NPIdentifier identifier(const std::string& name);
  // The script operations on an object, as a page's script does them.
  bool invoke(NPObject* object, const std::string& method, const std::vector<NPVariant>& args,
              NPVariant* result);
  bool postMessage(NPObject* object, const std::string& text);
  bool setProperty(NPObject* object, const std::string& name, const NPVariant& value);
  bool getProperty(NPObject* object, const std::string& name, NPVariant* result);

  // A page function with one reference, the caller's.
  PageFunction* newPageFunction(std::function<void(const std::string&)> reaction = nullptr);
  static NPObject* asObject(PageFunction* function) { return &function->header; }
  NPVariant objectVariant(NPObject* object) const;
  static NPVariant stringVariant(const std::string& text);  // borrows text
  void retain(NPObject* object);
  void release(NPObject* object);
  // References the browser counts for the object; 0 when it was freed.
  uint32_t references(NPObject* object) const;
  size_t liveObjects() const;

  // Runs the asynchronous calls queued so far, and those they queue, in
  // order; how many ran.
  size_t runPending();
  // Runs calls as they come until `done` holds or `timeoutMs` passes; the
  // value of done() at the end.
  bool runUntil(const std::function<bool()>& done, int timeoutMs = 10000);
  size_t pendingCalls() const;
  // Drops the queued calls without running them, as a browser may on exit.
  void dropPending();

  // Makes NPN_MemAlloc fail while `refuse(size)` is true.
  void refuseAllocations(std::function<bool(uint32_t)> refuse);
  // Bytes handed out by NPN_MemAlloc and not yet freed.
  size_t outstandingAllocations() const;

  // Everything the browser found wrong so far.
  std::vector<std::string> violations() const;

 private:
  struct Call {
    NPP instance;
    NPN_AsyncCallFunc func;
    void* userData;
  };

  void violation(const std::string& what);
  void checkThread(const char* function);

  // The table's entries.
  static void* memAlloc(uint32_t size);
  static void memFree(void* ptr);
  static NPError getValue(NPP, NPNVariable, void*);
  static NPError setValue(NPP, NPPVariable, void*);
  static NPIdentifier getStringIdentifier(const NPUTF8* name);
  static NPObject* createObject(NPP npp, NPClass* aClass);
  static NPObject* retainObject(NPObject* object);
  static void releaseObject(NPObject* object);
  static bool invokeDefault(NPP, NPObject* object, const NPVariant* args, uint32_t argCount, NPVariant* result);
  static void releaseVariantValue(NPVariant* variant);
  static void pluginThreadAsyncCall(NPP instance, NPN_AsyncCallFunc func, void* userData);
  static bool pageInvokeDefault(NPObject* object, const NPVariant* args, uint32_t argCount, NPVariant* result);
  static NPObject* pageAllocate(NPP, NPClass*);
  static void pageDeallocate(NPObject* object);

  void* library_ = nullptr;
  std::string failure_;
  std::thread::id browserThread_;
  NPNetscapeFuncs browserTable_{};
  NPPluginFuncs pluginTable_{};
  NPClass pageClass_{};
  std::map<std::string, std::unique_ptr<std::string>> identifiers_;
  std::map<NPObject*, uint32_t> objects_;  // live objects and their counts
  std::set<NPObject*> invoking_;           // page functions whose call runs
  std::vector<std::unique_ptr<NPP_t>> instances_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable callQueued_;
  std::deque<Call> calls_;
  std::map<void*, uint32_t> allocations_;
  std::function<bool(uint32_t)> refuse_;
  std::vector<std::string> violations_;
};

}  // namespace support
