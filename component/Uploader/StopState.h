// How far one job is from stopping: the page's stop request and its tip, the
// transfer's stop (set by the request and by any failure that ends the
// transfer), the pass's failure with its code, and whether a stop gave up
// waiting for the pass.
//
// Ownership: held by shared pointer by the job and by every worker and
// request that must see its stop; the HTTP client and the checksum
// calculator hold the transfer's flag through flag(), which keeps the state
// alive.
// Thread-safety: every operation is atomic and may run on any thread. A
// request stores the tip before the stop, so a thread that sees the stop
// also sees whether the page wants to hear of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class StopState : public std::enable_shared_from_this<StopState> {
 public:
  StopState() = default;
  StopState(const StopState&) = delete;
  StopState& operator=(const StopState&) = delete;

  // The page's stop: the tip, the request, then the transfer's stop.
  void request(bool tip);
  bool requested() const { return requested_.load(); }
  // Whether the page hears of the job's end; true until a request says
  // otherwise.
  bool tip() const { return tip_.load(); }
  void setTip(bool tip) { tip_.store(tip); }

  // Stops the transfer without a request from the page.
  void halt() { stopped_.store(true); }
  // Clears the transfer's stop for a new scan or checksum pass; a request
  // already made stays.
  void resume() { stopped_.store(false); }
  bool stopped() const { return stopped_.load(); }
  // The transfer's stop as the flag the HTTP client and the checksum
  // calculator test; it shares this state's ownership.
  std::shared_ptr<std::atomic<bool>> flag();

  // A failure of the pass: the first non-zero code is the one reported.
  void fail(int32_t code);
  // A failure that also stops the transfer.
  void abort(int32_t code);
  // A failure that stops the transfer, its code replacing any earlier one.
  void abortWith(int32_t code);
  // Forgets a failure of an earlier pass.
  void clearFailure();
  bool failed() const { return failed_.load(); }
  int32_t code() const { return code_.load(); }

  // A stop gave up waiting for the pass: no further file starts.
  void interrupt() { interrupted_.store(true); }
  bool interrupted() const { return interrupted_.load(); }

 private:
  std::atomic<bool> tip_{true};
  std::atomic<bool> requested_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int32_t> code_{0};
  std::atomic<bool> interrupted_{false};
};
