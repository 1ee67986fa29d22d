#include "activex/CHttpDroper.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <string>
#include <vector>

#include "activex/Bstr.h"
#include "activex/DebuggerTrace.h"
#include "activex/PageBridge.h"
#include "activex/PageFunction.h"
#include "activex/Utf16Text.h"
#include "activex/WinePath.h"

namespace {

const char16_t kWindowClass[] = u"BrindleHttpDroper";
const char16_t kHint[] = u"将文件或文件夹拖拽至此区域";
const DWORD kWindowStyle = 0x56000000;  // WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
const UINT kPathUnits = 260;

// DragEnter asks for this format and Drop fetches it, so what is accepted is also what is read.
// The index -1 stands for the whole content.
FORMATETC fileListFormat() { return {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }

ATOM registerWindowClass(WNDPROC proc) {
  // Remembers the class after the first success. A failure leaves 0, so the next call tries again.
  static ATOM atom = 0;
  if (atom) return atom;
  WNDCLASSEXW cls = {};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = proc;
  cls.hInstance = CBrindleAppModule::instance().handle();
  cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // A system colour used as a brush is passed as its index plus 1, which keeps index 0 distinct
  // from a null brush.
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  cls.lpszClassName = kWindowClass;
  atom = RegisterClassExW(&cls);
  return atom;
}

}  // namespace

CHttpDroper::CHttpDroper(IUnknown* outer) : ObjectRoot(outer) {
  installWinePaths();
  DebuggerTrace::install();
}

// While the window is registered for drops the registration keeps the
// object alive; a window still here never got that registration (it
// failed), and goes with the object.
CHttpDroper::~CHttpDroper() {
  if (window_) DestroyWindow(window_);
}

// Each interface group has its own base part in the object, so the cast chooses the right address.
// A derived interface and its bases share one pointer. No reference is added here, and null means
// the interface is not supported.
void* CHttpDroper::queryInterfaceImpl(REFIID iid) {
  if (IsEqualIID(iid, IID_IHttpDroper) || IsEqualIID(iid, IID_IDispatch)) return static_cast<IHttpDroper*>(this);
  if (IsEqualIID(iid, IID_IViewObjectEx) || IsEqualIID(iid, IID_IViewObject2) || IsEqualIID(iid, IID_IViewObject))
    return static_cast<IViewObjectEx*>(this);
  if (IsEqualIID(iid, IID_IOleInPlaceObjectWindowless) || IsEqualIID(iid, IID_IOleInPlaceObject) ||
      IsEqualIID(iid, IID_IOleWindow))
    return static_cast<IOleInPlaceObjectWindowless*>(this);
  if (IsEqualIID(iid, IID_IOleInPlaceActiveObject)) return static_cast<IOleInPlaceActiveObject*>(this);
  if (IsEqualIID(iid, IID_IOleControl)) return static_cast<IOleControl*>(this);
  if (IsEqualIID(iid, IID_IOleObject)) return static_cast<IOleObject*>(this);
  if (IsEqualIID(iid, IID_IDataObject)) return static_cast<IDataObject*>(this);
  if (IsEqualIID(iid, IID_IObjectWithSite)) return static_cast<IObjectWithSite*>(this);
  if (IsEqualIID(iid, IID_IObjectSafety)) return static_cast<IObjectSafety*>(this);
  if (IsEqualIID(iid, IID_IDropTarget)) return static_cast<IDropTarget*>(this);
  return nullptr;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::put_recvMessage(IDispatchEx* callback) {
  pageCallback_ = pageFunctionOf(callback);
  return S_OK;
}

void CHttpDroper::sendJson(const std::string& text) {
  if (!pageCallback_) return;
  callPageFunction(pageCallback_.get(), Bstr::fromUtf8(text).get());
}

// Serves both WM_PAINT and the container's Draw. For bounds of 200 by 100 from the origin the text
// is anchored at (100, 50): centred across, with its baseline on the middle line.
void CHttpDroper::OnDraw(HDC dc, const RECT& bounds) {
  Rectangle(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
  SetTextAlign(dc, TA_CENTER | TA_BASELINE);
  TextOutW(dc, (bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2, kHint,
           static_cast<int>(std::char_traits<char16_t>::length(kHint)));
}

HRESULT STDMETHODCALLTYPE CHttpDroper::Draw(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, HDC drawDc, LPCRECTL bounds,
                                           LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
  if (!drawDc || !bounds) return E_INVALIDARG;
  RECT rect = {bounds->left, bounds->top, bounds->right, bounds->bottom};
  OnDraw(drawDc, rect);
  return S_OK;
}

// S_FALSE with a null set says that the view has no palette of its own.
HRESULT STDMETHODCALLTYPE CHttpDroper::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** set) {
  if (set) *set = nullptr;
  return S_FALSE;
}

// The view interface's variant has an additional index and device, which do not matter here; both
// variants report the same extent_.
HRESULT STDMETHODCALLTYPE CHttpDroper::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, SIZEL* size) {
  return GetExtent(aspect, size);
}

HRESULT STDMETHODCALLTYPE CHttpDroper::GetViewStatus(DWORD* status) {
  if (!status) return E_POINTER;
  *status = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::QueryHitPoint(DWORD, LPCRECT bounds, POINT point, LONG, DWORD* hit) {
  // PtInRect leaves out the right and bottom edges: in a rectangle from (0, 0) to (100, 50), the
  // point (100, 10) is outside.
  if (!bounds || !hit) return E_POINTER;
  *hit = PtInRect(bounds, point) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = window_;
  return window_ ? S_OK : E_FAIL;
}

// Does nothing when a window exists. The object travels as the creation parameter, which
// windowProc picks up. The rectangle gives edges but the call wants sizes: left 10 and right 110
// make a width of 100.
void CHttpDroper::CreateControlWindow(HWND parent, const RECT& position) {
  if (window_ || !registerWindowClass(&CHttpDroper::windowProc)) return;
  window_ = CreateWindowExW(0, kWindowClass, nullptr, kWindowStyle, position.left, position.top,
                            position.right - position.left, position.bottom - position.top, parent, nullptr,
                            CBrindleAppModule::instance().handle(), this);
  // A failed registration leaves an area that accepts no drops.
  if (window_) RegisterDragDrop(window_, static_cast<IDropTarget*>(this));
}

LRESULT CALLBACK CHttpDroper::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<CHttpDroper*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      if (self) self->OnDraw(dc, client);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_DESTROY: {
      // The registration may hold the last reference: the object must
      // outlive the revoke, and must no longer be reached from the window
      // once it can go.
      ComRef<IUnknown> keep;
      if (self) keep = ComRef<IUnknown>::retain(static_cast<IDropTarget*>(self));
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      if (self) self->window_ = nullptr;
      RevokeDragDrop(window);
      break;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HRESULT STDMETHODCALLTYPE CHttpDroper::InPlaceDeactivate() {
  if (window_) DestroyWindow(window_);
  if (ComRef<IOleInPlaceSite> site = std::move(inPlaceSite_)) site->OnInPlaceDeactivate();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::SetObjectRects(LPCRECT position, LPCRECT) {
  if (!position) return E_POINTER;
  if (window_)
    MoveWindow(window_, position->left, position->top, position->right - position->left,
               position->bottom - position->top, TRUE);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::GetDropTarget(IDropTarget** target) {
  if (!target) return E_POINTER;
  *target = ComRef<IDropTarget>::retain(this).detach();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::GetControlInfo(CONTROLINFO* info) {
  if (!info) return E_POINTER;
  info->hAccel = nullptr;
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::SetClientSite(IOleClientSite* site) {
  clientSite_ = ComRef<IOleClientSite>::retain(site);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = ComRef<IOleClientSite>(clientSite_).detach();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::Close(DWORD) {
  InPlaceDeactivate();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent,
                                             LPCRECT position) {
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
      break;
    case OLEIVERB_HIDE:
      if (window_) ShowWindow(window_, SW_HIDE);
      return S_OK;
    default:
      return OLEOBJ_S_INVALIDVERB;
  }
  if (window_) return S_OK;
  IOleClientSite* client = site ? site : clientSite_.get();
  if (!client) return E_UNEXPECTED;
  inPlaceSite_ = queryInterface<IOleInPlaceSite>(client, IID_IOleInPlaceSite);
  if (!inPlaceSite_) return E_FAIL;
  if (inPlaceSite_->CanInPlaceActivate() != S_OK) return E_FAIL;
  inPlaceSite_->OnInPlaceActivate();

  HWND container = parent;
  if (!container) inPlaceSite_->GetWindow(&container);
  RECT pos = {0, 0, 0, 0};
  if (position) {
    pos = *position;
  } else {
    ComRef<IOleInPlaceFrame> frame;
    ComRef<IOleInPlaceUIWindow> document;
    RECT clip;
    OLEINPLACEFRAMEINFO info = {};
    info.cb = sizeof info;
    inPlaceSite_->GetWindowContext(frame.out(), document.out(), &pos, &clip, &info);
  }
  CreateControlWindow(container, pos);
  return window_ ? S_OK : E_FAIL;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::GetUserClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_HttpDroper;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::SetExtent(DWORD aspect, SIZEL* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!size) return E_POINTER;
  // Only remembered for GetExtent; the window itself is resized through SetObjectRects.
  extent_ = *size;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::GetExtent(DWORD aspect, SIZEL* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!size) return E_POINTER;
  *size = extent_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::GetMiscStatus(DWORD, DWORD* status) {
  // The flags add up to 1 + 16 + 128 + 256 + 131072 = 131473, the value the module's registry
  // scripts receive as OLEMISC. Change both together.
  if (!status) return E_POINTER;
  *status = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT | OLEMISC_ACTIVATEWHENVISIBLE |
            OLEMISC_SETCLIENTSITEFIRST;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::SetSite(IUnknown* site) {
  site_ = ComRef<IUnknown>::retain(site);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::GetSite(REFIID iid, void** site) {
  if (!site) return E_POINTER;
  *site = nullptr;
  return site_ ? site_->QueryInterface(iid, site) : E_FAIL;
}

// Control asks for a copy and Shift for a move, Control winning when both are held. If the source
// does not allow the wish, or no key is down, a move is preferred to a copy. With only a move
// allowed, Control gives copy & move = 0 and the result falls back to the move.
DWORD CHttpDroper::dropEffect(DWORD keys, DWORD allowed) {
  DWORD effect = DROPEFFECT_NONE;
  if (keys & MK_CONTROL)
    effect = allowed & DROPEFFECT_COPY;
  else if (keys & MK_SHIFT)
    effect = allowed & DROPEFFECT_MOVE;
  if (effect == DROPEFFECT_NONE) {
    if (allowed & DROPEFFECT_MOVE)
      effect = DROPEFFECT_MOVE;
    else if (allowed & DROPEFFECT_COPY)
      effect = DROPEFFECT_COPY;
  }
  return effect;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::DragEnter(IDataObject* data, DWORD keys, POINTL, DWORD* effect) {
  FORMATETC format = fileListFormat();
  accepting_ = data && data->QueryGetData(&format) == S_OK;
  // On entry the value holds the effects the source allows; on return it holds the one chosen.
  if (effect) *effect = accepting_ ? dropEffect(keys, *effect) : DROPEFFECT_NONE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::DragOver(DWORD keys, POINTL, DWORD* effect) {
  // This call brings no data object, so the answer from DragEnter is used again.
  if (effect) *effect = accepting_ ? dropEffect(keys, *effect) : DROPEFFECT_NONE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CHttpDroper::Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) {
  if (!accepting_ || !data) {
    if (effect) *effect = DROPEFFECT_NONE;
    return S_FALSE;
  }
  FORMATETC format = fileListFormat();
  STGMEDIUM medium = {};
  if (FAILED(data->GetData(&format, &medium))) {
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  // The lock only tests that the memory is usable; DragQueryFileW takes the handle itself, not the
  // locked address.
  if (GlobalLock(medium.hGlobal)) {
    OnDrop(static_cast<HDROP>(medium.hGlobal));
    GlobalUnlock(medium.hGlobal);
  }
  // Comes after OnDrop, because it may free the list that the handle refers to.
  ReleaseStgMedium(&medium);
  // The dropped items are only read, never moved.
  if (effect) *effect = DROPEFFECT_COPY;
  return S_OK;
}

void CHttpDroper::OnDrop(HDROP drop) {
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  std::vector<std::wstring> paths;
  for (UINT i = 0; i < count; ++i) {
    char16_t buffer[kPathUnits] = {};
    const UINT length = DragQueryFileW(drop, i, buffer, kPathUnits);
    if (PathIsRootW(buffer)) continue;
    paths.push_back(fromUtf16(buffer, length));
  }
  for (const std::string& message : PageBridge::droppedRecords(paths)) sendJson(message);
}
