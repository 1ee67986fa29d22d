/*
 * Implements the DLL entry points of the control: loading, class objects, unloading and
 * registration, each combined with the merged proxy/stub. DllMain must store the module handle
 * first, since resource lookup, type library loading and path() all start from it. Registration
 * optionally remaps HKEY_CLASSES_ROOT, applies the registry scripts, registers the type library,
 * then lets the proxy/stub register and corrects its path. Removal goes through the same mapping,
 * so it works on the same part of the registry.
 */
#include "activex/CBrindleAppModule.h"

// The registrar of Wine's ATL, which applies the registry scripts.
extern "C" {
#include <atlbase.h>
}

#include <string>

#include "Brindle6.h"
#include "activex/CHttpDroper.h"
#include "activex/CHttpPartition.h"
#include "activex/PageBridge.h"
#include "activex/ObjectRoot.h"
#include "Identity.h"

// The merged proxy/stub (generated dlldata), under its own entry names.
extern "C" {
BOOL WINAPI PrxDllMain(HINSTANCE, DWORD, LPVOID);
HRESULT WINAPI PrxDllCanUnloadNow(void);
HRESULT WINAPI PrxDllGetClassObject(REFCLSID, REFIID, void**);
HRESULT WINAPI PrxDllRegisterServer(void);
HRESULT WINAPI PrxDllUnregisterServer(void);
}

namespace {

const WORD kResourceLanguage = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
const int kAppIdScript = 101;
const int kPartitionScript = 103;
const int kDroperScript = 105;
// OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
// OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST
const char16_t kOleMisc[] = u"131473";

ClassFactory<CHttpPartition> partitionFactory;
ClassFactory<CHttpDroper> droperFactory;

bool fileExists(const std::u16string& path) {
  return GetFileAttributesW(reinterpret_cast<LPCWSTR>(path.c_str())) != INVALID_FILE_ATTRIBUTES;
}

// Points HKEY_CLASSES_ROOT at the current user's classes while it lives, so
// that a per-user registration writes there and nowhere else.
class ClassesRoot {
 public:
  // The override applies to the whole process, not just this thread, so the object should live no
  // longer than the registration. If either call fails, overridden_ stays false and ready(true)
  // reports it.
  explicit ClassesRoot(bool perUser) {
    if (!perUser) return;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                        nullptr) == ERROR_SUCCESS)
      overridden_ = RegOverridePredefKey(HKEY_CLASSES_ROOT, key_) == ERROR_SUCCESS;
  }
  ~ClassesRoot() {
    // A null key restores the normal mapping. This comes before the close, so that
    // HKEY_CLASSES_ROOT never refers to a closed key.
    if (overridden_) RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    if (key_) RegCloseKey(key_);
  }
  // False when per-user registration was asked for and cannot be set up.
  bool ready(bool perUser) const { return !perUser || overridden_; }

 private:
  HKEY key_ = nullptr;
  bool overridden_ = false;
};

// The registration runs with the system's locale, whatever the thread had.
class SystemLocale {
 public:
  SystemLocale() : previous_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocale() { SetThreadLocale(previous_); }

 private:
  LCID previous_;
};

}  // namespace

CBrindleAppModule& CBrindleAppModule::instance() {
  static CBrindleAppModule module;
  return module;
}

// table_ keeps one reference for the module, and the caller gets another that it must release.
HRESULT CBrindleAppModule::globalInterfaceTable(IGlobalInterfaceTable** table) {
  if (!table) return E_POINTER;
  *table = nullptr;
  if (!table_) {
    IGlobalInterfaceTable* created = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&created));
    if (FAILED(hr)) return hr;
    // The exchange returns the earlier value: null means this thread stored its table, anything
    // else that another thread was first and this copy is surplus.
    if (InterlockedCompareExchangePointer(reinterpret_cast<void**>(&table_), created, nullptr) != nullptr)
      created->Release();
  }
  table_->AddRef();
  *table = table_;
  return S_OK;
}

