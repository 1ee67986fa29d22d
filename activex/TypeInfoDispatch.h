// IDispatch through the control's type library: names, DISPIDs and
// argument conversion come from the type information of the object's dual
// interface, and calls land on its virtual table. BRINDLE_TYPEINFO_DISPATCH
// writes the four IDispatch methods for a class that implements `iface`.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "activex/BrindleModule.h"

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
    HRESULT hr = BrindleModule::instance().typeInfo(iid, info);                                                 \
    if (SUCCEEDED(hr)) (*info)->AddRef();                                                                       \
    return hr;                                                                                                  \
  }                                                                                                             \
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {    \
    ITypeInfo* info = nullptr;                                                                                  \
    HRESULT hr = BrindleModule::instance().typeInfo(iid, &info);                                                \
    return FAILED(hr) ? hr : DispGetIDsOfNames(info, names, count, ids);                                        \
  }                                                                                                             \
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,    \
                                   EXCEPINFO* exception, UINT* argError) override {                             \
    ITypeInfo* info = nullptr;                                                                                  \
    HRESULT hr = BrindleModule::instance().typeInfo(iid, &info);                                                \
    if (FAILED(hr)) return hr;                                                                                  \
    return DispInvoke(static_cast<iface*>(this), info, id, flags, params, result, exception, argError);         \
  }
