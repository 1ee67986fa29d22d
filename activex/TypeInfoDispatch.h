// IDispatch through the control's type library: names, DISPIDs and
// argument conversion come from the type information of the object's dual
// interface, and calls land on its virtual table. BRINDLE_TYPEINFO_DISPATCH
// writes the four IDispatch methods for a class that implements `iface`.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <vector>

#include "activex/CBrindleAppModule.h"
#include "activex/ComRef.h"

// A script assigns null to an object property as VT_NULL, which the type
// library's conversion refuses for an interface pointer: a property put's
// null arguments are handed on as null object references instead.
class NullObjectArguments {
 public:
  NullObjectArguments(WORD flags, DISPPARAMS* params) : original_(params) {
    if (!params || !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))) return;
    for (UINT i = 0; i < params->cArgs; ++i)
      if (V_VT(&params->rgvarg[i]) == VT_NULL) changed_ = true;
    if (!changed_) return;
    args_.assign(params->rgvarg, params->rgvarg + params->cArgs);
    for (VARIANT& arg : args_) {
      if (V_VT(&arg) != VT_NULL) continue;
      V_VT(&arg) = VT_DISPATCH;
      V_DISPATCH(&arg) = nullptr;
    }
    copy_ = *params;
    copy_.rgvarg = args_.data();
  }
  DISPPARAMS* params() { return changed_ ? &copy_ : original_; }

 private:
  DISPPARAMS* original_;
  DISPPARAMS copy_ = {};
  std::vector<VARIANT> args_;  // shallow copies: nothing to free
  bool changed_ = false;
};

#define BRINDLE_TYPEINFO_DISPATCH(iface, iid)                                                                   \
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {                                            \
    if (!count) return E_POINTER;                                                                               \
    *count = 1;                                                                                                 \
    return S_OK;                                                                                                \
  }                                                                                                             \
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {                          \
    if (!info) return E_POINTER;                                                                                \
    *info = nullptr;                                                                                            \
    if (index != 0) return DISP_E_BADINDEX;                                                                     \
    return CBrindleAppModule::instance().typeInfo(iid, info);                                                   \
  }                                                                                                             \
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {    \
    ComRef<ITypeInfo> info;                                                                                     \
    HRESULT hr = CBrindleAppModule::instance().typeInfo(iid, info.out());                                       \
    return FAILED(hr) ? hr : DispGetIDsOfNames(info.get(), names, count, ids);                                  \
  }                                                                                                             \
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,    \
                                   EXCEPINFO* exception, UINT* argError) override {                             \
    ComRef<ITypeInfo> info;                                                                                     \
    HRESULT hr = CBrindleAppModule::instance().typeInfo(iid, info.out());                                       \
    if (FAILED(hr)) return hr;                                                                                  \
    NullObjectArguments objects(flags, params);                                                                 \
    return DispInvoke(static_cast<iface*>(this), info.get(), id, flags, objects.params(), result, exception,    \
                      argError);                                                                                \
  }
