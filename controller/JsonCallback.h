// The callable through which a message reaches a page: command handlers'
// replies and, in the in-process hosts, the event sink of every job.
#pragma once

#include <functional>

#include <json/value.h>

using JsonCallback = std::function<void(Json::Value&)>;
