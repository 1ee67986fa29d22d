#include "activex/CHttpPartition.h"

#include <olectl.h>

#include <atomic>
#include <thread>

#include "Identity.h"
#include "activex/Bstr.h"
#include "activex/DebuggerTrace.h"
#include "activex/Enumerator.h"
#include "activex/PageBridge.h"
#include "activex/PageFunction.h"
#include "activex/Utf16Text.h"
#include "activex/WinePath.h"
#include "activex/Win32Picker.h"

namespace {

const char16_t kVersion[] = u"2,7,120,5828";

// Objects of this class in the process; the relay runs while there are any.
std::atomic<int> liveObjects{0};

struct PointCopy {
  static void retain(IConnectionPoint* point) { point->AddRef(); }
  static void release(IConnectionPoint*& point) { point->Release(); }
};
using PointEnumerator = Enumerator<IEnumConnectionPoints, IConnectionPoint*, &IID_IEnumConnectionPoints, PointCopy>;

}  // namespace

CHttpPartition::CHttpPartition(IUnknown* outer)
    : ObjectRoot(outer), events_(this, DIID__IHttpPartitionEvents), target_(std::make_shared<DeliveryTarget>()) {}

CHttpPartition::~CHttpPartition() {
  pageCallback_.reset();
  events_.clear();
  site_.reset();
}

void* CHttpPartition::queryInterfaceImpl(REFIID iid) {
  if (IsEqualIID(iid, IID_IHttpPartition) || IsEqualIID(iid, IID_IDispatch)) return static_cast<IHttpPartition*>(this);
  if (IsEqualIID(iid, IID_IObjectWithSite)) return static_cast<IObjectWithSite*>(this);
  if (IsEqualIID(iid, IID_IObjectSafety)) return static_cast<IObjectSafety*>(this);
  if (IsEqualIID(iid, IID_IConnectionPointContainer)) return static_cast<IConnectionPointContainer*>(this);
  return nullptr;
}

HRESULT CHttpPartition::FinalConstruct() {
  target_->pageThread = std::this_thread::get_id();
  target_->object = this;
  // The table entry exists before any event can be produced for it.
  ComRef<IGlobalInterfaceTable> table;
  HRESULT hr = CBrindleAppModule::instance().globalInterfaceTable(table.out());
  if (FAILED(hr)) return hr;
  hr = table->RegisterInterfaceInGlobal(static_cast<IHttpPartition*>(this), IID_IHttpPartition, &target_->gitCookie);
  if (FAILED(hr)) return hr;

  Win32Picker::install();
  installWinePaths();
  DebuggerTrace::install();
  ++liveObjects;
  EventRelay::instance().start();
  // Bound to the process's event sink only now, with the table entry in
  // place: an event can never find the object without its cookie.
  bridge_ = std::make_unique<PageBridge>(
      [target = target_](const std::string& text) { sendJson(target, text); },
      [target = target_](const std::string& text) { sendJson(target, text); }, BRINDLE_BROWSER,
      BRINDLE_TRACE_CHECK_FILE);
  return S_OK;
}

void CHttpPartition::FinalRelease() {
  close();
  if (!bridge_) return;  // construction failed before it counted
  bridge_.reset();
  if (--liveObjects == 0) EventRelay::instance().stopWhenIdle();
}

void CHttpPartition::close() {
  if (target_->closed.exchange(true)) return;
  if (bridge_) bridge_->unbind();
  ComRef<IGlobalInterfaceTable> table;
  if (SUCCEEDED(CBrindleAppModule::instance().globalInterfaceTable(table.out())))
    table->RevokeInterfaceFromGlobal(target_->gitCookie);
  // Nothing is delivered any more: the page's function and the sinks would
  // only keep the page's objects (and through them this one) alive.
  pageCallback_.reset();
  events_.clear();
}

void CHttpPartition::sendJson(const std::shared_ptr<DeliveryTarget>& target, const std::string& text) {
  if (std::this_thread::get_id() != target->pageThread) {
    // A job thread: it must not call Win32.
    EventRelay::instance().post(target, text);
    return;
  }
  if (!target->closed) EventRelay::fire(target->object, text);
}

HRESULT STDMETHODCALLTYPE CHttpPartition::postMessage(BSTR newVal) {
  if (!bridge_) return S_OK;
  bridge_->postMessage(utf16ToUtf8(newVal, SysStringLen(newVal)));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpPartition::FireRecvMessage(BSTR json) {
  if (target_->closed) return S_OK;
  for (const ComRef<IDispatch>& sink : events_.sinks()) {
    Bstr copy(json, SysStringLen(json));
    VARIANT argument;
    VariantInit(&argument);
    V_VT(&argument) = VT_BSTR;
    V_BSTR(&argument) = copy.get();
    DISPPARAMS params = {&argument, nullptr, 1, 0};
    sink->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }
  callPageFunction(pageCallback_.get(), json);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpPartition::get_Version(BSTR* val) {
  if (!val) return E_POINTER;
  *val = SysAllocString(kVersion);
  return *val ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CHttpPartition::put_recvMessage(IDispatchEx* callback) {
  pageCallback_ = pageFunctionOf(callback);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpPartition::SetSite(IUnknown* site) {
  const bool hadSite = static_cast<bool>(site_);
  site_ = ComRef<IUnknown>::retain(site);
  // The container let go: the page is gone, and its object with it.
  if (!site && hadSite) close();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpPartition::GetSite(REFIID iid, void** site) {
  if (!site) return E_POINTER;
  *site = nullptr;
  return site_ ? site_->QueryInterface(iid, site) : E_FAIL;
}

HRESULT STDMETHODCALLTYPE CHttpPartition::EnumConnectionPoints(IEnumConnectionPoints** points) {
  return PointEnumerator::create({static_cast<IConnectionPoint*>(&events_)}, points);
}

HRESULT STDMETHODCALLTYPE CHttpPartition::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (!IsEqualIID(iid, events_.iid())) return CONNECT_E_NOCONNECTION;
  *point = ComRef<IConnectionPoint>::retain(&events_).detach();
  return S_OK;
}