HRESULT CBrindleAppModule::typeInfo(REFGUID guid, ITypeInfo** info) {
  if (!typeLib_) {
    ITypeLib* loaded = nullptr;
    // REGKIND_NONE loads the library without writing to the registry.
    HRESULT hr = LoadTypeLibEx(reinterpret_cast<LPCOLESTR>(loadedName().c_str()), REGKIND_NONE, &loaded);
    if (FAILED(hr)) return hr;
    // Pages on two threads may load it at once: one copy is kept.
    if (InterlockedCompareExchangePointer(reinterpret_cast<void**>(&typeLib_), loaded, nullptr) != nullptr)
      loaded->Release();
  }
  return typeLib_->GetTypeInfoOfGuid(guid, info);
}

std::u16string CBrindleAppModule::loadedName() const {
  char16_t buffer[MAX_PATH + 4] = {};
  // A failed call returns length 0 and so gives an empty string.
  DWORD length = GetModuleFileNameW(handle_, reinterpret_cast<LPWSTR>(buffer), MAX_PATH);
  return std::u16string(buffer, length);
}

// If the loader reports dir\x.ocx and only dir\x.ocx.so exists, the second name is returned. When
// neither exists, the reported name comes back unchanged.
std::u16string CBrindleAppModule::path() const {
  std::u16string name = loadedName();
  if (!fileExists(name) && fileExists(name + u".so")) name += u".so";
  return name;
}

// Runs one script resource in either direction. Using the same text for both lets removal undo the
// entries that registration made.
HRESULT CBrindleAppModule::applyScript(int resource, bool add) {
  HRSRC found = FindResourceExW(handle_, u"REGISTRY", MAKEINTRESOURCEW(resource), kResourceLanguage);
  HGLOBAL loaded = found ? LoadResource(handle_, found) : nullptr;
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!bytes) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
  // The scripts are ASCII.
  std::u16string script(bytes, bytes + SizeofResource(handle_, found));

  IRegistrar* registrar = nullptr;
  HRESULT hr = AtlCreateRegistrar(&registrar);
  if (FAILED(hr)) return hr;
  const std::u16string module = path();
  // The replacements must be in place before the script runs, because the registrar expands the
  // names while it parses.
  registrar->AddReplacement(u"MODULE", reinterpret_cast<LPCOLESTR>(module.c_str()));
  registrar->AddReplacement(u"APPID", BRINDLE_APPID);
  registrar->AddReplacement(u"OLEMISC", kOleMisc);
  hr = add ? registrar->StringRegister(script.c_str()) : registrar->StringUnregister(script.c_str());
  registrar->Release();
  return hr;
}

// Adding stops at the first failure and leaves the earlier steps in place; DllInstall does the
// undoing. Removing carries on through every step, so one missing entry does not keep the others,
// and returns the first failure.
HRESULT CBrindleAppModule::registerServer(bool add) {
  SystemLocale locale;
  if (add) {
    HRESULT hr = applyScript(kAppIdScript, true);
    if (FAILED(hr)) return hr;
    for (int script : {kPartitionScript, kDroperScript}) {
      hr = applyScript(script, true);
      if (FAILED(hr)) return hr;
    }
    ITypeLib* library = nullptr;
    const std::u16string module = loadedName();
    hr = LoadTypeLibEx(reinterpret_cast<LPCOLESTR>(module.c_str()), REGKIND_NONE, &library);
    if (FAILED(hr)) return hr;
    hr = RegisterTypeLib(library, const_cast<LPOLESTR>(reinterpret_cast<LPCOLESTR>(module.c_str())), nullptr);
    library->Release();
    return hr;
  }
  HRESULT hr = S_OK;
  for (int script : {kPartitionScript, kDroperScript}) {
    HRESULT step = applyScript(script, false);
    if (SUCCEEDED(hr)) hr = step;
  }
  // The version 1.0 and locale 1033 must match the registered library. TYPE_E_REGISTRYACCESS is
  // tolerated, since it also results when the library's keys are already gone.
  HRESULT step = UnRegisterTypeLib(LIBID_BrindleAppLib, 1, 0, 1033, BRINDLE_SYSKIND);
  if (SUCCEEDED(hr) && step != TYPE_E_REGISTRYACCESS) hr = step;
  step = applyScript(kAppIdScript, false);
  return SUCCEEDED(hr) ? step : hr;
}

