/*
 * Keeps the sinks that receive the container's outgoing events. Advise stores each sink with the
 * reference its QueryInterface returned, and Unadvise or clear gives that reference back. Firing
 * code walks the copy made by sinks(), so the stored array may change during a call.
 */
#include "activex/ConnectionPoint.h"

#include <olectl.h>

ConnectionPoint::~ConnectionPoint() { clear(); }

HRESULT STDMETHODCALLTYPE ConnectionPoint::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  *container = container_;
  container_->AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  IDispatch* events = nullptr;
  if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&events))) || !events)
    return CONNECT_E_CANNOTCONNECT;
  // Freed slots are filled before the array grows, so live cookies stay valid: with cookies 1 and
  // 3 in use, the next sink gets 2.
  for (size_t i = 0; i < sinks_.size(); ++i) {
    if (!sinks_[i]) {
      sinks_[i] = events;
      *cookie = static_cast<DWORD>(i + 1);
      return S_OK;
    }
  }
  sinks_.push_back(events);
  *cookie = static_cast<DWORD>(sinks_.size());
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Unadvise(DWORD cookie) {
  if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return CONNECT_E_NOCONNECTION;
  IDispatch* sink = sinks_[cookie - 1];
  // Emptied before Release, which may run the sink's own code and re-enter this object.
  sinks_[cookie - 1] = nullptr;
  sink->Release();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (connections) *connections = nullptr;
  return E_NOTIMPL;
}

std::vector<IDispatch*> ConnectionPoint::sinks() const {
  std::vector<IDispatch*> live;
  for (IDispatch* sink : sinks_) {
    if (!sink) continue;
    sink->AddRef();
    live.push_back(sink);
  }
  return live;
}

void ConnectionPoint::clear() {
  std::vector<IDispatch*> old;
  // The swap empties sinks_ before the first Release, so a reentrant call meets no released
  // pointer and a second clear does nothing.
  old.swap(sinks_);
  for (IDispatch* sink : old)
    if (sink) sink->Release();
}
