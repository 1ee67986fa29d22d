/*
 * Keeps the pointer to the browser's table and wraps the calls made through it. Each wrapper loads
 * the pointer once with acquire, pairing with the release store in NP_Initialize, so the size
 * test, the null test and the call use the same table. Until that store the pointer is null and
 * the wrappers take their failure path.
 */
#include "FirefoxPlugin/plugin/BrowserFuncs.h"

std::atomic<NPNetscapeFuncs*> browserFuncs{nullptr};

// The table when it holds a set entry `member`, else null.
#define TVRL_BROWSER_ENTRY(member)                                                   \
  NPNetscapeFuncs* const funcs = browserFuncs.load(std::memory_order_acquire);     \
  const bool available = NPN_TABLE_HAS(funcs, member) && funcs->member != nullptr

namespace npn {

void* memAlloc(uint32_t size) {
  TVRL_BROWSER_ENTRY(memalloc);
  return available ? funcs->memalloc(size) : nullptr;
}

void memFree(void* ptr) {
  TVRL_BROWSER_ENTRY(memfree);
  if (available && ptr != nullptr) funcs->memfree(ptr);
}

NPIdentifier getStringIdentifier(const char* name) {
  TVRL_BROWSER_ENTRY(getstringidentifier);
  return available ? funcs->getstringidentifier(name) : nullptr;
}

NPObject* createObject(NPP npp, NPClass* aClass) {
  TVRL_BROWSER_ENTRY(createobject);
  return available ? funcs->createobject(npp, aClass) : nullptr;
}

NPObject* retainObject(NPObject* object) {
  TVRL_BROWSER_ENTRY(retainobject);
  return available && object != nullptr ? funcs->retainobject(object) : nullptr;
}

void releaseObject(NPObject* object) {
  TVRL_BROWSER_ENTRY(releaseobject);
  if (available && object != nullptr) funcs->releaseobject(object);
}

// False covers both a missing entry and a call the browser reports as failed; with a missing entry
// `result` stays as the caller set it.
bool invokeDefault(NPP npp, NPObject* object, const NPVariant* args, uint32_t argCount, NPVariant* result) {
  TVRL_BROWSER_ENTRY(invokeDefault);
  return available && funcs->invokeDefault(npp, object, args, argCount, result);
}

void releaseVariantValue(NPVariant* variant) {
  TVRL_BROWSER_ENTRY(releasevariantvalue);
  if (available) funcs->releasevariantvalue(variant);
}

bool pluginThreadAsyncCall(NPP npp, NPN_AsyncCallFunc func, void* userData) {
  TVRL_BROWSER_ENTRY(pluginthreadasynccall);
  if (!available) return false;
  funcs->pluginthreadasynccall(npp, func, userData);
  // The browser's entry returns nothing, so true means only that the call was handed over, not
  // that `func` has run.
  return true;
}

}  // namespace npn
