// A test container for the COM control, built with Winelib and run under
// Wine. It hosts Wine's JScript engine through IActiveScript, as a browser
// hosts a page's script, and offers the script one named object, `host`:
//
//   host.log(text)           one line on standard output
//   host.done()              ends the run once the script returns
//   host.pump(ms)            processes window messages (events) for ms
//   host.advise(obj)         connects a C++ sink to the object's
//                            _IHttpPartitionEvents; it logs "sink:" + text
//   host.setSite(obj, flag)  gives the object a site (true) or takes it (false)
//   host.canUnloadNow()      the control module's DllCanUnloadNow result
//   host.offerFiles(path...) puts the paths on the clipboard as a file
//                            manager does when the user copies them
//   host.exists(path)        whether the file or folder exists
//
// After the script, each text the process wrote to the debugger output
// comes as one line "debug:" + its bytes in hexadecimal.
//
// Usage: ScriptHost script SCRIPT.js TIMEOUT_MS
//        ScriptHost typelib MODULE   (dumps the module's type library)
//        ScriptHost drop PROGID (files PATH... | text)
//        ScriptHost objects MODULE   (creates each class through the module's
//                                     class factories and reports what its
//                                     objects answer)
//        ScriptHost teardown MODULE CLSID (a container that lets go of the
//                                     drop area before its parent window goes)
// The drop mode hosts the drop area (PROGID: a ProgID or a class id) with
// atl.dll in a window, gives it a
// function that logs "drop:" + text, and drags a file list (or only text)
// onto it with OLE drag and drop; it logs the drag's "effect:".
// The page's thread is this program's main thread, a single-threaded
// apartment that pumps messages while the script waits for events. Exit
// code 0 once the script called done(), 3 on a script error, 4 on timeout.
// It is built for the width of the control it tests, whose module name and
// identifiers come from the build (TVRL_ACTIVEX_DLL, TVRL_CLSID_*, TVRL_IID_*).
#include <windows.h>
#include <activscp.h>
#include <dispex.h>
#include <ocidl.h>
#include <objsafe.h>
#include <olectl.h>

#include <shlobj.h>
extern "C" {
#include <atlbase.h>
}

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const CLSID kClsidJScript = {0xf414c260, 0x6ac0, 0x11cf, {0xb6, 0xd1, 0x00, 0xaa, 0x00, 0xbb, 0xbb, 0x58}};

// A `length` of -1 means the text ends at its NUL: the converter then counts that NUL, and it is
// popped off again, so u"ab" gives 3 bytes and a string of 2. With an explicit length nothing is
// popped and embedded NULs are kept. Null text, a length of 0 and a failed conversion all give an
// empty string.
std::string utf8(const char16_t* text, int length = -1) {
  if (!text) return std::string();
  // The first call, without a buffer, measures the bytes needed; the second fills exactly that
  // many.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  if (length < 0 && !out.empty()) out.pop_back();  // the NUL
  return out;
}

// The explicit size keeps embedded NULs and means no terminator is counted, so the result needs no
// trimming as in utf8(). Empty input measures as 0 units and comes back empty.
std::u16string utf16(const std::string& text) {
  int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(units, u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), units);
  return out;
}

// Closing line breaks are stripped so that one call yields one line; breaks inside the text stay.
// The flush puts the line out at once, so the lines written so far survive if the process is ended
// from outside.
void printLine(const std::string& line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Runs the message loop for about `ms` milliseconds. The queue is emptied at least once, so
// pump(0) still delivers what is waiting. The null window filter takes in the messages of all
// windows of this thread, including the hidden one through which COM delivers calls to the
// apartment.
void pump(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  for (;;) {
    MSG msg;
    // The queue is emptied before the wait below, because MsgWaitForMultipleObjects wakes for
    // input that is new since the queue was last looked at; a message left behind could sit there
    // until the time is up.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    const DWORD now = GetTickCount();
    // The signed difference holds across the wrap of the tick count: with end 0x00000010 and now
    // 0xFFFFFFF0 it is 0x20, so 32 ms are left. It also means that an `ms` of 0x80000000 or more
    // counts as already over and the function returns after one pass.
    if (static_cast<LONG>(end - now) <= 0) return;
    // With no handles to wait on, this sleeps until a message arrives or the remaining time runs
    // out, so the loop does not spin.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
  }
}

// Processes messages until `done` holds, for at most `ms`; true when it holds.
template <class Done>
bool pumpUntil(Done done, DWORD ms = 30000) {
  const DWORD end = GetTickCount() + ms;
  // The condition is tested before the deadline, so a condition that already holds gives true even
  // with no time left. Each round pumps for 20 ms, which is also how far a call can run over `ms`.
  while (!done()) {
    if (static_cast<LONG>(end - GetTickCount()) <= 0) return false;
    pump(20);
  }
  return true;
}

// IUnknown of an object that lives on the stack (or for the whole run): no
// count is kept. It answers IUnknown and the interfaces `answers` accepts.
#define STACK_OBJECT_UNKNOWN(iface, answers)                                    \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override { \
    if (IsEqualIID(iid, IID_IUnknown) || answers) {                             \
      *object = static_cast<iface*>(this);                                      \
      return S_OK;                                                              \
    }                                                                           \
    *object = nullptr;                                                          \
    return E_NOINTERFACE;                                                       \
  }                                                                             \
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }                       \
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

// IDispatch with a fixed table of names; Invoke goes to one function.
class SimpleDispatch : public IDispatch {
 public:
  // The order of the names is part of the contract with call(): a name's id is its index plus 1.
  // New names go at the end, or the case numbers in the derived class no longer fit.
  explicit SimpleDispatch(std::vector<std::u16string> names) : names_(std::move(names)) {}
  virtual ~SimpleDispatch() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || answers(iid)) {
      *object = static_cast<IDispatch*>(this);
      // The reference belongs to the caller. An extra interface accepted by answers() gets this
      // same IDispatch pointer, so answers() may accept just ids that are served through
      // IDispatch.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  // There is no type information; callers have to go through GetIDsOfNames and Invoke.
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Compares with case and gives index + 1, since id 0 is DISPID_VALUE, the object's default
  // member. For Host, u"pump" at index 2 becomes 3 and reaches `case 3`. An unknown name gets
  // DISPID_UNKNOWN and fails the call, but the names after it are still looked up.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      for (size_t n = 0; n < names_.size(); ++n)
        if (names_[n] == names[i]) ids[i] = static_cast<DISPID>(n + 1);
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  // The kind of invocation is not looked at, so a property read of a name reaches call() just as a
  // method call does.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    return call(id, params, result);
  }

 protected:
  // Hook for a derived class that stands for a further interface id; the default adds none.
  virtual bool answers(REFIID) { return false; }
  // Receives the id given out by GetIDsOfNames. `result` is null when the caller has no use for a
  // return value, so an override must test it before writing.
  virtual HRESULT call(DISPID id, DISPPARAMS* params, VARIANT* result) = 0;

  // Positional argument `i` (arguments arrive in reverse order).
  static VARIANT* argument(DISPPARAMS* params, UINT i) {
    // For f(a, b) cArgs is 2 and rgvarg holds b, a: argument 0 is rgvarg[2 - 1 - 0], which is a.
    // Null means the argument was not passed. The pointer goes into the caller's array and is not
    // to be cleared.
    if (!params || i >= params->cArgs) return nullptr;
    return &params->rgvarg[params->cArgs - 1 - i];
  }
  // Turns an argument into UTF-8 whatever its type, so the number 5 gives "5". A missing argument
  // and one that cannot be converted both give an empty string, so call() cannot tell them apart.
  static std::string text(DISPPARAMS* params, UINT i) {
    VARIANT* v = argument(params, i);
    if (!v) return std::string();
    VARIANT copy;
    VariantInit(&copy);
    // The conversion goes into a variant of its own, which leaves the caller's argument as it was
    // and has to be cleared here.
    if (FAILED(VariantChangeType(&copy, v, 0, VT_BSTR))) return std::string();
    // The BSTR's stored length is used instead of its NUL, so text with embedded NULs arrives
    // whole.
    std::string out = utf8(V_BSTR(&copy), SysStringLen(V_BSTR(&copy)));
    VariantClear(&copy);
    return out;
  }

 private:
  std::vector<std::u16string> names_;
  // Starts at 1, the creator's reference. Whoever calls `new` has to Release once, as advise() and
  // runScript() do.
  LONG refs_ = 1;
};

