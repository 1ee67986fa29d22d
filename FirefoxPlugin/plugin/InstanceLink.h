// What the threads of the upload core may reach of one plug-in instance: its
// message queue and the browser's handle for it, behind a flag that the
// instance clears first thing as it goes. The process-wide event sink holds
// the link, never the instance, so a worker that took the sink just before
// the instance was destroyed finds the link closed and drops its event.
//
// Shared by the instance and every sink copy. Thread-safety: post() from any
// thread; close() on the browser's thread. The lock is held only for the
// request of one asynchronous call, never while the page runs or a push
// waits, so close() never waits for a delivery.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "FirefoxPlugin/NpApi.h"

class MsgQueue;

class InstanceLink {
 public:
  // `flush` runs on the browser's thread with `serial` as its argument.
  InstanceLink(NPP npp, uint64_t serial, std::shared_ptr<MsgQueue> queue, NPN_AsyncCallFunc flush);
  InstanceLink(const InstanceLink&) = delete;
  InstanceLink& operator=(const InstanceLink&) = delete;

  // Queues the text and asks the browser for one flush; false once closed
  // (the text is then never delivered).
  bool post(const std::string& text);
  // After this, post() drops everything and never touches the handle.
  void close();

 private:
  std::mutex lock_;
  bool open_ = true;
  const NPP npp_;
  const uint64_t serial_;
  const std::shared_ptr<MsgQueue> queue_;
  const NPN_AsyncCallFunc flush_;
};
