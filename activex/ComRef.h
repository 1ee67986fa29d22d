// One owned COM reference: released when the holder goes or is given
// another object. Copying takes a reference of its own; moving hands the
// reference on. Not thread-safe (as the pointer it holds would not be).
#pragma once

#include <utility>

template <class T>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller already holds (an out parameter's).
  static ComRef adopt(T* object) {
    ComRef ref;
    ref.object_ = object;
    return ref;
  }
  // Takes a reference of its own.
  static ComRef retain(T* object) {
    if (object) object->AddRef();
    return adopt(object);
  }
  ComRef(const ComRef& other) : object_(other.object_) {
    if (object_) object_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComRef() { reset(); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  void reset() {
    if (T* old = std::exchange(object_, nullptr)) old->Release();
  }
  // Hands the reference to the caller (for an out parameter).
  T* detach() { return std::exchange(object_, nullptr); }
  // Where a call that returns a new reference writes it; what was held goes.
  T** out() {
    reset();
    return &object_;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }

 private:
  T* object_ = nullptr;
};

// The interface `I` of `object`, or an empty holder.
template <class I, class U>
ComRef<I> queryInterface(U* object, REFIID iid) {
  ComRef<I> found;
  if (object) object->QueryInterface(iid, found.outVoid());
  return found;
}