// The C++ sink of _IHttpPartitionEvents: logs each message it receives.
class EventSink : public SimpleDispatch {
 public:
  explicit EventSink(const IID& events) : SimpleDispatch({u"recvMessage"}), events_(events) {}

 protected:
  // Lets a connection point that queries the sink for the events interface itself succeed; it gets
  // the IDispatch pointer and calls through Invoke.
  bool answers(REFIID iid) override { return IsEqualIID(iid, events_); }
  HRESULT call(DISPID id, DISPPARAMS* params, VARIANT*) override {
    // Id 1 is what the name table gives recvMessage. Other ids are accepted without a line and
    // also return S_OK, so the event source sees no failure.
    if (id == 1) printLine("sink:" + text(params, 0));
    return S_OK;
  }

 private:
  // A copy, since the caller's IID is a local that ends before the sink does.
  IID events_;
};

// A site for objects that want one; it offers nothing.
class EmptySite : public IUnknown {
 public:
  // Anything but IUnknown is refused, so an object that asks its site for services gets
  // E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown)) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts: the object is static and is not deleted by Release, however often it is called.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};
// Has to outlive the call that hands it out, because an object may hold on to its site until
// SetSite(nullptr).
EmptySite emptySite;

// The object the script sees. The position of each name in the constructor's list fixes the case
// number in call(), so the two change together. A failure HRESULT from call() goes back to the
// script engine as the result of the script's call, while -1 values are ordinary results the
// script can test.
class Host : public SimpleDispatch {
 public:
  Host()
      : SimpleDispatch(
            {u"log", u"done", u"pump", u"advise", u"setSite", u"canUnloadNow", u"offerFiles", u"exists"}) {}
  // Set by the script's done() and polled by runScript(), which stops pumping once it is true.
  bool finished = false;

 protected:
  HRESULT call(DISPID id, DISPPARAMS* params, VARIANT* result) override {
    switch (id) {
      case 1:
        printLine(text(params, 0));
        return S_OK;
      case 2:
        // Sets the flag and nothing more: the script goes on to its own end, and the run stops
        // when control is back in runScript()'s loop.
        finished = true;
        return S_OK;
      case 3: {
        VARIANT* ms = argument(params, 0);
        VARIANT copy;
        VariantInit(&copy);
        // This is a message loop nested inside the script's call, so events can run script
        // functions before host.pump returns. An argument that is missing or not convertible to a
        // number pumps nothing. The VT_I4 copy owns no memory and needs no clearing.
        if (ms && SUCCEEDED(VariantChangeType(&copy, ms, 0, VT_I4))) pump(static_cast<DWORD>(V_I4(&copy)));
        return S_OK;
      }
      case 4:
        return advise(argument(params, 0), result);
      case 5:
        return setSite(argument(params, 0), argument(params, 1));
      case 6:
        return canUnloadNow(result);
      case 7:
        return offerFiles(params);
      case 8:
        // Without a place for the answer the file is not looked up at all.
        if (result) {
          V_VT(result) = VT_BOOL;
          // The attributes can be read for files and folders alike, so one test covers both.
          V_BOOL(result) = GetFileAttributesW(utf16(text(params, 0)).c_str()) != INVALID_FILE_ATTRIBUTES
                               ? VARIANT_TRUE
                               : VARIANT_FALSE;
        }
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  // Gives a borrowed pointer, without AddRef, that is good as long as the argument is. VT_DISPATCH
  // and VT_UNKNOWN share the same slot of the union, and an IDispatch is an IUnknown, so one
  // accessor serves both. By-reference variants have another type and are refused.
  static IUnknown* object(VARIANT* v) {
    if (!v || (V_VT(v) != VT_DISPATCH && V_VT(v) != VT_UNKNOWN) || !V_UNKNOWN(v)) return nullptr;
    return V_UNKNOWN(v);
  }

  // Finds the events interface, then the connection point for it, and connects a new EventSink. Up
  // to FindConnectionPoint a failure is returned as such; a refusal by Advise itself comes back as
  // the value -1 with S_OK, so that a script can log it.
  HRESULT advise(VARIANT* target, VARIANT* result) {
    IUnknown* obj = object(target);
    if (!obj) return E_INVALIDARG;
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = obj->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr)) return hr;
    // This is IID_NULL when no source interface was found, and then the look-up on the next lines
    // decides the outcome.
    const IID events = eventsIid(obj);
    IConnectionPoint* point = nullptr;
    hr = container->FindConnectionPoint(events, &point);
    // The connection point carries a reference of its own, so the container can go before it is
    // used.
    container->Release();
    if (FAILED(hr)) return hr;
    EventSink* sink = new EventSink(events);
    DWORD cookie = 0;
    hr = point->Advise(static_cast<IDispatch*>(sink), &cookie);
    // Gives up the creator's reference. After a successful Advise the connection point's reference
    // keeps the sink alive; after a failed one this call deletes it.
    sink->Release();
    point->Release();
    if (result) {
      V_VT(result) = VT_I4;
      V_I4(result) = FAILED(hr) ? -1 : static_cast<LONG>(cookie);
    }
    return S_OK;
  }

