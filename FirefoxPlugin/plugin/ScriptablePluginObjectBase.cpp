/*
 * Gives the operations their refusing defaults. Only property writes do work here: they go to the
 * instance's setProperty().
 */
#include "FirefoxPlugin/plugin/ScriptablePluginObjectBase.h"

#include "FirefoxPlugin/plugin/CPlugin.h"

// Null has two sources: npp after detach(), and a pdata that holds no instance. The result is
// valid for the current call only, so callers ask again each time and test it.
CPlugin* ScriptablePluginObjectBase::instance() const {
  return npp != nullptr ? static_cast<CPlugin*>(npp->pdata) : nullptr;
}

bool ScriptablePluginObjectBase::HasMethod(NPIdentifier) { return false; }

bool ScriptablePluginObjectBase::Invoke(NPIdentifier, const NPVariant*, uint32_t, NPVariant*) { return false; }

bool ScriptablePluginObjectBase::InvokeDefault(const NPVariant*, uint32_t, NPVariant*) { return false; }

bool ScriptablePluginObjectBase::HasProperty(NPIdentifier) { return false; }

bool ScriptablePluginObjectBase::GetProperty(NPIdentifier, NPVariant*) { return false; }

bool ScriptablePluginObjectBase::SetProperty(NPIdentifier name, const NPVariant* value) {
  CPlugin* plugin = instance();
  return plugin != nullptr && plugin->setProperty(name, value);
}

bool ScriptablePluginObjectBase::RemoveProperty(NPIdentifier) { return false; }

bool ScriptablePluginObjectBase::Enumerate(NPIdentifier**, uint32_t*) { return false; }

bool ScriptablePluginObjectBase::Construct(const NPVariant*, uint32_t, NPVariant*) { return false; }
