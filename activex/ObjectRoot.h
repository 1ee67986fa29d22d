// The base of every COM object of the control: reference counting,
// aggregation, the module lock, and the two-step construction that class
// factories run (constructor, then FinalConstruct(), whose failure tears the
// object down again through FinalRelease()).
//
// A class derives from ObjectRoot and from its interfaces, answers its
// interfaces in queryInterfaceImpl(), and puts BRINDLE_OBJECT_UNKNOWN in its
// body so that the IUnknown methods of all its interfaces go through the
// controlling unknown (the outer object when aggregated).
//
// Apartment-threaded: every call arrives on the thread that created the
// object, and the count is kept with interlocked operations all the same.
#pragma once

#include <windows.h>
#include <dispex.h>
#include <unknwn.h>

#include <new>

#include "activex/CBrindleAppModule.h"

class ObjectRoot {
 public:
  // `outer` is the aggregating object, or null.
  explicit ObjectRoot(IUnknown* outer);
  virtual ~ObjectRoot();
  ObjectRoot(const ObjectRoot&) = delete;
  ObjectRoot& operator=(const ObjectRoot&) = delete;

  // The object's own (non-delegating) unknown: its identity when aggregated.
  IUnknown* innerUnknown() { return &inner_; }

  HRESULT controllingQueryInterface(REFIID iid, void** object) {
    return controlling_->QueryInterface(iid, object);
  }
  ULONG controllingAddRef() { return controlling_->AddRef(); }
  ULONG controllingRelease() { return controlling_->Release(); }

  // Second construction step; a failure ends the creation with that result.
  virtual HRESULT FinalConstruct() { return S_OK; }
  // Runs once, before the destructor, when the last reference goes.
  virtual void FinalRelease() {}

 protected:
  // The interface pointer for `iid` (IUnknown excluded), or null.
  virtual void* queryInterfaceImpl(REFIID iid) = 0;

 private:
  class Inner : public IUnknown {
   public:
    explicit Inner(ObjectRoot* owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

   private:
    ObjectRoot* owner_;
  };

  Inner inner_;
  IUnknown* controlling_;
  LONG refs_ = 0;
};

#define BRINDLE_OBJECT_UNKNOWN                                                      \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {   \
    return controllingQueryInterface(iid, object);                                 \
  }                                                                                \
  ULONG STDMETHODCALLTYPE AddRef() override { return controllingAddRef(); }        \
  ULONG STDMETHODCALLTYPE Release() override { return controllingRelease(); }

// The class factory of one class: creates instances, aggregated ones
// included (the outer object must then ask for IUnknown), and locks the
// module for LockServer(TRUE). A static object: its count is not kept.
template <class T>
class ClassFactory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    T* created = new (std::nothrow) T(outer);
    if (!created) return E_OUTOFMEMORY;
    IUnknown* inner = created->innerUnknown();
    inner->AddRef();
    HRESULT hr = created->FinalConstruct();
    if (SUCCEEDED(hr)) hr = inner->QueryInterface(iid, object);
    inner->Release();  // the last one when construction failed
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      CBrindleAppModule::instance().lock();
    else
      CBrindleAppModule::instance().unlock();
    return S_OK;
  }
};
