// The object a page gets for a plug-in element: the method postMessage, the
// write-only property recvMessage, and a default method; and pluginClass,
// the browser class through which the browser reaches it.
//
// Every class entry converts the browser's object pointer, runs the
// operation and catches whatever it throws: nothing leaves into the browser,
// a failure is a false return. Browser's plug-in thread only.
#pragma once

#include "FirefoxPlugin/plugin/ScriptablePluginObjectBase.h"

class ScriptablePluginObject : public ScriptablePluginObjectBase {
 public:
  using ScriptablePluginObjectBase::ScriptablePluginObjectBase;

  bool HasMethod(NPIdentifier name) override;
  bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount, NPVariant* result) override;
  // Answers "default method return val" in memory from the browser's
  // allocator, which the browser frees.
  bool InvokeDefault(const NPVariant* args, uint32_t argCount, NPVariant* result) override;
  bool HasProperty(NPIdentifier name) override;
};

extern NPClass pluginClass;
