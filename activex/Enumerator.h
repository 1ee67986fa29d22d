// The standard enumerator of a snapshot: Next, Skip, Reset and Clone over
// items taken when it was made. It holds one reference per item (through
// `Copy`) and hands a new one to the caller of Next. `Copy` supplies
// `static void retain(const Item&)` and `static void release(Item&)`.
// A COM object of its own (locks the module while it lives); apartment-
// threaded like the objects it enumerates.
#pragma once

#include <windows.h>

#include <memory>
#include <new>
#include <vector>

#include "activex/ObjectRoot.h"

template <class Enum, class Item, const IID* EnumIid, class Copy>
class Enumerator : public ObjectRoot, public Enum {
 public:
  BRINDLE_OBJECT_UNKNOWN

  // A new enumerator over `items` (each retained here), at their start.
  static HRESULT create(const std::vector<Item>& items, Enum** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto shared = std::make_shared<Items>();
    shared->list = items;
    for (const Item& item : shared->list) Copy::retain(item);
    return create(std::move(shared), 0, out);
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && position_ < items_->list.size(); ++n, ++position_) {
      out[n] = items_->list[position_];
      Copy::retain(out[n]);
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const size_t left = items_->list.size() - position_;
    position_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(Enum** out) override { return create(items_, position_, out); }

 private:
  // The snapshot, shared by an enumerator and its clones.
  struct Items {
    std::vector<Item> list;
    ~Items() {
      for (Item& item : list) Copy::release(item);
    }
  };

  Enumerator(std::shared_ptr<Items> items, size_t position)
      : ObjectRoot(nullptr), items_(std::move(items)), position_(position) {}

  static HRESULT create(std::shared_ptr<Items> items, size_t position, Enum** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* made = new (std::nothrow) Enumerator(std::move(items), position);
    if (!made) return E_OUTOFMEMORY;
    return made->innerUnknown()->QueryInterface(*EnumIid, reinterpret_cast<void**>(out));
  }

  void* queryInterfaceImpl(REFIID iid) override {
    return IsEqualIID(iid, *EnumIid) ? static_cast<Enum*>(this) : nullptr;
  }

  std::shared_ptr<Items> items_;
  size_t position_;
};