  // The default source interface of the object's class, found through its
  // dispatch type information's library.
  static IID eventsIid(IUnknown* obj) {
    // Stays IID_NULL unless a source interface is met. The loops go through all coclasses of the
    // library and overwrite this each time, so with several source interfaces the last one's GUID
    // is returned.
    IID found = IID_NULL;
    IDispatch* dispatch = nullptr;
    if (FAILED(obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) return found;
    ITypeInfo* info = nullptr;
    ITypeLib* lib = nullptr;
    UINT index = 0;
    // If the first call succeeds and the second fails, `info` is set and `lib` is not; that is why
    // `lib` is released inside the block and `info` after it.
    if (SUCCEEDED(dispatch->GetTypeInfo(0, 0, &info)) && SUCCEEDED(info->GetContainingTypeLib(&lib, &index))) {
      for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        TYPEKIND kind;
        if (FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_COCLASS) continue;
        ITypeInfo* coclass = nullptr;
        if (FAILED(lib->GetTypeInfo(i, &coclass))) continue;
        TYPEATTR* attr = nullptr;
        coclass->GetTypeAttr(&attr);
        for (UINT n = 0; attr && n < attr->cImplTypes; ++n) {
          INT flags = 0;
          coclass->GetImplTypeFlags(n, &flags);
          // The source flag marks interfaces that the class calls and does not implement, which is
          // what a sink connects to.
          if (!(flags & IMPLTYPEFLAG_FSOURCE)) continue;
          HREFTYPE ref;
          ITypeInfo* source = nullptr;
          TYPEATTR* sourceAttr = nullptr;
          // Each step needs the one before: index to reference, reference to type information,
          // type information to its attributes.
          if (SUCCEEDED(coclass->GetRefTypeOfImplType(n, &ref)) && SUCCEEDED(coclass->GetRefTypeInfo(ref, &source)) &&
              SUCCEEDED(source->GetTypeAttr(&sourceAttr))) {
            // The GUID is copied out first, since ReleaseTypeAttr gives the memory back.
            found = sourceAttr->guid;
            source->ReleaseTypeAttr(sourceAttr);
          }
          // Outside the `if`, because `source` may be set although reading its attributes failed.
          if (source) source->Release();
        }
        if (attr) coclass->ReleaseTypeAttr(attr);
        coclass->Release();
      }
      lib->Release();
    }
    if (info) info->Release();
    dispatch->Release();
    return found;
  }

  HRESULT setSite(VARIANT* target, VARIANT* flag) {
    IUnknown* obj = object(target);
    if (!obj) return E_INVALIDARG;
    IObjectWithSite* withSite = nullptr;
    HRESULT hr = obj->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite));
    if (FAILED(hr)) return hr;
    // Only a real boolean true gives the site. A missing flag, false, or a number such as 1
    // (VT_I4) takes the site away.
    const bool give = flag && V_VT(flag) == VT_BOOL && V_BOOL(flag) != VARIANT_FALSE;
    hr = withSite->SetSite(give ? &emptySite : nullptr);
    withSite->Release();
    return hr;
  }

  HRESULT offerFiles(DISPPARAMS* params);

  HRESULT canUnloadNow(VARIANT* result) {
    // GetModuleHandleW neither loads the module nor adds to its load count, so the question does
    // not change the state it asks about.
    HMODULE module = GetModuleHandleW(TVRL_ACTIVEX_DLL);
    using CanUnload = HRESULT(WINAPI*)();
    FARPROC found = module ? GetProcAddress(module, "DllCanUnloadNow") : nullptr;
    CanUnload entry = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(found));
    if (result) {
      V_VT(result) = VT_I4;
      // 0 (S_OK) means the module could be unloaded, 1 (S_FALSE) that something still holds it; -1
      // stands for a module that is not loaded or lacks the export.
      V_I4(result) = entry ? entry() : -1;
    }
    return S_OK;
  }
};

// The script engine's way back to this program. It lives on runScript()'s stack and ignores
// reference counts, so the engine has to be closed before that function returns.
class ScriptSite : public IActiveScriptSite {
 public:
  explicit ScriptSite(Host* host) : host_(host) {}
  // Set by OnScriptError; it ends the wait in runScript() and leads to exit code 3 even if done()
  // was called as well.
  bool failed = false;

  STACK_OBJECT_UNKNOWN(IActiveScriptSite, IsEqualIID(iid, IID_IActiveScriptSite))
  HRESULT STDMETHODCALLTYPE GetLCID(LCID*) override { return E_NOTIMPL; }
  // The engine calls this to turn the name registered with AddNamedItem into an object. It may ask
  // for the object, its type information or both; the type information is answered with null, so
  // members are found by name at run time.
  HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** info) override {
    if (info) *info = nullptr;
    if (std::u16string(name) != u"host") return TYPE_E_ELEMENTNOTFOUND;
    if (mask & SCRIPTINFO_IUNKNOWN) {
      *item = static_cast<IDispatch*>(host_);
      // The engine releases the item when it is done with it, so it gets a reference of its own.
      host_->AddRef();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* error) override {
    EXCEPINFO info = {};
    DWORD context = 0;
    ULONG line = 0;
    LONG column = 0;
    // The strings in `info` now belong to this function, hence the three SysFreeString calls
    // below; freeing a null BSTR does nothing, so unfilled members are no concern.
    error->GetExceptionInfo(&info);
    error->GetSourcePosition(&context, &line, &column);
    std::fprintf(stderr, "script error at line %lu: %s\n", static_cast<unsigned long>(line + 1),
                 utf8(info.bstrDescription).c_str());
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    failed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnEnterScript() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnLeaveScript() override { return S_OK; }

 private:
  // Borrowed: runScript() holds the reference, and releases it after the engine is closed.
  Host* host_;
};

// Binary mode keeps the bytes as they are, line ends included. A file that cannot be opened reads
// as empty, without an error.
std::string readFile(const char* path) {
  std::string content;
  if (FILE* file = std::fopen(path, "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
    std::fclose(file);
  }
  return content;
}

// What the process wrote to the debugger output (OutputDebugStringA raises
// DBG_PRINTEXCEPTION_C with the text's length and bytes), one entry per call.
std::vector<std::string> debugOutput;

// For "abc" the first parameter is 4 and the second points to the bytes; 3 are stored. The test
// for a length above 0 keeps the subtraction from wrapping. The search always continues, so the
// exception still reaches the handler that OutputDebugStringA relies on, and other exceptions pass
// through untouched.
LONG CALLBACK recordDebugOutput(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2 &&
      record->ExceptionInformation[0] > 0)
    debugOutput.emplace_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]),
                             record->ExceptionInformation[0] - 1);  // without the NUL
  return EXCEPTION_CONTINUE_SEARCH;
}

