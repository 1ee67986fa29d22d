// The connection point of one outgoing dispinterface: a growing array of
// advised sinks whose freed slots are reused, the cookie being the slot's
// index plus one. It is part of its container object: AddRef and Release
// go to the container, and it answers only IUnknown and IConnectionPoint.
// Page thread only.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <vector>

#include "activex/ComRef.h"

class ConnectionPoint : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer* container, REFIID iid) : container_(container), iid_(iid) {}
  ~ConnectionPoint();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return container_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return container_->Release(); }

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

  const IID& iid() const { return iid_; }
  // The advised sinks in array order, each with a reference of its own: a
  // sink may unadvise while it is called.
  std::vector<ComRef<IDispatch>> sinks() const;
  // Releases every sink.
  void clear();

 private:
  IConnectionPointContainer* container_;
  IID iid_;
  std::vector<ComRef<IDispatch>> sinks_;  // empty: a free slot
};
