#include "activex/CBrindleAppModule.h"

// The registrar of Wine's ATL, which applies the registry scripts.
extern "C" {
#include <atlbase.h>
}

#include <string>

#include "Brindle6.h"
#include "activex/Bstr.h"
#include "activex/ComRef.h"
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

// Lower-case digits of `value` in `base` (10 or 16), as the registry keys
// of a type library write numbers.
std::u16string digits(unsigned long value, unsigned base) {
  std::u16string text;
  do {
    text.insert(text.begin(), u"0123456789abcdef"[value % base]);
    value /= base;
  } while (value);
  return text;
}

std::u16string guidText(REFGUID guid) {
  char16_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

HRESULT setText(const std::u16string& key, const char16_t* name, const std::u16string& text) {
  return HRESULT_FROM_WIN32(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, text.c_str(),
                                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))));
}

// The type library's registration below HKEY_CLASSES_ROOT as the caller has
// it mapped, and nowhere else: the system's registration of a 64-bit
// library also writes its interfaces into the machine's 32-bit view, which
// a per-user registration must not touch. The same keys and values: the
// library's version key with its description, flags, path and help folder,
// and for each automation interface its name, marshaller and library.
HRESULT registerTypeLibraryHere(ITypeLib* library, const std::u16string& path) {
  TLIBATTR* attr = nullptr;
  HRESULT hr = library->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  const std::u16string libId = guidText(attr->guid);
  const std::u16string version = digits(attr->wMajorVerNum, 10) + u"." + digits(attr->wMinorVerNum, 10);
  const std::u16string key = u"TypeLib\\" + libId + u"\\" + version;
  const std::u16string lcid = digits(attr->lcid, 16);
  const char16_t* platform = attr->syskind == SYS_WIN64 ? u"win64" : u"win32";
  const std::u16string flags = digits(attr->wLibFlags, 10);
  library->ReleaseTLibAttr(attr);

  Bstr name, description;
  library->GetDocumentation(-1, name.out(), description.out(), nullptr, nullptr);
  hr = setText(key, nullptr, description.text().empty() ? name.text() : description.text());
  if (SUCCEEDED(hr)) hr = setText(key + u"\\FLAGS", nullptr, flags);
  if (SUCCEEDED(hr)) hr = setText(key + u"\\" + lcid + u"\\" + platform, nullptr, path);
  if (SUCCEEDED(hr)) hr = setText(key + u"\\HELPDIR", nullptr, path.substr(0, path.rfind(u'\\')));
  if (FAILED(hr)) return hr;

  // The system's marshallers of automation interfaces and of dispinterfaces.
  const std::u16string automation = u"{00020424-0000-0000-C000-000000000046}";
  const std::u16string dispatch = u"{00020420-0000-0000-C000-000000000046}";
  for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
    TYPEKIND kind;
    ComRef<ITypeInfo> info;
    if (FAILED(library->GetTypeInfoType(i, &kind)) || (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH) ||
        FAILED(library->GetTypeInfo(i, info.out())))
      continue;
    TYPEATTR* type = nullptr;
    if (FAILED(info->GetTypeAttr(&type))) continue;
    const bool automated = type->wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL);
    const std::u16string iid = guidText(type->guid);
    info->ReleaseTypeAttr(type);
    // Plain interfaces that are not automation-compatible have no marshaller here.
    if (!automated && kind != TKIND_DISPATCH) continue;
    Bstr typeName;
    library->GetDocumentation(i, typeName.out(), nullptr, nullptr, nullptr);
    const std::u16string interfaceKey = u"Interface\\" + iid;
    const std::u16string& marshaller = automated ? automation : dispatch;
    hr = setText(interfaceKey, nullptr, typeName.text());
    if (SUCCEEDED(hr)) hr = setText(interfaceKey + u"\\ProxyStubClsid", nullptr, marshaller);
    if (SUCCEEDED(hr)) hr = setText(interfaceKey + u"\\ProxyStubClsid32", nullptr, marshaller);
    if (SUCCEEDED(hr)) hr = setText(interfaceKey + u"\\TypeLib", nullptr, libId);
    if (SUCCEEDED(hr)) hr = setText(interfaceKey + u"\\TypeLib", u"Version", version);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Whether this build's type library is registered below HKEY_CLASSES_ROOT
// as the caller has it mapped.
bool typeLibraryRegistered() {
  BSTR path = nullptr;
  const bool found = QueryPathOfRegTypeLib(LIBID_BrindleAppLib, 1, 0, 1033, &path) == S_OK;
  SysFreeString(path);
  return found;
}

}  // namespace

