/*
 * Changes a job's stop and failure flags in a fixed order, for threads that read them without a
 * lock.
 */
#include "component/Uploader/StopState.h"

void StopState::request(bool tip) {
  tip_.store(tip);
  requested_.store(true);
  stopped_.store(true);
}

std::shared_ptr<std::atomic<bool>> StopState::flag() {
  return std::shared_ptr<std::atomic<bool>>(shared_from_this(), &stopped_);
}

void StopState::fail(int32_t code) {
  int32_t none = 0;
  // Only a code still at 0 is replaced: fail(0), fail(12), fail(2) leaves 12.
  code_.compare_exchange_strong(none, code);
  failed_.store(true);
}

void StopState::abort(int32_t code) {
  stopped_.store(true);
  fail(code);
}

void StopState::abortWith(int32_t code) {
  stopped_.store(true);
  code_.store(code);
  failed_.store(true);
}

void StopState::clearFailure() {
  failed_.store(false);
  code_.store(0);
}