namespace {

// The proxy/stub registers the module under the name the loader reports;
// point its class at the file that can be loaded.
HRESULT fixProxyServerPath() {
  // Runs after PrxDllRegisterServer, which would otherwise overwrite the corrected value. The
  // proxy's class has the same GUID as the interface IHttpPartition, hence the conversion from an
  // IID.
  const std::u16string module = CBrindleAppModule::instance().path();
  LPOLESTR clsid = nullptr;
  if (FAILED(StringFromCLSID(IID_IHttpPartition, &clsid))) return E_OUTOFMEMORY;
  std::u16string key = u"CLSID\\";
  key += reinterpret_cast<const char16_t*>(clsid);
  key += u"\\InprocServer32";
  CoTaskMemFree(clsid);
  // The size is in bytes and includes the terminator: a path of 10 units gives (10 + 1) * 2 = 22.
  LSTATUS status = RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, module.c_str(),
                                   static_cast<DWORD>((module.size() + 1) * sizeof(char16_t)));
  return HRESULT_FROM_WIN32(status);
}

HRESULT registerAll(bool perUser) {
  // Stays alive until the return, so that all the steps below write through the same mapping.
  ClassesRoot root(perUser);
  if (!root.ready(perUser)) return E_ACCESSDENIED;
  HRESULT hr = CBrindleAppModule::instance().registerServer(true);
  if (SUCCEEDED(hr)) hr = PrxDllRegisterServer();
  if (SUCCEEDED(hr)) hr = fixProxyServerPath();
  return hr;
}

HRESULT unregisterAll(bool perUser) {
  ClassesRoot root(perUser);
  if (!root.ready(perUser)) return E_ACCESSDENIED;
  HRESULT hr = CBrindleAppModule::instance().registerServer(false);
  if (SUCCEEDED(hr)) hr = PrxDllUnregisterServer();
  return hr;
}

// Set by DllInstall and not reset, so later registrations in this process stay per user too.
bool perUserRegistration = false;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (!PrxDllMain(instance, reason, reserved)) return FALSE;
  if (reason == DLL_PROCESS_ATTACH) CBrindleAppModule::instance().setHandle(instance);
  return TRUE;
}

// The order matters: libcurl is released only after the proxy/stub, the lock count and the job
// threads have all agreed, since a running job would still need it.
extern "C" HRESULT WINAPI DllCanUnloadNow(void) {
  HRESULT proxy = PrxDllCanUnloadNow();
  if (proxy != S_OK) return proxy;
  // Job threads run the module's code until they end, and use libcurl.
  if (CBrindleAppModule::instance().lockCount() != 0 || PageBridge::runningJobThreads() != 0) return S_FALSE;
  return PageBridge::releaseLibcurl() ? S_OK : S_FALSE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  // The proxy/stub gets the first try; a class it does not serve falls through to the two
  // factories.
  if (SUCCEEDED(PrxDllGetClassObject(clsid, iid, object))) return S_OK;
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualCLSID(clsid, CLSID_HttpPartition)) return partitionFactory.QueryInterface(iid, object);
  if (IsEqualCLSID(clsid, CLSID_HttpDroper)) return droperFactory.QueryInterface(iid, object);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT WINAPI DllRegisterServer(void) { return registerAll(perUserRegistration); }

extern "C" HRESULT WINAPI DllUnregisterServer(void) { return unregisterAll(perUserRegistration); }

extern "C" HRESULT WINAPI DllInstall(BOOL install, LPCWSTR commandLine) {
  // The whole word only: "USER" selects per-user registration, "users" not.
  if (commandLine && lstrcmpiW(commandLine, u"user") == 0) perUserRegistration = true;
  if (!install) return DllUnregisterServer();
  HRESULT hr = DllRegisterServer();
  // Takes back what a partial registration wrote. The caller still gets the original error, not
  // the result of the removal.
  if (FAILED(hr)) DllUnregisterServer();
  return hr;
}
