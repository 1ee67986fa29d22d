// Carries job events to the page's thread. Job threads are native threads
// that must never call Win32 or COM, so they only queue the event here;
// one relay thread of the process, made with CreateThread, takes each one,
// fetches its object's interface from the Global Interface Table and calls
// FireRecvMessage through the proxy, which COM runs on the page's thread
// while the page's thread pumps messages. The developer traces of job
// threads go the same way, and the relay thread writes them.
//
// A delivery whose object has closed (its container let go of it, or it is
// being torn down) is dropped, and so is one whose interface can no longer
// be fetched: a delivery never reaches a gone object and never waits for a
// person. The relay thread runs while any object lives or events wait; it
// holds a reference on the module, so the module stays loaded until it ends.
//
// post() is safe on any thread and calls nothing of Win32; start() and
// stopWhenIdle() run on a page's thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

struct IHttpPartition;

// Where one object's events go: its Global Interface Table cookie, fixed
// before the first event; whether it still takes events; and, for events
// produced on the page's thread itself, the object, which that thread may
// call while the target is open (it closes the target before the object
// goes).
struct DeliveryTarget {
  DWORD gitCookie = 0;
  std::atomic<bool> closed{false};
  std::thread::id pageThread;
  IHttpPartition* object = nullptr;
};

class EventRelay {
 public:
  static EventRelay& instance();

  void start();
  // The relay thread ends once the queue is empty.
  void stopWhenIdle();
  void post(std::shared_ptr<DeliveryTarget> target, std::string text);
  // Queues one developer trace (UTF-8) for the relay thread to write.
  void postTrace(std::string utf8);
  // Hands one message to the object as a BSTR, through FireRecvMessage. On a Wine thread, with `partition` of
  // this thread's apartment (the object or a proxy).
  static void fire(IHttpPartition* partition, const std::string& text);

 private:
  EventRelay() = default;
  static DWORD WINAPI threadMain(void* unused);
  void run();
  static void deliver(const DeliveryTarget& target, const std::string& text);

  std::mutex lock_;
  std::condition_variable ready_;
  // An entry without a target is a trace.
  std::deque<std::pair<std::shared_ptr<DeliveryTarget>, std::string>> queue_;
  bool running_ = false;
  bool stopping_ = false;
};