// Besides the exit codes listed at the top this returns 2 when the script engine cannot be
// created.
int runScript(const char* path, DWORD timeoutMs) {
  // Registered before the script exists, so texts written while a control is being loaded are
  // caught too. The 1 puts this handler in front of those already registered.
  AddVectoredExceptionHandler(1, recordDebugOutput);
  const std::u16string code = utf16(readFile(path));
  Host* host = new Host();
  ScriptSite site(host);
  IActiveScript* script = nullptr;
  IActiveScriptParse* parse = nullptr;
  HRESULT hr = CoCreateInstance(kClsidJScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                                reinterpret_cast<void**>(&script));
  if (FAILED(hr)) {
    std::fprintf(stderr, "no script engine: 0x%08lx\n", static_cast<unsigned long>(hr));
    return 2;
  }
  script->QueryInterface(IID_IActiveScriptParse, reinterpret_cast<void**>(&parse));
  // The order matters: the engine needs its site before it is initialized, and `host` must be
  // named before the code runs, because the script's first statement may already use it.
  script->SetScriptSite(&site);
  parse->InitNew();
  script->AddNamedItem(u"host", SCRIPTITEM_ISVISIBLE);
  EXCEPINFO exception = {};
  hr = parse->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISVISIBLE, nullptr, &exception);
  // Code handed over by the parse waits until the engine leaves its initialized state; this step
  // starts it and also connects event handlers.
  if (SUCCEEDED(hr)) hr = script->SetScriptState(SCRIPTSTATE_CONNECTED);

  // The clock starts after the script's top-level code has returned, so time spent there,
  // host.pump included, does not count against `timeoutMs`. The loop then looks at both flags
  // about every 50 ms.
  const DWORD end = GetTickCount() + timeoutMs;
  while (SUCCEEDED(hr) && !host->finished && !site.failed && static_cast<LONG>(end - GetTickCount()) > 0) pump(50);
  // Read now, because host->Release() below may delete the object.
  const bool finished = host->finished;

  // Each text in hexadecimal, after the script's own lines.
  for (const std::string& text : debugOutput) {
    std::string hex;
    // The bytes are taken as unsigned: 0xE9 has to give "e9", while a negative char would be
    // widened to "ffffffe9" and cut to fit the buffer.
    for (unsigned char c : text) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", c);
      hex += digits;
    }
    printLine("debug:" + hex);
  }
  // Events are cut off first, then the engine is closed while the site and the host still exist,
  // and only then are the references given up.
  script->SetScriptState(SCRIPTSTATE_DISCONNECTED);
  script->Close();
  parse->Release();
  script->Release();
  host->Release();
  // Failure is tested first, so a script that calls done() and then throws still exits with 3.
  if (site.failed || FAILED(hr)) return 3;
  return finished ? 0 : 4;
}

// Every type of the module's library: "type" lines with index, name, kind,
// flags, GUID and help string, then "member" lines per function.
int dumpTypeLib(const char* modulePath) {
  // The module is loaded so that the system resolves its name; the full path asked for next is
  // what the type library is loaded from.
  HMODULE module = LoadLibraryA(modulePath);
  if (!module) return 2;
  char16_t name[MAX_PATH] = {};
  GetModuleFileNameW(module, name, MAX_PATH);
  ITypeLib* lib = nullptr;
  // REGKIND_NONE reads the library without writing anything to the registry.
  HRESULT hr = LoadTypeLibEx(name, REGKIND_NONE, &lib);
  if (FAILED(hr)) {
    std::fprintf(stderr, "LoadTypeLibEx: 0x%08lx\n", static_cast<unsigned long>(hr));
    return 2;
  }
  TLIBATTR* libAttr = nullptr;
  lib->GetLibAttr(&libAttr);
  BSTR libName = nullptr, libHelp = nullptr, libFile = nullptr;
  // Index -1 asks for the documentation of the library itself; from 0 on it would be that of a
  // type.
  lib->GetDocumentation(-1, &libName, &libHelp, nullptr, &libFile);
  OLECHAR guid[64];
  StringFromGUID2(libAttr->guid, guid, 64);
  std::printf("library|%s|%s|%d.%d|%lu|%d|%s|%s\n", utf8(libName).c_str(), utf8(guid).c_str(), libAttr->wMajorVerNum,
              libAttr->wMinorVerNum, static_cast<unsigned long>(libAttr->lcid), libAttr->syskind,
              utf8(libHelp).c_str(), libFile ? utf8(libFile).c_str() : "");
  // After the line above, which still reads from the structure.
  lib->ReleaseTLibAttr(libAttr);
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    ITypeInfo* info = nullptr;
    lib->GetTypeInfo(i, &info);
    TYPEATTR* attr = nullptr;
    info->GetTypeAttr(&attr);
    BSTR typeName = nullptr, help = nullptr;
    lib->GetDocumentation(i, &typeName, &help, nullptr, nullptr);
    StringFromGUID2(attr->guid, guid, 64);
    std::printf("type|%u|%s|%d|0x%x|%s|%s\n", i, utf8(typeName).c_str(), attr->typekind, attr->wTypeFlags,
                utf8(guid).c_str(), utf8(help).c_str());
    // For a coclass these are its interfaces, for an interface its base. The flags are printed as
    // a number: default is 1 and source is 2, so a default source interface shows 3.
    for (UINT n = 0; n < attr->cImplTypes; ++n) {
      HREFTYPE ref;
      ITypeInfo* impl = nullptr;
      INT flags = 0;
      info->GetImplTypeFlags(n, &flags);
      if (SUCCEEDED(info->GetRefTypeOfImplType(n, &ref)) && SUCCEEDED(info->GetRefTypeInfo(ref, &impl))) {
        BSTR implName = nullptr;
        impl->GetDocumentation(MEMBERID_NIL, &implName, nullptr, nullptr, nullptr);
        std::printf("impl|%s|%u|%s|%d\n", utf8(typeName).c_str(), n, utf8(implName).c_str(), flags);
        SysFreeString(implName);
        impl->Release();
      }
    }
    // A dual interface's functions are those of its interface part.
    ITypeInfo* functions = info;
    // A second reference, so that the Release at the end of the loop is right whether `functions`
    // stays `info` or is replaced by the interface part.
    functions->AddRef();
    HREFTYPE vtableRef;
    // Index -1 is the special request for the other half of a dual interface. If it is not there,
    // the functions are read from `info` itself.
    if ((attr->wTypeFlags & TYPEFLAG_FDUAL) && SUCCEEDED(info->GetRefTypeOfImplType(-1, &vtableRef))) {
      ITypeInfo* vtable = nullptr;
      if (SUCCEEDED(info->GetRefTypeInfo(vtableRef, &vtable))) {
        TYPEATTR* vattr = nullptr;
        vtable->GetTypeAttr(&vattr);
        std::printf("vtable|%s|%d|0x%x\n", utf8(typeName).c_str(), vattr->typekind, vattr->wTypeFlags);
        vtable->ReleaseTypeAttr(vattr);
        // Gives back the reference taken on `info`; the one on `vtable` passes to `functions`.
        functions->Release();
        functions = vtable;
      }
    }
    TYPEATTR* fattr = nullptr;
    functions->GetTypeAttr(&fattr);
    for (UINT f = 0; f < fattr->cFuncs; ++f) {
      FUNCDESC* desc = nullptr;
      if (FAILED(functions->GetFuncDesc(f, &desc))) continue;
      BSTR names[8] = {};
      UINT count = 0;
      // Entry 0 is the function's own name and the parameters follow, so the array has room for
      // seven named parameters.
      functions->GetNames(desc->memid, names, 8, &count);
      BSTR memberHelp = nullptr;
      functions->GetDocumentation(desc->memid, nullptr, &memberHelp, nullptr, nullptr);
      std::string params;
      for (SHORT p = 0; p < desc->cParams; ++p) {
        const ELEMDESC& e = desc->lprgelemdescParam[p];
        char piece[96];
        // Name, type and flags: an input string called "text" gives "text:8:1". Parameters beyond
        // the returned names, such as the value of a property put, keep an empty name. The buffer
        // cuts a longer piece at 95 characters.
        std::snprintf(piece, sizeof piece, "%s%s:%d:%d", p ? "," : "",
                      (static_cast<UINT>(p) + 1 < count) ? utf8(names[p + 1]).c_str() : "", e.tdesc.vt,
                      e.paramdesc.wParamFlags);
        params += piece;
      }
      std::printf("member|%s|%s|%ld|%d|%d|%d|%s|%s\n", utf8(typeName).c_str(), utf8(names[0]).c_str(),
                  static_cast<long>(desc->memid), desc->invkind, desc->oVft, desc->elemdescFunc.tdesc.vt,
                  params.c_str(), utf8(memberHelp).c_str());
      // GetNames hands over the strings, `count` of them, and each has to be freed.
      for (UINT k = 0; k < count; ++k) SysFreeString(names[k]);
      SysFreeString(memberHelp);
      functions->ReleaseFuncDesc(desc);
    }
    functions->ReleaseTypeAttr(fattr);
    functions->Release();
    SysFreeString(typeName);
    SysFreeString(help);
    info->ReleaseTypeAttr(attr);
    info->Release();
  }
  lib->Release();
  std::fflush(stdout);
  return 0;
}

