/*
 * Keeps one set of enabled options for the whole object; the interface asked about only has to
 * exist.
 */
#include "activex/ObjectSafety.h"

#include "activex/ComRef.h"

bool ObjectSafety::answers(IUnknown* object, REFIID iid) {
  return static_cast<bool>(queryInterface<IUnknown>(object, iid));
}

HRESULT ObjectSafety::get(IUnknown* object, REFIID iid, DWORD* supported, DWORD* enabled) const {
  if (!supported || !enabled) return E_POINTER;
  *supported = *enabled = 0;
  if (!answers(object, iid)) return E_NOINTERFACE;
  *supported = kSupported;
  *enabled = enabled_;
  return S_OK;
}

HRESULT ObjectSafety::set(IUnknown* object, REFIID iid, DWORD mask, DWORD options) {
  if (!answers(object, iid)) return E_NOINTERFACE;
  if (mask & ~kSupported) return E_FAIL;
  // Only bits in mask change: with mask 1, options 1 sets the bit and options 0 clears it; mask 0
  // changes nothing.
  enabled_ = (enabled_ & ~mask) | (options & mask);
  return S_OK;
}
