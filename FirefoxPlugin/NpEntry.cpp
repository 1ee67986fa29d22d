// The exported entry points of npBrindle6 and the instance entries they
// install in the browser's table. Every function here is called by the
// browser on its plug-in thread, and none lets an exception out: an escaping
// exception would end the browser's whole process.
#include <new>

#include "FirefoxPlugin/NpApi.h"
#include "FirefoxPlugin/plugin/BrowserFuncs.h"
#include "FirefoxPlugin/plugin/CPlugin.h"
#include "Biz/EngineLife.h"

namespace {

// The version our table announces (major 0).
constexpr uint16_t kPluginTableVersion = 27;
const char kPluginName[] = "npBrindle6";
// One line, without ':' or ';', which split the MIME description.
const char kPluginDescription[] = "Brindle6 large file and folder upload component 2.7.120.5828";
const char kMimeDescription[] =
    "application/npBrindle6::Brindle6 large file and folder upload component 2.7.120.5828";

CPlugin* pluginOf(NPP instance) { return static_cast<CPlugin*>(instance->pdata); }

NPError newInstance(NPMIMEType, NPP instance, uint16_t, int16_t, char**, char**, NPSavedData*) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  try {
    EngineLife::settle();
    instance->pdata = new CPlugin(instance);
    return NPERR_NO_ERROR;
  } catch (const std::bad_alloc&) {
    return NPERR_OUT_OF_MEMORY_ERROR;
  } catch (...) {
    return NPERR_GENERIC_ERROR;
  }
}

NPError destroyInstance(NPP instance, NPSavedData** save) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  if (save != nullptr) *save = nullptr;
  CPlugin* plugin = pluginOf(instance);
  // Unlinked first, so nothing reached from the destructor finds a
  // half-destroyed instance through the handle.
  instance->pdata = nullptr;
  try {
    delete plugin;
    EngineLife::settle();
  } catch (...) {
  }
  return NPERR_NO_ERROR;
}

NPError setWindow(NPP instance, NPWindow* window) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  CPlugin* plugin = pluginOf(instance);
  if (window == nullptr || plugin == nullptr) return NPERR_GENERIC_ERROR;
  // Nothing waits for a window: libcurl is set up for the instance from its
  // creation, so that a windowless instance can upload too.
  return NPERR_NO_ERROR;
}

NPError newStream(NPP instance, NPMIMEType, NPStream*, NPBool, uint16_t*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

NPError destroyStream(NPP instance, NPStream*, NPReason) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

void streamAsFile(NPP, NPStream*, const char*) {}

int32_t writeReady(NPP instance, NPStream*) { return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : 0x0FFFFFFF; }

int32_t write(NPP instance, NPStream*, int32_t, int32_t len, void*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : len;
}

void print(NPP, NPPrint*) {}

int16_t handleEvent(NPP, void*) { return kNPEventNotHandled; }

void urlNotify(NPP, const char*, NPReason, void*) {}

// The name and description, for NPP_GetValue and NP_GetValue alike.
NPError describe(NPPVariable variable, void* value) {
  if (value == nullptr) return NPERR_GENERIC_ERROR;
  switch (variable) {
    case NPPVpluginNameString:
      *static_cast<const char**>(value) = kPluginName;
      return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
      *static_cast<const char**>(value) = kPluginDescription;
      return NPERR_NO_ERROR;
    default:
      return NPERR_GENERIC_ERROR;
  }
}

NPError getValue(NPP instance, NPPVariable variable, void* value) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  CPlugin* plugin = pluginOf(instance);
  if (plugin == nullptr || value == nullptr) return NPERR_GENERIC_ERROR;
  if (variable != NPPVpluginScriptableNPObject) return describe(variable, value);
  try {
    *static_cast<NPObject**>(value) = plugin->scriptableObject();
  } catch (...) {
    *static_cast<NPObject**>(value) = nullptr;
  }
  return NPERR_NO_ERROR;
}

NPError setValue(NPP instance, NPNVariable, void*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

// Writes an entry only where the table the browser gave us has room for it.
#define TVRL_SET_ENTRY(table, member, value)                                     \
  do {                                                                           \
    if ((table)->size >= offsetof(NPPluginFuncs, member) + sizeof((table)->member)) \
      (table)->member = (value);                                                 \
  } while (false)

void fillPluginTable(NPPluginFuncs* table) {
  TVRL_SET_ENTRY(table, version, kPluginTableVersion);
  TVRL_SET_ENTRY(table, newp, newInstance);
  TVRL_SET_ENTRY(table, destroy, destroyInstance);
  TVRL_SET_ENTRY(table, setwindow, setWindow);
  TVRL_SET_ENTRY(table, newstream, newStream);
  TVRL_SET_ENTRY(table, destroystream, destroyStream);
  TVRL_SET_ENTRY(table, asfile, streamAsFile);
  TVRL_SET_ENTRY(table, writeready, writeReady);
  TVRL_SET_ENTRY(table, write, write);
  TVRL_SET_ENTRY(table, print, print);
  TVRL_SET_ENTRY(table, event, handleEvent);
  TVRL_SET_ENTRY(table, urlnotify, urlNotify);
  TVRL_SET_ENTRY(table, javaClass, nullptr);
  TVRL_SET_ENTRY(table, getvalue, getValue);
  TVRL_SET_ENTRY(table, setvalue, setValue);
}

}  // namespace

extern "C" {

NPError NP_GetEntryPoints(NPPluginFuncs* pFuncs) {
  if (pFuncs == nullptr) return NPERR_INVALID_FUNCTABLE_ERROR;
  fillPluginTable(pFuncs);
  return NPERR_NO_ERROR;
}

// The Unix form: the browser hands its own table and the one we fill.
NPError NP_Initialize(NPNetscapeFuncs* bFuncs, NPPluginFuncs* pFuncs) {
  if (bFuncs == nullptr || pFuncs == nullptr) return NPERR_INVALID_FUNCTABLE_ERROR;
  if ((bFuncs->version >> 8) > NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  browserFuncs.store(bFuncs, std::memory_order_release);
  fillPluginTable(pFuncs);
  return NPERR_NO_ERROR;
}

NPError NP_Shutdown(void) { return NPERR_NO_ERROR; }

const char* NP_GetMIMEDescription(void) { return kMimeDescription; }

NPError NP_GetValue(void*, NPPVariable variable, void* value) { return describe(variable, value); }

}  // extern "C"
