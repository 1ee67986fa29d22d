/*
 * Plays the browser for an NPAPI plug-in: it loads the plug-in library, hands it a table of static
 * functions and calls back through the table that the plug-in fills in. Those functions find the
 * one fake through a global pointer and keep books on memory, object references and the calling
 * thread, so misuse becomes a recorded violation instead of a crash. Job threads put calls in a
 * locked queue, which runs only when the test drains it with runPending or runUntil. Construction
 * loads the library, and initialize must succeed before an instance is made, because it fills the
 * plug-in's table.
 */
#include "FirefoxPlugin/FakeBrowser.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer does not follow the dynamic TLS blocks of a library
// loaded with dlopen: a block freed as one job thread ends and handed to the
// next thread shows as a race inside _dl_deallocate_tls. The programs that
// link the engine statically use static TLS and never meet it.
extern "C" const char* __tsan_default_suppressions() { return "race:_dl_deallocate_tls\n"; }
#endif

namespace support {

namespace {

// NPAPI callbacks are plain function pointers, and most carry nothing that leads back to the fake,
// so they go through this. A second fake would take it over, so one lives at a time.
FakeBrowser* current = nullptr;
const char kMimeType[] = "application/npbrindle6";

// Function is deduced from the member passed in, so the symbol is cast to exactly that member's
// type.
template <typename Function>
bool lookUp(void* library, const char* name, Function*& out, std::string& failure) {
  out = reinterpret_cast<Function*>(::dlsym(library, name));
  if (out == nullptr) failure += std::string("missing ") + name + "; ";
  return out != nullptr;
}

}  // namespace

std::string FakeBrowser::defaultPluginPath() { return TVRL_PLUGIN_DIR "/npBrindle6.so"; }

// The constructing thread becomes the browser thread that checkThread compares against, so the
// fake must be built on the thread that drives it.
FakeBrowser::FakeBrowser(const std::string& pluginPath) : browserThread_(std::this_thread::get_id()) {
  current = this;
  // As QtWebKit builds it: version 0x001A, the table ending after
  // urlredirectresponse, short of the full layout.
  browserTable_.size = offsetof(NPNetscapeFuncs, initasyncsurface);
  browserTable_.version = 0x001A;
  browserTable_.memalloc = memAlloc;
  browserTable_.memfree = memFree;
  browserTable_.getvalue = getValue;
  browserTable_.setvalue = setValue;
  browserTable_.getstringidentifier = getStringIdentifier;
  browserTable_.createobject = createObject;
  browserTable_.retainobject = retainObject;
  browserTable_.releaseobject = releaseObject;
  browserTable_.invokeDefault = invokeDefault;
  browserTable_.releasevariantvalue = releaseVariantValue;
  browserTable_.pluginthreadasynccall = pluginThreadAsyncCall;
  // The size is input to the plug-in: it tells how much of the table may be filled.
  pluginTable_.size = sizeof pluginTable_;

  pageClass_.structVersion = NP_CLASS_STRUCT_VERSION;
  pageClass_.allocate = pageAllocate;
  pageClass_.deallocate = pageDeallocate;
  pageClass_.invokeDefault = pageInvokeDefault;

  // RTLD_NOW makes an unresolved function fail here, with a message, rather than at its first call
  // in some later test.
  library_ = ::dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    failure_ = ::dlerror();
    return;
  }
  bool all = lookUp(library_, "NP_GetEntryPoints", NP_GetEntryPoints, failure_);
  // The lookup stands left of && so that it runs even after an earlier one failed. With two
  // symbols absent, failure_ reads "missing NP_Initialize; missing NP_Shutdown; ".
  all = lookUp(library_, "NP_Initialize", NP_Initialize, failure_) && all;
  all = lookUp(library_, "NP_Shutdown", NP_Shutdown, failure_) && all;
  all = lookUp(library_, "NP_GetMIMEDescription", NP_GetMIMEDescription, failure_) && all;
  all = lookUp(library_, "NP_GetValue", NP_GetValue, failure_) && all;
  if (!all) {
    ::dlclose(library_);
    library_ = nullptr;
  }
}

FakeBrowser::~FakeBrowser() {
  // A pdata still set marks an instance the plug-in has not torn down. This runs while current is
  // set, since destroy may call back into the browser table.
  for (auto& instance : instances_) {
    if (instance->pdata != nullptr && pluginTable_.destroy != nullptr) pluginTable_.destroy(instance.get(), nullptr);
  }
  // Dropped after the destroy calls, so that whatever those queued goes too.
  dropPending();
  // The library stays loaded: job threads of the process may still run in
  // it, exactly as a browser keeps a plug-in until it exits.
  current = nullptr;
}

