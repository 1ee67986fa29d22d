/*
 * Keeps the sinks advised for one event interface in a vector whose index fixes their cookies.
 * Advise fills a slot, Unadvise empties it without shifting the others, and sinks() and
 * EnumConnections() work from copies of the occupied slots. Releasing a sink can run foreign code,
 * so its slot, or the whole array, is emptied before the reference goes.
 */
#include "activex/ConnectionPoint.h"

#include <olectl.h>

#include "activex/Enumerator.h"

namespace {

struct ConnectionCopy {
  static void retain(const CONNECTDATA& data) { data.pUnk->AddRef(); }
  static void release(CONNECTDATA& data) { data.pUnk->Release(); }
};
using ConnectionEnumerator = Enumerator<IEnumConnections, CONNECTDATA, &IID_IEnumConnections, ConnectionCopy>;

}  // namespace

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
  *container = ComRef<IConnectionPointContainer>::retain(container_).detach();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  // The sink must answer the event interface itself; one that offers only plain IDispatch is
  // refused.
  ComRef<IDispatch> events = queryInterface<IDispatch>(sink, iid_);
  if (!events) return CONNECT_E_CANNOTCONNECT;
  // With cookies 1, 2 and 3 out, Unadvise(2) frees index 1 and the next Advise returns 2 again.
  for (size_t i = 0; i < sinks_.size(); ++i) {
    if (!sinks_[i]) {
      sinks_[i] = std::move(events);
      *cookie = static_cast<DWORD>(i + 1);
      return S_OK;
    }
  }
  sinks_.push_back(std::move(events));
  *cookie = static_cast<DWORD>(sinks_.size());
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Unadvise(DWORD cookie) {
  // Zero is tested first, since cookie - 1 would wrap round; a cookie already given back finds an
  // empty slot and fails too.
  if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return CONNECT_E_NOCONNECTION;
  // Taken out of the slot first: releasing it may call back here.
  ComRef<IDispatch> sink = std::move(sinks_[cookie - 1]);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::EnumConnections(IEnumConnections** connections) {
  std::vector<CONNECTDATA> live;
  // The list only borrows the pointers; create() takes references of its own before the list goes.
  for (size_t i = 0; i < sinks_.size(); ++i)
    if (sinks_[i]) live.push_back({sinks_[i].get(), static_cast<DWORD>(i + 1)});
  return ConnectionEnumerator::create(live, connections);
}

std::vector<ComRef<IDispatch>> ConnectionPoint::sinks() const {
  std::vector<ComRef<IDispatch>> live;
  for (const ComRef<IDispatch>& sink : sinks_)
    if (sink) live.push_back(sink);
  return live;
}

void ConnectionPoint::clear() {
  // The references go when old leaves scope, so a sink that calls back then finds no slots.
  std::vector<ComRef<IDispatch>> old;
  old.swap(sinks_);
}
