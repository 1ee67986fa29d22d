// The browser's function table, kept as NP_Initialize received it, and the
// few browser functions the plug-in calls. Each call checks that the table
// the browser built reaches the entry and that the entry is set; a missing
// entry behaves as a failed call (null, false, nothing done) instead of
// jumping through memory past the browser's table.
//
// Thread-safety: pluginThreadAsyncCall() may be called from any thread; the
// others only on the browser's plug-in thread, as the browser requires.
#pragma once

#include <atomic>
#include <cstdint>

#include "FirefoxPlugin/NpApi.h"

// Set by NP_Initialize; not copied, the browser keeps it alive.
extern std::atomic<NPNetscapeFuncs*> browserFuncs;

namespace npn {

void* memAlloc(uint32_t size);
void memFree(void* ptr);
NPIdentifier getStringIdentifier(const char* name);
NPObject* createObject(NPP npp, NPClass* aClass);
// Adds a reference; the object itself, or null when the browser cannot.
NPObject* retainObject(NPObject* object);
void releaseObject(NPObject* object);
bool invokeDefault(NPP npp, NPObject* object, const NPVariant* args, uint32_t argCount, NPVariant* result);
void releaseVariantValue(NPVariant* variant);
// False when the browser offers no such call.
bool pluginThreadAsyncCall(NPP npp, NPN_AsyncCallFunc func, void* userData);

}  // namespace npn