CBrindleAppModule& CBrindleAppModule::instance() {
  static CBrindleAppModule module;
  return module;
}

HRESULT CBrindleAppModule::globalInterfaceTable(IGlobalInterfaceTable** table) {
  if (!table) return E_POINTER;
  *table = nullptr;
  if (!table_) {
    ComRef<IGlobalInterfaceTable> created;
    HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalInterfaceTable, created.outVoid());
    if (FAILED(hr)) return hr;
    // The first one made is kept for the process; a later one goes.
    if (InterlockedCompareExchangePointer(reinterpret_cast<void**>(&table_), created.get(), nullptr) == nullptr)
      created.detach();
  }
  *table = ComRef<IGlobalInterfaceTable>::retain(table_).detach();
  return S_OK;
}

HRESULT CBrindleAppModule::typeInfo(REFGUID guid, ITypeInfo** info) {
  if (!typeLib_) {
    ComRef<ITypeLib> loaded;
    HRESULT hr = LoadTypeLibEx(reinterpret_cast<LPCOLESTR>(loadedName().c_str()), REGKIND_NONE, loaded.out());
    if (FAILED(hr)) return hr;
    // Pages on two threads may load it at once: one copy is kept.
    if (InterlockedCompareExchangePointer(reinterpret_cast<void**>(&typeLib_), loaded.get(), nullptr) == nullptr)
      loaded.detach();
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

HRESULT CBrindleAppModule::applyScript(int resource, bool add) {
  HRSRC found = FindResourceExW(handle_, u"REGISTRY", MAKEINTRESOURCEW(resource), kResourceLanguage);
  HGLOBAL loaded = found ? LoadResource(handle_, found) : nullptr;
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!bytes) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
  // The scripts are ASCII.
  std::u16string script(bytes, bytes + SizeofResource(handle_, found));

  ComRef<IRegistrar> registrar;
  HRESULT hr = AtlCreateRegistrar(registrar.out());
  if (FAILED(hr)) return hr;
  const std::u16string module = path();
  registrar->AddReplacement(u"MODULE", reinterpret_cast<LPCOLESTR>(module.c_str()));
  registrar->AddReplacement(u"APPID", BRINDLE_APPID);
  registrar->AddReplacement(u"OLEMISC", kOleMisc);
  return add ? registrar->StringRegister(script.c_str()) : registrar->StringUnregister(script.c_str());
}

HRESULT CBrindleAppModule::registerServer(bool add, bool perUser) {
  SystemLocale locale;
  if (add) {
    HRESULT hr = applyScript(kAppIdScript, true);
    if (FAILED(hr)) return hr;
    for (int script : {kPartitionScript, kDroperScript}) {
      hr = applyScript(script, true);
      if (FAILED(hr)) return hr;
    }
    ComRef<ITypeLib> library;
    const std::u16string module = loadedName();
    hr = LoadTypeLibEx(reinterpret_cast<LPCOLESTR>(module.c_str()), REGKIND_NONE, library.out());
    if (FAILED(hr)) return hr;
    if (perUser) return registerTypeLibraryHere(library.get(), module);
    return RegisterTypeLib(library.get(), const_cast<LPOLESTR>(reinterpret_cast<LPCOLESTR>(module.c_str())), nullptr);
  }
  HRESULT hr = S_OK;
  for (int script : {kPartitionScript, kDroperScript}) {
    HRESULT step = applyScript(script, false);
    if (SUCCEEDED(hr)) hr = step;
  }
  // A library that is not registered has nothing to remove.
  if (typeLibraryRegistered()) {
    HRESULT step = UnRegisterTypeLib(LIBID_BrindleAppLib, 1, 0, 1033, BRINDLE_SYSKIND);
    if (SUCCEEDED(hr) && step != TYPE_E_REGISTRYACCESS) hr = step;
  }
  HRESULT step = applyScript(kAppIdScript, false);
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
  ClassesRoot root(perUser);
  if (!root.ready(perUser)) return E_ACCESSDENIED;
  HRESULT hr = CBrindleAppModule::instance().registerServer(true, perUser);
  if (SUCCEEDED(hr)) hr = PrxDllRegisterServer();
  if (SUCCEEDED(hr)) hr = fixProxyServerPath();
  return hr;
}

HRESULT unregisterAll(bool perUser) {
  ClassesRoot root(perUser);
  if (!root.ready(perUser)) return E_ACCESSDENIED;
  HRESULT hr = CBrindleAppModule::instance().registerServer(false, perUser);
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