// The page's function object of the drop test.
class FunctionObject : public IDispatchEx {
 public:
  STACK_OBJECT_UNKNOWN(IDispatchEx, IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IDispatchEx))
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  // The object has no named members; it can be called and nothing more.
  HRESULT STDMETHODCALLTYPE GetDispID(BSTR, DWORD, DISPID*) override { return E_NOTIMPL; }
  // A function object is called by invoking its default member. Calls with another id, another
  // number of arguments or an argument that is not a BSTR return S_OK without a line, so a missing
  // "drop:" line is how they show. The plain Invoke above is not served.
  HRESULT STDMETHODCALLTYPE InvokeEx(DISPID id, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     IServiceProvider*) override {
    if (id == DISPID_VALUE && params && params->cArgs == 1 && V_VT(&params->rgvarg[0]) == VT_BSTR)
      printLine("drop:" + utf8(V_BSTR(&params->rgvarg[0]), SysStringLen(V_BSTR(&params->rgvarg[0]))));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMemberName(DISPID, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD, DISPID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown**) override { return E_NOTIMPL; }
};

// The dragged data: one format in global memory, as a file manager offers
// a file list (CF_HDROP) or a text editor its text.
class DragData : public IDataObject {
 public:
  // `bytes` is the complete content of the memory block, with any header and closing NULs the
  // format asks for.
  DragData(CLIPFORMAT format, std::string bytes) : format_(format), bytes_(std::move(bytes)) {}
  STACK_OBJECT_UNKNOWN(IDataObject, IsEqualIID(iid, IID_IDataObject))
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    // Goes through QueryGetData so that what is promised there and what is delivered here cannot
    // differ.
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    // Each request gets a fresh block, which leaves bytes_ intact for the next one.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes_.size());
    std::memcpy(GlobalLock(memory), bytes_.data(), bytes_.size());
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    // With no release object named, the block belongs to the receiver, who frees it with
    // ReleaseStgMedium.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    // `tymed` is a set of bits: a caller that accepts several media is served as long as global
    // memory is among them. Aspect and index are not compared.
    return format && format->cfFormat == format_ && (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override {
    // Lists the formats that can be fetched; the other direction, formats that can be set, goes
    // with SetData and is not offered.
    if (direction != DATADIR_GET) return E_NOTIMPL;
    FORMATETC format = {format_, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return SHCreateStdEnumFmtEtc(1, &format, formats);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  CLIPFORMAT format_;
  std::string bytes_;
};

// A drag source that lets go of the button after a few polls: OLE's drag
// loop has then entered the window under the cursor.
class DropSource : public IDropSource {
 public:
  STACK_OBJECT_UNKNOWN(IDropSource, IsEqualIID(iid, IID_IDropSource))
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL, DWORD) override {
    // Calls 1 to 3 continue the drag and the 4th drops. The real mouse buttons and the Escape key
    // are ignored, so no input is needed. The counter is not reset, so each drag takes a new
    // DropSource.
    return ++polls_ < 4 ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

 private:
  int polls_ = 0;
};

// DROPFILES followed by the wide paths, each closed by a NUL, and one more.
std::string fileList(const std::vector<std::string>& paths) {
  // For the one path Z:\a this gives 20 bytes of header, 10 for four characters and their NUL, and
  // 2 for the closing NUL: 32 in all. An empty list is the header and the closing NUL.
  DROPFILES header = {};
  // The offset from the start of the block to the first path, which follows the header directly.
  header.pFiles = sizeof header;
  header.fWide = TRUE;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  for (const std::string& path : paths) {
    std::u16string wide = utf16(path);
    wide.push_back(u'\0');
    bytes.append(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
  }
  bytes.append(2, '\0');
  return bytes;
}

// Callback for EnumChildWindows, which also visits children of children. `found` is the address of
// an HWND; it is left alone when no window matches, so the caller sets it to null beforehand.
// FALSE ends the search at the first match.
BOOL CALLBACK findDropArea(HWND window, LPARAM found) {
  char16_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (std::u16string(name) == u"BrindleHttpDroper") {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

HRESULT Host::offerFiles(DISPPARAMS* params) {
  std::vector<std::string> paths;
  for (UINT i = 0; params && i < params->cArgs; ++i) paths.push_back(text(params, i));
  // The clipboard holds the object until the run ends.
  static std::vector<std::unique_ptr<DragData>> offered;
  // OLE keeps the pointer and fetches the data when somebody pastes, and DragData ignores
  // reference counts, so the list has to keep each object alive. Holding them by unique_ptr keeps
  // their addresses fixed when the vector grows.
  offered.push_back(std::make_unique<DragData>(CF_HDROP, fileList(paths)));
  return OleSetClipboard(offered.back().get());
}

// The arguments from `first` on, read in UTF-16 so that no character is
// lost to the ANSI code page of argv.
std::vector<std::string> wideArguments(int first) {
  // `first` counts as in argv, with the program at 0: for "ScriptHost drop PROGID files PATH" a
  // value of 3 starts at "files".
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = first; wide && i < count; ++i) out.push_back(utf8(wide[i]));
  // The array and its strings are one block, freed in one call.
  LocalFree(wide);
  return out;
}

int runDrop(const std::string& progId, const std::vector<std::string>& args) {
  // Drag and drop needs OLE and not just COM on this thread. main() leaves the initialization for
  // this mode to this function.
  OleInitialize(nullptr);
  HWND top = CreateWindowExW(0, u"STATIC", u"drop page", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                             nullptr, nullptr, nullptr);
  IUnknown* container = nullptr;
  IUnknown* control = nullptr;
  HRESULT hr = AtlAxCreateControlEx(reinterpret_cast<LPCOLESTR>(utf16(progId).c_str()), top, nullptr, &container,
                                    &control, IID_NULL, nullptr);
  if (FAILED(hr) || !control || !container) {
    std::fprintf(stderr, "AtlAxCreateControl: 0x%08lx\n", static_cast<unsigned long>(hr));
    return 2;
  }
  FunctionObject function;
  IDispatch* droper = nullptr;
  control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&droper));
  // A property put has to name its value with this special id, which is why the parameters below
  // count one argument and one named argument.
  DISPID put = DISPID_PROPERTYPUT;
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_DISPATCH;
  // The function object lives on this stack frame and keeps no count, so the variant just borrows
  // it and needs no VariantClear.
  V_DISPATCH(&value) = &function;
  DISPPARAMS params = {&value, &put, 1, 1};
  OLECHAR* name = const_cast<OLECHAR*>(u"recvMessage");
  DISPID id = 0;
  droper->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
  hr = droper->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  // The HRESULT appears as a signed decimal: 0 for success, a negative number for a failure.
  printLine("recvMessage:" + std::to_string(hr));

  // The area's window, visible under the cursor at its middle: what the
  // drag loop will find there.
  HWND area = nullptr;
  POINT middle = {};
  // Run again and again while messages are processed, since the window may appear, move or be
  // uncovered late. The rectangle is therefore read anew each time, and the cursor is set again
  // when it is not at the middle.
  const bool ready = pumpUntil([&] {
    if (!area) EnumChildWindows(top, findDropArea, reinterpret_cast<LPARAM>(&area));
    if (!area) return false;
    RECT rect;
    GetWindowRect(area, &rect);
    middle = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    POINT cursor = {};
    if (!GetCursorPos(&cursor) || cursor.x != middle.x || cursor.y != middle.y) SetCursorPos(middle.x, middle.y);
    // All of it must hold at the same moment: another window on top, or a cursor that has not
    // arrived yet, would send the drag to the wrong target.
    return IsWindowVisible(area) && WindowFromPoint(middle) == area && GetCursorPos(&cursor) &&
           cursor.x == middle.x && cursor.y == middle.y;
  });
  if (!ready) {
    std::fprintf(stderr, "no drop area window under the cursor\n");
    return 2;
  }

  const bool text = !args.empty() && args[0] == "text";
  std::vector<std::string> paths(args.begin() + 1, args.end());
  // The length is given for the text because the literal contains NULs; without it the string
  // would end after the first letter.
  DragData data(text ? CF_UNICODETEXT : CF_HDROP, text ? std::string("h\0i\0\0\0", 6) : fileList(paths));
  DropSource source;
  DWORD effect = DROPEFFECT_NONE;
  // Runs its own message loop and returns once the source reports the drop. The target writes the
  // outcome to `effect`, where 0 is none, 1 copy and 2 move.
  hr = DoDragDrop(&data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
  printLine("effect:" + std::to_string(effect));

  IOleObject* ole = nullptr;
  if (SUCCEEDED(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)))) {
    // Closing comes before the references are released and the parent window goes, so the control
    // can take down its window while all it depends on still exists.
    ole->Close(OLECLOSE_NOSAVE);
    ole->Release();
  }
  droper->Release();
  control->Release();
  container->Release();
  DestroyWindow(top);
  OleUninitialize();
  return 0;
}

// "typeinfo|class|grew|N": how many references to the dual interface's type
// information a few name look-ups and calls left behind.
void reportTypeInfoReferences(const char* name, IUnknown* object) {
  IDispatch* dispatch = nullptr;
  ITypeInfo* info = nullptr;
  if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) return;
  if (FAILED(dispatch->GetTypeInfo(0, 0, &info))) {
    dispatch->Release();
    return;
  }
  // AddRef returns the new count, which makes it a probe; the Release right after undoes it. Both
  // probes hold the same extra reference, so their difference is just what the calls in between
  // left behind.
  const ULONG before = info->AddRef();
  info->Release();
  // Three rounds set a steady leak apart from a one-time reference: one kept per round shows as 3,
  // one taken for a cache as 1.
  for (int i = 0; i < 3; ++i) {
    OLECHAR* member = const_cast<OLECHAR*>(u"recvMessage");
    DISPID id = 0;
    dispatch->GetIDsOfNames(IID_NULL, &member, 1, 0, &id);
    // Setting the page's function to null: a call every object answers.
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_DISPATCH;
    V_DISPATCH(&value) = nullptr;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&value, &put, 1, 1};
    dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  }
  const ULONG after = info->AddRef();
  info->Release();
  // Converted before subtracting, so a count that went down prints as a negative number.
  std::printf("typeinfo|%s|grew|%ld\n", name, static_cast<long>(after) - static_cast<long>(before));
  info->Release();
  dispatch->Release();
}

