// One owned BSTR, freed when the holder goes. Move-only.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <utility>

class Bstr {
 public:
  Bstr() = default;
  // A copy of `length` UTF-16 units (null when it cannot be allocated).
  Bstr(const char16_t* text, size_t length);
  explicit Bstr(const std::u16string& text) : Bstr(text.data(), text.size()) {}
  // The UTF-16 form of a UTF-8 text, as the page receives it.
  static Bstr fromUtf8(const std::string& utf8);
  Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(text_); }

  BSTR get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }
  // The text (a null BSTR is the empty text).
  std::u16string text() const { return std::u16string(text_ ? text_ : u"", SysStringLen(text_)); }
  // Where a call that returns a new BSTR writes it; what was held goes.
  BSTR* out() {
    SysFreeString(std::exchange(text_, nullptr));
    return &text_;
  }
  // Hands the text to the caller (for an out parameter).
  BSTR detach() { return std::exchange(text_, nullptr); }

 private:
  BSTR text_ = nullptr;
};
