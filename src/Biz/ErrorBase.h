// Sticky error state of the support library's file classes: the first failure
// sets `failed` for good; `code` holds the latest failure's code (0 = none).
// Not thread-safe: it belongs to the object that derives from it.
#pragma once

#include <cstdint>

namespace Tavrel {
namespace System {

class ErrorBase {
 public:
  ErrorBase() = default;
  virtual ~ErrorBase() = default;

  bool failed() const { return failed_; }
  int32_t code() const { return code_; }

 protected:
  void fail(int32_t code) {
    failed_ = true;
    code_ = code;
  }

 private:
  bool failed_ = false;
  int32_t code_ = 0;
};

}  // namespace System
}  // namespace Tavrel
