/*
 * Connects the browser's C function table to the C++ virtual methods of the page's object. A call
 * comes in through pluginClass, is cast to the object and runs inside guarded(), because an
 * exception must not cross into the browser's C code. Method and property questions then go on to
 * the live instance, which is looked up afresh for each call. The default method is answered here
 * and needs the instance only to exist.
 */
#include "FirefoxPlugin/plugin/ScriptablePluginObject.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "FirefoxPlugin/plugin/BrowserFuncs.h"
#include "FirefoxPlugin/plugin/CPlugin.h"

namespace {

// The class has virtual functions and NPObject has none, so the two addresses can differ.
// static_cast applies that offset; reinterpret_cast would not.
ScriptablePluginObjectBase* object(NPObject* npobj) { return static_cast<ScriptablePluginObjectBase*>(npobj); }

// Runs one operation for the browser; an exception is a failed call.
template <typename Operation>
bool guarded(Operation&& operation) {
  try {
    return operation();
  } catch (...) {
    return false;
  }
}

// The return converts to the NPObject part of the object, which is the pointer the browser passes
// back to the other entries. Null reports a failed allocation.
NPObject* allocate(NPP npp, NPClass*) {
  try {
    return new ScriptablePluginObject(npp);
  } catch (...) {
    return nullptr;
  }
}

// The virtual destructor makes this delete the whole derived object.
void deallocate(NPObject* npobj) { delete object(npobj); }

// Invalidate() returns nothing, so the lambda returns true only to fit guarded(), and the result
// is dropped.
void invalidate(NPObject* npobj) {
  guarded([&] {
    object(npobj)->Invalidate();
    return true;
  });
}

bool hasMethod(NPObject* npobj, NPIdentifier name) {
  return guarded([&] { return object(npobj)->HasMethod(name); });
}

bool invoke(NPObject* npobj, NPIdentifier name, const NPVariant* args, uint32_t argCount, NPVariant* result) {
  return guarded([&] { return object(npobj)->Invoke(name, args, argCount, result); });
}

bool invokeDefault(NPObject* npobj, const NPVariant* args, uint32_t argCount, NPVariant* result) {
  return guarded([&] { return object(npobj)->InvokeDefault(args, argCount, result); });
}

bool hasProperty(NPObject* npobj, NPIdentifier name) {
  return guarded([&] { return object(npobj)->HasProperty(name); });
}

bool getProperty(NPObject* npobj, NPIdentifier name, NPVariant* result) {
  return guarded([&] { return object(npobj)->GetProperty(name, result); });
}

bool setProperty(NPObject* npobj, NPIdentifier name, const NPVariant* value) {
  return guarded([&] { return object(npobj)->SetProperty(name, value); });
}

bool removeProperty(NPObject* npobj, NPIdentifier name) {
  return guarded([&] { return object(npobj)->RemoveProperty(name); });
}

bool enumerate(NPObject* npobj, NPIdentifier** identifiers, uint32_t* count) {
  return guarded([&] { return object(npobj)->Enumerate(identifiers, count); });
}

bool construct(NPObject* npobj, const NPVariant* args, uint32_t argCount, NPVariant* result) {
  return guarded([&] { return object(npobj)->Construct(args, argCount, result); });
}

}  // namespace

// The entries are matched by position, so their order must stay that of NPClass.
NPClass pluginClass = {NP_CLASS_STRUCT_VERSION,
                       allocate,
                       deallocate,
                       invalidate,
                       hasMethod,
                       invoke,
                       invokeDefault,
                       hasProperty,
                       getProperty,
                       setProperty,
                       removeProperty,
                       enumerate,
                       construct};

bool ScriptablePluginObject::HasMethod(NPIdentifier name) {
  CPlugin* plugin = instance();
  return plugin != nullptr && plugin->hasMethod(name);
}

bool ScriptablePluginObject::Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                                    NPVariant* result) {
  CPlugin* plugin = instance();
  return plugin != nullptr && plugin->invokeMethod(name, args, argCount, result);
}

// The copy takes all 26 bytes, terminator included, while the reported length is 25, because an
// NPString length leaves the terminator out.
bool ScriptablePluginObject::InvokeDefault(const NPVariant*, uint32_t, NPVariant* result) {
  if (instance() == nullptr || result == nullptr) return false;
  std::fputs("ScriptablePluginObject default method called!\n", stdout);
  static const char kAnswer[] = "default method return val";
  auto* text = static_cast<char*>(npn::memAlloc(sizeof kAnswer));
  if (text == nullptr) return false;
  std::memcpy(text, kAnswer, sizeof kAnswer);
  result->type = NPVariantType_String;
  result->value.stringValue.UTF8Characters = text;
  result->value.stringValue.UTF8Length = sizeof kAnswer - 1;
  return true;
}

bool ScriptablePluginObject::HasProperty(NPIdentifier name) {
  CPlugin* plugin = instance();
  return plugin != nullptr && plugin->hasProperty(name);
}