// "enum|points|..." and "enum|connections|..." lines: what a container's
// enumerators list, as a script engine walks them (Next past the end,
// Reset, Skip, Clone), with two sinks advised and the first unadvised.
void reportEnumerators(IUnknown* object) {
  IConnectionPointContainer* container = nullptr;
  if (FAILED(object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) return;
  IEnumConnectionPoints* points = nullptr;
  HRESULT hr = container->EnumConnectionPoints(&points);
  std::printf("enum|points|%ld\n", static_cast<long>(hr));
  if (SUCCEEDED(hr)) {
    IConnectionPoint* found[2] = {};
    ULONG fetched = 0;
    // Asks for more than the single connection point expected: an enumerator with one entry
    // answers S_FALSE (1) and a fetched count of 1. The rest relies on that count; otherwise the
    // interface prints as a null id and the connections are not examined.
    hr = points->Next(2, found, &fetched);
    std::printf("enum|points|next 2|%ld|%lu\n", static_cast<long>(hr), static_cast<unsigned long>(fetched));
    IID iid = IID_NULL;
    if (fetched == 1) found[0]->GetConnectionInterface(&iid);
    OLECHAR text[64];
    StringFromGUID2(iid, text, 64);
    std::printf("enum|points|interface|%s\n", utf8(text).c_str());
    // The position is at the end here, so there is nothing to skip; after the Reset the same
    // request has an entry to pass over.
    std::printf("enum|points|skip|%ld\n", static_cast<long>(points->Skip(1)));
    points->Reset();
    std::printf("enum|points|skip after reset|%ld\n", static_cast<long>(points->Skip(1)));
    IEnumConnectionPoints* clone = nullptr;
    // A clone starts at the position of its original, and the Skip above has moved that, so it is
    // set back first.
    points->Reset();
    points->Clone(&clone);
    IConnectionPoint* again = nullptr;
    hr = clone ? clone->Next(1, &again, nullptr) : E_FAIL;
    // The pointers are compared before `again` is released.
    std::printf("enum|points|clone next|%ld|%d\n", static_cast<long>(hr), again == found[0] ? 1 : 0);
    if (again) again->Release();
    if (clone) clone->Release();
    points->Release();

    if (fetched == 1) {
      EventSink* first = new EventSink(iid);
      EventSink* second = new EventSink(iid);
      DWORD one = 0, two = 0;
      found[0]->Advise(static_cast<IDispatch*>(first), &one);
      found[0]->Advise(static_cast<IDispatch*>(second), &two);
      // Leaves one connection behind an emptied entry, to see that the enumerator passes over what
      // is gone.
      found[0]->Unadvise(one);
      IEnumConnections* connections = nullptr;
      hr = found[0]->EnumConnections(&connections);
      std::printf("enum|connections|%ld\n", static_cast<long>(hr));
      if (SUCCEEDED(hr)) {
        std::string listed;
        CONNECTDATA data;
        // Next returns S_FALSE when nothing is left, which SUCCEEDED would accept, so the loop
        // compares with S_OK.
        while (connections->Next(1, &data, nullptr) == S_OK) {
          // A connection with cookie 2 that belongs to the second sink is listed as "2:second".
          // The pointers can be compared because EventSink answers all its interfaces with the
          // same IDispatch pointer.
          listed += (listed.empty() ? "" : ",") + std::to_string(data.dwCookie) +
                    (data.pUnk == static_cast<IDispatch*>(second) ? ":second" : ":other");
          // The enumerator hands out a reference with each entry.
          data.pUnk->Release();
        }
        std::printf("enum|connections|listed|%s\n", listed.c_str());
        connections->Release();
      }
      found[0]->Unadvise(two);
      // The sinks' own references are kept until here, so `second` stays a valid pointer for the
      // comparison above.
      first->Release();
      second->Release();
      found[0]->Release();
    }
  }
  container->Release();
}

// "qi|class|interface|0 or 1", "safety|class|step|HRESULT|supported|enabled",
// "factory|what|HRESULT" lines.
int reportObjects(const char* modulePath) {
  HMODULE module = LoadLibraryA(modulePath);
  using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
  auto entry = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(module ? GetProcAddress(module, "DllGetClassObject") : nullptr));
  // Classes are created through this entry point directly, so the module does not have to be
  // registered.
  if (!entry) return 2;
  struct Named {
    const char* name;
    IID iid;
  };
  auto iid = [](const char16_t* text) {
    IID out;
    IIDFromString(text, &out);
    return out;
  };
  const Named classes[] = {{"HttpPartition", iid(TVRL_CLSID_PARTITION)},
                           {"HttpDroper", iid(TVRL_CLSID_DROPER)}};
  const Named interfaces[] = {
      {"IHttpPartition", iid(TVRL_IID_PARTITION)},
      {"IHttpDroper", iid(TVRL_IID_DROPER)},
      {"IDispatch", IID_IDispatch},
      {"IObjectWithSite", IID_IObjectWithSite},
      {"IObjectSafety", IID_IObjectSafety},
      {"IConnectionPointContainer", IID_IConnectionPointContainer},
      {"IViewObjectEx", IID_IViewObjectEx},
      {"IViewObject2", IID_IViewObject2},
      {"IViewObject", IID_IViewObject},
      {"IOleInPlaceObjectWindowless", IID_IOleInPlaceObjectWindowless},
      {"IOleInPlaceObject", IID_IOleInPlaceObject},
      {"IOleWindow", IID_IOleWindow},
      {"IOleInPlaceActiveObject", IID_IOleInPlaceActiveObject},
      {"IOleControl", IID_IOleControl},
      {"IOleObject", IID_IOleObject},
      {"IDataObject", IID_IDataObject},
      {"IDropTarget", IID_IDropTarget},
      {"IPersistStreamInit", IID_IPersistStreamInit},
      {"IProvideClassInfo", IID_IProvideClassInfo},
  };
  IClassFactory* none = nullptr;
  // An interface id stands in for a class the module does not have. HRESULTs print as signed
  // decimals, so 0x80040111 would show as -2147221231.
  std::printf("factory|unknown class|%ld\n", static_cast<long>(entry(IID_IDispatch, IID_IClassFactory,
                                                                      reinterpret_cast<void**>(&none))));
  for (const Named& cls : classes) {
    IClassFactory* factory = nullptr;
    if (FAILED(entry(cls.iid, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return 2;
    IUnknown* object = nullptr;
    HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) return 2;
    for (const Named& i : interfaces) {
      IUnknown* found = nullptr;
      const bool answers = SUCCEEDED(object->QueryInterface(i.iid, reinterpret_cast<void**>(&found)));
      if (found) {
        // Every interface leads back to the one identity.
        IUnknown* identity = nullptr;
        found->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
        // `object` was asked for as IUnknown, and COM requires that pointer to be the same
        // whichever interface the question goes through. A line appears only on a difference.
        if (identity != object) std::printf("identity|%s|%s|differs\n", cls.name, i.name);
        if (identity) identity->Release();
        found->Release();
      }
      std::printf("qi|%s|%s|%d\n", cls.name, i.name, answers ? 1 : 0);
    }
    IDropTarget* target = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IDropTarget, reinterpret_cast<void**>(&target)))) {
      // The cursor's effect for each key state and each set of allowed
      // effects, over a file list and over text.
      DragData files(CF_HDROP, fileList({"Z:\\tmp"}));
      DragData text(CF_UNICODETEXT, std::string("t\0\0\0", 4));
      const DWORD keyStates[] = {0, MK_CONTROL, MK_SHIFT, MK_CONTROL | MK_SHIFT};
      const DWORD allowedSets[] = {DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK, DROPEFFECT_COPY,
                                   DROPEFFECT_MOVE, DROPEFFECT_LINK};
      for (IDataObject* data : {static_cast<IDataObject*>(&files), static_cast<IDataObject*>(&text)}) {
        for (DWORD keys : keyStates) {
          for (DWORD allowed : allowedSets) {
            // The effect is passed in as the allowed set and comes back as the choice. Each call
            // has its own variable, so DragOver starts from the allowed set and not from
            // DragEnter's answer.
            DWORD enter = allowed, over = allowed;
            target->DragEnter(data, keys, POINTL{1, 1}, &enter);
            target->DragOver(keys, POINTL{2, 2}, &over);
            // Order: data, key state, allowed set, DragEnter's answer, DragOver's answer. With
            // Control held (8) and all three effects allowed (1 + 2 + 4 = 7), a choice of copy
            // reads "effect|files|8|7|1|1". Two kinds of data, four key states and four sets make
            // 32 lines.
            std::printf("effect|%s|%u|%u|%u|%u\n", data == &files ? "files" : "text", static_cast<unsigned>(keys),
                        static_cast<unsigned>(allowed), static_cast<unsigned>(enter), static_cast<unsigned>(over));
          }
        }
        // Ends the drag before the next data object enters, and before `files` and `text` go out
        // of scope.
        target->DragLeave();
      }
      target->Release();
    }
    reportTypeInfoReferences(cls.name, object);
    reportEnumerators(object);
    IObjectSafety* safety = nullptr;
    object->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety));
    DWORD supported = 0, enabled = 0;
    hr = safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
    std::printf("safety|%s|get|%ld|%u|%u\n", cls.name, static_cast<long>(hr), static_cast<unsigned>(supported),
                static_cast<unsigned>(enabled));
    // The second argument selects the options to change and the third gives their new values, so
    // this turns on one option and leaves the other unmentioned.
    hr = safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                           INTERFACESAFE_FOR_UNTRUSTED_CALLER);
    std::printf("safety|%s|set caller|%ld\n", cls.name, static_cast<long>(hr));
    // Read back, since the result of the set call alone does not show what was stored.
    safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
    std::printf("safety|%s|enabled|%u\n", cls.name, static_cast<unsigned>(enabled));
    hr = safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                           INTERFACESAFE_FOR_UNTRUSTED_DATA);
    std::printf("safety|%s|set data|%ld\n", cls.name, static_cast<long>(hr));
    hr = safety->GetInterfaceSafetyOptions(IID_IPersistStreamInit, &supported, &enabled);
    std::printf("safety|%s|get unanswered|%ld\n", cls.name, static_cast<long>(hr));
    safety->Release();
    // Aggregation: the outer object must ask for the inner unknown.
    IUnknown* inner = nullptr;
    // The existing object plays the outer one. With an outer object COM allows no interface but
    // IUnknown to be requested, because the outer one needs the inner's own unknown to control its
    // lifetime.
    hr = factory->CreateInstance(object, IID_IDispatch, reinterpret_cast<void**>(&inner));
    std::printf("factory|%s aggregated for IDispatch|%ld\n", cls.name, static_cast<long>(hr));
    hr = factory->CreateInstance(object, IID_IUnknown, reinterpret_cast<void**>(&inner));
    std::printf("factory|%s aggregated|%ld\n", cls.name, static_cast<long>(hr));
    // Released before `object`: an aggregated object holds no counted reference to its outer one,
    // so it must not outlive it.
    if (inner) inner->Release();
    object->Release();
    factory->Release();
  }
  std::fflush(stdout);
  return 0;
}

