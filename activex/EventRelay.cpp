/*
 * Moves events and traces from the posting threads to one relay thread through a queue. A single
 * mutex guards the queue and both flags: running_ tells posters whether a thread will still take
 * their entry, and stopping_ lets that thread end once the queue is drained. run() takes one entry
 * at a time and delivers or writes it without holding the mutex.
 */
#include "activex/EventRelay.h"

#include "Brindle6.h"
#include "activex/Bstr.h"
#include "activex/CBrindleAppModule.h"
#include "activex/ComRef.h"
#include "activex/DebuggerTrace.h"
#include "activex/PageBridge.h"

EventRelay& EventRelay::instance() {
  static EventRelay relay;
  return relay;
}

void EventRelay::start() {
  std::lock_guard<std::mutex> guard(lock_);
  // Cleared even when the thread runs: a stop it has not yet acted on is cancelled and it carries
  // on.
  stopping_ = false;
  if (running_) return;
  // The thread's own reference on the module, dropped as it exits.
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&EventRelay::threadMain), &self))
    return;
  HANDLE thread = CreateThread(nullptr, 0, &EventRelay::threadMain, nullptr, 0, nullptr);
  if (!thread) {
    FreeLibrary(self);
    return;
  }
  CloseHandle(thread);
  running_ = true;
}

void EventRelay::stopWhenIdle() {
  std::lock_guard<std::mutex> guard(lock_);
  stopping_ = true;
  ready_.notify_all();
}

void EventRelay::post(std::shared_ptr<DeliveryTarget> target, std::string text) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!running_ || target->closed) return;
  queue_.emplace_back(std::move(target), std::move(text));
  ready_.notify_one();
}

void EventRelay::postTrace(std::string utf8) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!running_) return;
  queue_.emplace_back(nullptr, std::move(utf8));
  ready_.notify_one();
}

DWORD WINAPI EventRelay::threadMain(void*) {
  DebuggerTrace::markWineThread();
  HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  instance().run();
  if (SUCCEEDED(apartment)) CoUninitialize();
  // The module reference taken in start() is given up and the thread ended in one call, since this
  // code may be unmapped once the reference goes.
  FreeLibraryAndExitThread(CBrindleAppModule::instance().handle(), 0);
  return 0;
}

void EventRelay::run() {
  for (;;) {
    std::unique_lock<std::mutex> guard(lock_);
    ready_.wait(guard, [this] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) {
      // Set under the same mutex that saw the empty queue, so no entry can be queued for a thread
      // that is leaving.
      running_ = false;
      return;
    }
    auto [target, text] = std::move(queue_.front());
    queue_.pop_front();
    // Delivery waits for the page's thread, which may itself need this mutex in start() or
    // stopWhenIdle().
    guard.unlock();
    if (target)
      deliver(*target, text);
    else
      DebuggerTrace::write(text);
  }
}

void EventRelay::deliver(const DeliveryTarget& target, const std::string& text) {
  // The target may have closed since post() queued the event.
  if (target.closed) return;
  ComRef<IGlobalInterfaceTable> table;
  if (FAILED(CBrindleAppModule::instance().globalInterfaceTable(table.out()))) return;
  ComRef<IHttpPartition> partition;
  HRESULT hr = table->GetInterfaceFromGlobal(target.gitCookie, IID_IHttpPartition, partition.outVoid());
  // A registration revoked meanwhile: the object is going. The event is
  // dropped and logged; nobody is asked, the job's thread never waits.
  if (FAILED(hr) || !partition) {
    PageBridge::logDroppedEvent(hr);
    return;
  }
  fire(partition.get(), text);
}

void EventRelay::fire(IHttpPartition* partition, const std::string& text) {
  Bstr message = Bstr::fromUtf8(text);
  if (message) partition->FireRecvMessage(message.get());
}