NPError FakeBrowser::initialize() { return NP_Initialize(&browserTable_, &pluginTable_); }

// The instance is returned and kept even when newp fails; the result is told only through error.
// Each NPP_t has its own allocation and stays until the fake goes, so the pointer holds while the
// list grows and after destroyInstance.
NPP FakeBrowser::newInstance(NPError* error) {
  instances_.push_back(std::make_unique<NPP_t>());
  NPP instance = instances_.back().get();
  instance->pdata = nullptr;
  instance->ndata = this;
  // newp takes a writable char pointer, so it gets a copy; sizeof includes the terminating NUL.
  char mime[sizeof kMimeType];
  std::memcpy(mime, kMimeType, sizeof kMimeType);
  const NPError result = pluginTable_.newp(mime, instance, NP_EMBED, 0, nullptr, nullptr, nullptr);
  if (error != nullptr) *error = result;
  return instance;
}

NPError FakeBrowser::destroyInstance(NPP instance) {
  // Seeding with a known non-null address separates three outcomes: unchanged, cleared to null, or
  // replaced by data the plug-in made, which is a violation.
  NPSavedData* saved = reinterpret_cast<NPSavedData*>(this);  // must be cleared or left alone
  const NPError result = pluginTable_.destroy(instance, &saved);
  if (saved != nullptr && saved != reinterpret_cast<NPSavedData*>(this)) violation("saved data produced");
  return result;
}

// The plug-in hands over a reference with the object, which the caller gives back with release.
NPObject* FakeBrowser::scriptable(NPP instance) {
  NPObject* object = nullptr;
  if (pluginTable_.getvalue(instance, NPPVpluginScriptableNPObject, &object) != NPERR_NO_ERROR) return nullptr;
  return object;
}

NPIdentifier FakeBrowser::identifier(const std::string& name) { return getStringIdentifier(name.c_str()); }

// False means either that the object has no such method or that the method itself refused; in the
// first case result is untouched.
bool FakeBrowser::invoke(NPObject* object, const std::string& method, const std::vector<NPVariant>& args,
                         NPVariant* result) {
  NPIdentifier name = identifier(method);
  if (!object->_class->hasMethod(object, name)) return false;
  return object->_class->invoke(object, name, args.data(), static_cast<uint32_t>(args.size()), result);
}

// The result starts as Void so that anything the plug-in stores there shows, and it is then
// released. The argument only borrows text and is not released.
bool FakeBrowser::postMessage(NPObject* object, const std::string& text) {
  NPVariant result;
  result.type = NPVariantType_Void;
  const bool ok = invoke(object, "postMessage", {stringVariant(text)}, &result);
  if (result.type != NPVariantType_Void) violation("postMessage gave a result");
  releaseVariantValue(&result);
  return ok;
}

bool FakeBrowser::setProperty(NPObject* object, const std::string& name, const NPVariant& value) {
  NPIdentifier id = identifier(name);
  if (!object->_class->hasProperty(object, id)) return false;
  return object->_class->setProperty(object, id, &value);
}

// After the release result is Void again, so the caller learns only whether the plug-in answered.
bool FakeBrowser::getProperty(NPObject* object, const std::string& name, NPVariant* result) {
  NPIdentifier id = identifier(name);
  result->type = NPVariantType_Void;
  const bool ok = object->_class->getProperty(object, id, result);
  // As a browser does: whatever the plug-in put there is released.
  releaseVariantValue(result);
  return ok;
}

// createObject reaches pageAllocate through the class, so the object is a whole PageFunction, and
// the cast relies on header being at its start. It comes with one reference, which the caller must
// release.
FakeBrowser::PageFunction* FakeBrowser::newPageFunction(std::function<void(const std::string&)> reaction) {
  auto* function = reinterpret_cast<PageFunction*>(createObject(nullptr, &pageClass_));
  function->reaction = std::move(reaction);
  return function;
}

// Takes no reference: the variant borrows the caller's.
NPVariant FakeBrowser::objectVariant(NPObject* object) const {
  NPVariant variant;
  variant.type = NPVariantType_Object;
  variant.value.objectValue = object;
  return variant;
}

