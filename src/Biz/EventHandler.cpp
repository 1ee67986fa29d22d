/*
 * Forwards each call to one platform event made in the constructor, so copies of its handle see
 * the same state.
 */
#include "Biz/EventHandler.h"

namespace Tavrel {
namespace Threading {

EventHandler::EventHandler() : event_(platform::makeEvent()) {}

void EventHandler::set() { event_->set(); }

void EventHandler::reset() { event_->reset(); }

bool EventHandler::isSet() const { return event_->isSet(); }

bool EventHandler::wait(uint32_t timeoutMs) { return event_->wait(timeoutMs); }

}  // namespace Threading
}  // namespace Tavrel
