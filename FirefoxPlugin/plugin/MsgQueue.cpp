/*
 * Copies the text before taking the lock, then appends it for popOne().
 */
#include "FirefoxPlugin/plugin/MsgQueue.h"

void MsgQueue::push(const std::string& text) {
  auto message = std::make_shared<std::string>(text);
  std::lock_guard<Tavrel::Threading::CriticalSection> guard(lock_);
  messages_.push_back(std::move(message));
}