// Points into text without copying, so text must outlive the variant. It must not go to
// releaseVariantValue, where memFree would report memory it never handed out.
NPVariant FakeBrowser::stringVariant(const std::string& text) {
  NPVariant variant;
  variant.type = NPVariantType_String;
  variant.value.stringValue.UTF8Characters = text.data();
  variant.value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
  return variant;
}

void FakeBrowser::retain(NPObject* object) { retainObject(object); }
void FakeBrowser::release(NPObject* object) { releaseObject(object); }

// The pointer is only a lookup key and is never followed, so asking about a freed object is fine
// and gives 0.
uint32_t FakeBrowser::references(NPObject* object) const {
  const auto it = objects_.find(object);
  return it == objects_.end() ? 0 : it->second;
}

size_t FakeBrowser::liveObjects() const { return objects_.size(); }

// Runs until the queue is empty, including calls queued by the calls it runs. The instance of a
// call is not consulted, so one queued for a destroyed instance still reaches the plug-in, which
// has to discard it.
size_t FakeBrowser::runPending() {
  size_t ran = 0;
  for (;;) {
    Call call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (calls_.empty()) return ran;
      call = calls_.front();
      calls_.pop_front();
    }
    // Run with the lock released: the call may enter browser functions that take the same
    // non-recursive mutex, and would deadlock otherwise.
    call.func(call.userData);
    ++ran;
  }
}

// The condition is tested only after the queue has been drained, and again once at the deadline,
// so a change that comes without a queued call may be noticed late. A condition that stays false
// turns this into pumping events for timeoutMs.
bool FakeBrowser::runUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    runPending();
    if (done()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!callQueued_.wait_until(lock, deadline, [this] { return !calls_.empty(); })) break;
  }
  runPending();
  return done();
}

size_t FakeBrowser::pendingCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.size();
}

void FakeBrowser::dropPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void FakeBrowser::refuseAllocations(std::function<bool(uint32_t)> refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuse_ = std::move(refuse);
}

size_t FakeBrowser::outstandingAllocations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t bytes = 0;
  // Sizes are as requested, so a zero-byte block adds nothing: blocks of 10 and 0 bytes give 10.
  for (const auto& [ptr, size] : allocations_) bytes += size;
  return bytes;
}

std::vector<std::string> FakeBrowser::violations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

// Takes mutex_, so code already holding it must append to violations_ directly, as memFree does.
void FakeBrowser::violation(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  violations_.push_back(what);
}

// Only records the breach; the calling function carries on.
void FakeBrowser::checkThread(const char* function) {
  if (std::this_thread::get_id() != browserThread_) violation(std::string(function) + " off the browser thread");
}

void* FakeBrowser::memAlloc(uint32_t size) {
  current->checkThread("NPN_MemAlloc");
  std::lock_guard<std::mutex> lock(current->mutex_);
  // The predicate runs under mutex_, so it must not call anything on the fake that locks.
  if (current->refuse_ && current->refuse_(size)) return nullptr;
  // A zero-byte request still gets a real block, so null keeps meaning a refusal or exhausted
  // memory.
  void* ptr = std::malloc(size == 0 ? 1 : size);
  current->allocations_.emplace(ptr, size);
  return ptr;
}

void FakeBrowser::memFree(void* ptr) {
  current->checkThread("NPN_MemFree");
  {
    std::lock_guard<std::mutex> lock(current->mutex_);
    // Erasing first catches a second free, a foreign pointer and null alike; none of them reaches
    // std::free.
    if (current->allocations_.erase(ptr) == 0) {
      current->violations_.push_back("NPN_MemFree of memory not from NPN_MemAlloc");
      return;
    }
  }
  std::free(ptr);
}

NPError FakeBrowser::getValue(NPP, NPNVariable, void*) { return NPERR_GENERIC_ERROR; }

NPError FakeBrowser::setValue(NPP, NPPVariable, void*) { return NPERR_GENERIC_ERROR; }

// Equal names give the same pointer for the fake's whole life, which lets the plug-in compare
// identifiers by address. The string sits behind its own allocation, so its address does not move.
NPIdentifier FakeBrowser::getStringIdentifier(const NPUTF8* name) {
  current->checkThread("NPN_GetStringIdentifier");
  auto& slot = current->identifiers_[name];
  if (!slot) slot = std::make_unique<std::string>(name);
  return slot.get();
}

