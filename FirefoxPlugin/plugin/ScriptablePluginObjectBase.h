// The header every scriptable object of the plug-in shares: the browser's
// object record first, then the instance handle the object was allocated
// for. Every operation fails by default; subclasses answer what they serve.
//
// Ownership: reference-counted by the browser (NPN_RetainObject and
// NPN_ReleaseObject); deleted through pluginClass's deallocate when the
// count reaches 0. The instance detaches its object before it goes, so an
// object the page still holds answers false to everything and touches no
// destroyed instance. Browser's plug-in thread only.
#pragma once

#include "FirefoxPlugin/NpApi.h"

class CPlugin;

class ScriptablePluginObjectBase : public NPObject {
 public:
  explicit ScriptablePluginObjectBase(NPP npp) : npp(npp) {}
  virtual ~ScriptablePluginObjectBase() = default;
  ScriptablePluginObjectBase(const ScriptablePluginObjectBase&) = delete;
  ScriptablePluginObjectBase& operator=(const ScriptablePluginObjectBase&) = delete;

  virtual void Invalidate() {}
  virtual bool HasMethod(NPIdentifier name);
  virtual bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount, NPVariant* result);
  virtual bool InvokeDefault(const NPVariant* args, uint32_t argCount, NPVariant* result);
  virtual bool HasProperty(NPIdentifier name);
  virtual bool GetProperty(NPIdentifier name, NPVariant* result);
  // Runs the instance's property handler for the name; false when it has none.
  virtual bool SetProperty(NPIdentifier name, const NPVariant* value);
  virtual bool RemoveProperty(NPIdentifier name);
  virtual bool Enumerate(NPIdentifier** identifiers, uint32_t* count);
  virtual bool Construct(const NPVariant* args, uint32_t argCount, NPVariant* result);

  // Called by the instance as it is destroyed.
  void detach() { npp = nullptr; }
  // The live instance this object serves, or null.
  CPlugin* instance() const;

  NPP npp;
};
