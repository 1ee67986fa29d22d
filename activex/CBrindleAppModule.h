// The control's module: its lock count, the process's Global Interface
// Table, the type library it carries, the path it is registered under, and
// its registration per machine or per user.
//
// One per process (instance()). The lock count is interlocked and may be
// read anywhere; everything else runs on a Wine thread (an apartment's or
// the registering one). The table and the type library are made once and
// kept for the life of the process.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <oaidl.h>

#include <string>

class CBrindleAppModule {
 public:
  static CBrindleAppModule& instance();

  void setHandle(HINSTANCE handle) { handle_ = handle; }
  HINSTANCE handle() const { return handle_; }

  // One lock per live object and per LockServer(TRUE).
  void lock() { InterlockedIncrement(&locks_); }
  void unlock() { InterlockedDecrement(&locks_); }
  LONG lockCount() const { return locks_; }

  // The process's Global Interface Table with a new reference, created at
  // the first request.
  HRESULT globalInterfaceTable(IGlobalInterfaceTable** table);

  // The type information of one of the library's types, loaded once from
  // this module's own type library resource, with a new reference.
  HRESULT typeInfo(REFGUID guid, ITypeInfo** info);

  // The file this module was loaded from. Winelib modules report their
  // name without the ".so" of the file that holds them; the file's own
  // name is what a later load needs.
  std::u16string path() const;
  // The name the loader knows the module by. Wine reads resources (the type
  // library) of a loaded Winelib module through this name only.
  std::u16string loadedName() const;

  // The module's registration (scripts and type library) and its removal,
  // under HKEY_CLASSES_ROOT as the caller has it mapped (`perUser`: to the
  // current user's classes, which then are all it touches).
  HRESULT registerServer(bool add, bool perUser);

 private:
  CBrindleAppModule() = default;
  HRESULT applyScript(int resource, bool add);

  HINSTANCE handle_ = nullptr;
  volatile LONG locks_ = 0;
  IGlobalInterfaceTable* table_ = nullptr;  // kept for the life of the process
  ITypeLib* typeLib_ = nullptr;
};