NPObject* FakeBrowser::createObject(NPP npp, NPClass* aClass) {
  current->checkThread("NPN_CreateObject");
  NPObject* object = aClass->allocate != nullptr ? aClass->allocate(npp, aClass)
                                                 : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
  if (object == nullptr) return nullptr;
  object->_class = aClass;
  object->referenceCount = 1;
  // The count is held here as well as in the header, so a freed object can be recognised without
  // reading its memory.
  current->objects_[object] = 1;
  return object;
}

NPObject* FakeBrowser::retainObject(NPObject* object) {
  current->checkThread("NPN_RetainObject");
  auto it = current->objects_.find(object);
  if (it == current->objects_.end()) {
    current->violation("NPN_RetainObject of a freed object");
    return object;
  }
  object->referenceCount = ++it->second;
  return object;
}

void FakeBrowser::releaseObject(NPObject* object) {
  current->checkThread("NPN_ReleaseObject");
  auto it = current->objects_.find(object);
  if (it == current->objects_.end()) {
    current->violation("NPN_ReleaseObject of a freed object");
    return;
  }
  object->referenceCount = --it->second;
  if (it->second != 0) return;
  // The entry stays in objects_ with count 0, so the object still counts as live.
  if (current->invoking_.count(object) != 0) {
    current->violation("a page function was freed while it ran");
    return;  // kept, so the running call does not fault
  }
  // Forgotten before it is freed, because deallocate may release further objects and change the
  // map, and a later use of this pointer must be seen as stale.
  current->objects_.erase(it);
  if (object->_class->deallocate != nullptr)
    object->_class->deallocate(object);
  else
    std::free(object);
}

bool FakeBrowser::invokeDefault(NPP, NPObject* object, const NPVariant* args, uint32_t argCount,
                                NPVariant* result) {
  current->checkThread("NPN_InvokeDefault");
  if (current->objects_.count(object) == 0) {
    current->violation("NPN_InvokeDefault on a freed object");
    return false;
  }
  if (object->_class->invokeDefault == nullptr) return false;
  // Calls can nest when a reaction makes the plug-in call the same function again. The inner
  // insert finds the mark present, so only the outermost call removes it.
  const bool outer = current->invoking_.insert(object).second;
  const bool ok = object->_class->invokeDefault(object, args, argCount, result);
  if (outer) current->invoking_.erase(object);
  return ok;
}

void FakeBrowser::releaseVariantValue(NPVariant* variant) {
  current->checkThread("NPN_ReleaseVariantValue");
  if (variant->type == NPVariantType_String) {
    memFree(const_cast<NPUTF8*>(variant->value.stringValue.UTF8Characters));
  } else if (variant->type == NPVariantType_Object) {
    releaseObject(variant->value.objectValue);
  }
  // Resetting to Void makes a second release of the same variant do nothing.
  variant->type = NPVariantType_Void;
  variant->value.objectValue = nullptr;
}

// The one browser function meant for job threads, so it has no thread check. The notification
// wakes a waiting runUntil. With no fake alive the call is dropped.
void FakeBrowser::pluginThreadAsyncCall(NPP instance, NPN_AsyncCallFunc func, void* userData) {
  if (current == nullptr) return;
  std::lock_guard<std::mutex> lock(current->mutex_);
  current->calls_.push_back({instance, func, userData});
  current->callQueued_.notify_all();
}

NPObject* FakeBrowser::pageAllocate(NPP, NPClass*) { return &(new PageFunction)->header; }

void FakeBrowser::pageDeallocate(NPObject* object) { delete reinterpret_cast<PageFunction*>(object); }

bool FakeBrowser::pageInvokeDefault(NPObject* object, const NPVariant* args, uint32_t argCount, NPVariant*) {
  auto* function = reinterpret_cast<PageFunction*>(object);
  if (argCount != 1 || args[0].type != NPVariantType_String) {
    current->violation("page function called without one string");
    return false;
  }
  const NPString& text = args[0].value.stringValue;
  std::string message(text.UTF8Characters, text.UTF8Length);
  // Reads the byte just past the counted text, so the plug-in's buffer must hold one more than the
  // length: for "ok", length 2, index 2 must be NUL.
  if (text.UTF8Characters[text.UTF8Length] != '\0') current->violation("message text not NUL-terminated");
  // Stored before the reaction runs, so a reaction that looks at received finds its own message
  // there.
  function->received.push_back(message);
  if (function->reaction) function->reaction(message);
  return true;
}

}  // namespace support