// A container's site for one in-place object in `window`: it lets the
// object activate there and asks nothing else of it.
class InPlaceSite : public IOleClientSite, public IOleInPlaceSite {
 public:
  explicit InPlaceSite(HWND window) : window_(window) {}
  // Each of the two bases brings its own IUnknown, so the casts give different addresses. IUnknown
  // is answered with the client site's in both cases, which keeps the object's identity single.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
      *object = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceSite) || IsEqualIID(iid, IID_IOleWindow)) {
      *object = static_cast<IOleInPlaceSite*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // Fixed counts, as the site lives on runTeardown()'s stack and has to outlast the object's use
  // of it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
    *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    *window = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // S_OK is the permission to activate; S_FALSE would refuse it.
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  // Reports no frame and no document window, which tells the object there are no menus or tool
  // bars to share. Position and clip are the same 100 by 100 area, so nothing is cut off.
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                             LPRECT clip, LPOLEINPLACEFRAMEINFO) override {
    *frame = nullptr;
    *document = nullptr;
    SetRect(position, 0, 0, 100, 100);
    SetRect(clip, 0, 0, 100, 100);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

 private:
  // Borrowed; runTeardown() creates and destroys the window.
  HWND window_;
};

// A container that lets go of the drop area without closing it: activated
// in place in a parent window, its client site taken, its last reference
// released (the window's drop registration still holds one), then the
// parent destroyed. Logs "teardown|destroyed" and the module's
// "teardown|unload|HRESULT" once the parent is gone.
int runTeardown(const char* modulePath, const std::string& clsidText) {
  OleInitialize(nullptr);
  HMODULE module = LoadLibraryA(modulePath);
  using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
  using CanUnload = HRESULT(WINAPI*)();
  auto entry = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(module ? GetProcAddress(module, "DllGetClassObject") : nullptr));
  auto canUnload = reinterpret_cast<CanUnload>(
      reinterpret_cast<void*>(module ? GetProcAddress(module, "DllCanUnloadNow") : nullptr));
  CLSID clsid;
  // Returns 2 without a line when the module, one of its entry points or the class id is missing.
  if (!entry || !canUnload || FAILED(CLSIDFromString(utf16(clsidText).c_str(), &clsid))) return 2;
  IClassFactory* factory = nullptr;
  if (FAILED(entry(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return 2;
  IOleObject* object = nullptr;
  HRESULT hr = factory->CreateInstance(nullptr, IID_IOleObject, reinterpret_cast<void**>(&object));
  // Given back at once, so that the factory does not weigh on the module's answer at the end.
  factory->Release();
  if (FAILED(hr)) return 2;
  HWND parent = CreateWindowExW(0, u"STATIC", u"page", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                nullptr, nullptr, nullptr);
  InPlaceSite site(parent);
  // The site comes before the verb, because the object asks it for the window and the position
  // while it activates.
  object->SetClientSite(&site);
  // Left, top, right and bottom: 100 by 100 pixels at (10, 10) in the parent.
  RECT position = {10, 10, 110, 110};
  hr = object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, parent, &position);
  std::printf("teardown|activated|%ld\n", static_cast<long>(hr));
  // The order of these three steps is the test itself: site taken, reference released, parent
  // destroyed, with no Close in between. After the Release `object` must not be used, though the
  // window may still keep it alive.
  object->SetClientSite(nullptr);
  object->Release();
  DestroyWindow(parent);
  std::printf("teardown|destroyed\n");
  // Asked after the parent has gone: 0 (S_OK) says that nothing of the module is held any more, 1
  // (S_FALSE) that something is.
  std::printf("teardown|unload|%ld\n", static_cast<long>(canUnload()));
  std::fflush(stdout);
  OleUninitialize();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ScriptHost script FILE [TIMEOUT_MS] | typelib MODULE\n");
    return 2;
  }
  const std::string mode = argv[1];
  // The script mode needs OLE for the clipboard in offerFiles(), the two reporting modes get plain
  // COM, and the drop and teardown modes initialize for themselves. Each start has its matching
  // end below or in the mode's own function.
  if (mode == "script") OleInitialize(nullptr);
  if (mode == "typelib" || mode == "objects") CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Stays 2 for an unknown mode and for teardown without a class id.
  int code = 2;
  // Without a timeout argument the script gets 60000 ms. Text that is not a number reads as 0: the
  // wait is then skipped, and the result depends on whether done() was already called by the
  // top-level code.
  if (mode == "script")
    code = runScript(argv[2], argc > 3 ? static_cast<DWORD>(std::atoi(argv[3])) : 60000);
  else if (mode == "typelib")
    code = dumpTypeLib(argv[2]);
  else if (mode == "objects")
    code = reportObjects(argv[2]);
  else if (mode == "drop")
    code = runDrop(argv[2], wideArguments(3));
  else if (mode == "teardown" && argc > 3)
    code = runTeardown(argv[2], argv[3]);
  if (mode == "script") OleUninitialize();
  if (mode == "typelib" || mode == "objects") CoUninitialize();
  return code;
}
