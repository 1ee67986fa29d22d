// The scriptable upload object: the page hands it JSON commands through
// postMessage and receives every reply and job event through the function
// it stored in recvMessage and through the sinks advised on
// _IHttpPartitionEvents, always on the page's thread. No window and no
// control interfaces. The command handlers are the page controller's; the
// object adds this host's delivery, paths and safety.
//
// Apartment-threaded: every COM call arrives on the page's thread. Replies
// are delivered there directly; job events arrive on job threads and go
// through the EventRelay. The object's Global Interface Table registration
// keeps it alive until its container sets its site to null or its
// apartment ends; from then on nothing more is delivered to it.
#pragma once

#include <windows.h>
#include <dispex.h>
#include <objsafe.h>
#include <ocidl.h>

#include <memory>
#include <string>

#include "Brindle6.h"
#include "activex/ComRef.h"
#include "activex/ConnectionPoint.h"
#include "activex/EventRelay.h"
#include "activex/ObjectRoot.h"
#include "activex/ObjectSafety.h"
#include "activex/TypeInfoDispatch.h"

class PageBridge;

class CHttpPartition : public ObjectRoot,
                      public IHttpPartition,
                      public IObjectWithSite,
                      public IObjectSafety,
                      public IConnectionPointContainer {
 public:
  explicit CHttpPartition(IUnknown* outer);
  ~CHttpPartition() override;

  BRINDLE_OBJECT_UNKNOWN
  BRINDLE_TYPEINFO_DISPATCH(IHttpPartition, IID_IHttpPartition)
  BRINDLE_OBJECT_SAFETY(safety_)

  HRESULT FinalConstruct() override;
  void FinalRelease() override;

  // IHttpPartition
  HRESULT STDMETHODCALLTYPE postMessage(BSTR newVal) override;
  HRESULT STDMETHODCALLTYPE FireRecvMessage(BSTR json) override;
  HRESULT STDMETHODCALLTYPE get_Version(BSTR* val) override;
  HRESULT STDMETHODCALLTYPE put_recvMessage(IDispatchEx* callback) override;

  // IObjectWithSite
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override;
  HRESULT STDMETHODCALLTYPE GetSite(REFIID iid, void** site) override;

  // IConnectionPointContainer
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

 private:
  void* queryInterfaceImpl(REFIID iid) override;
  // Where the page controller's replies and the jobs' events go.
  static void sendJson(const std::shared_ptr<DeliveryTarget>& target, const std::string& text);
  // Stops every later delivery and drops the table's reference.
  void close();

  ObjectSafety safety_;
  ConnectionPoint events_;
  ComRef<IDispatchEx> pageCallback_;
  ComRef<IUnknown> site_;
  std::shared_ptr<DeliveryTarget> target_;
  std::unique_ptr<PageBridge> bridge_;
};
