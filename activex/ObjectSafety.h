// The safety options of a scriptable object: safe for untrusted callers
// (scripting) on every interface the object answers, and nothing else, so
// a container never treats it as safe for untrusted data. Page thread only.
#pragma once

#include <windows.h>
#include <objsafe.h>

class ObjectSafety {
 public:
  static constexpr DWORD kSupported = INTERFACESAFE_FOR_UNTRUSTED_CALLER;

  // `object` answers the interfaces; no reference is kept.
  HRESULT get(IUnknown* object, REFIID iid, DWORD* supported, DWORD* enabled) const;
  HRESULT set(IUnknown* object, REFIID iid, DWORD mask, DWORD options);

 private:
  static bool answers(IUnknown* object, REFIID iid);
  DWORD enabled_ = 0;
};

#define BRINDLE_OBJECT_SAFETY(safety)                                                                       \
  HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) override { \
    return safety.get(innerUnknown(), iid, supported, enabled);                                             \
  }                                                                                                         \
  HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD options) override {     \
    return safety.set(innerUnknown(), iid, mask, options);                                                  \
  }
