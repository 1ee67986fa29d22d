/*
 * Keeps the module locked while an object lives and holds its one reference count, which Inner
 * raises and lowers; at zero, FinalRelease() runs before the delete.
 */
#include "activex/ObjectRoot.h"

ObjectRoot::ObjectRoot(IUnknown* outer) : inner_(this), controlling_(outer ? outer : &inner_) {
  CBrindleAppModule::instance().lock();
}

ObjectRoot::~ObjectRoot() { CBrindleAppModule::instance().unlock(); }

HRESULT STDMETHODCALLTYPE ObjectRoot::Inner::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = IsEqualIID(iid, IID_IUnknown) ? static_cast<IUnknown*>(this) : owner_->queryInterfaceImpl(iid);
  if (!*object) return E_NOINTERFACE;
  // Counting through the returned pointer reaches the right owner: an Inner counts in refs_, while
  // an interface's AddRef goes to the controlling unknown.
  static_cast<IUnknown*>(*object)->AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE ObjectRoot::Inner::AddRef() { return InterlockedIncrement(&owner_->refs_); }

ULONG STDMETHODCALLTYPE ObjectRoot::Inner::Release() {
  const LONG left = InterlockedDecrement(&owner_->refs_);
  if (left == 0) {
    // Calls that FinalRelease() makes on the object itself must not end it
    // a second time.
    owner_->refs_ = 1;
    owner_->FinalRelease();
    delete owner_;
  }
  return left;
}
