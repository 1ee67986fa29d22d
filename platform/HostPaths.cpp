/*
 * Keeps one process-wide path rule and separator flag, set together by setHostPaths() and read
 * without locking by the caller.
 */
#include "platform/HostPaths.h"

#include <atomic>

namespace platform {
namespace {

std::shared_ptr<const NativePathRule>& installedRule() {
  static std::shared_ptr<const NativePathRule> rule;
  return rule;
}

std::atomic<bool> backslash{false};

}  // namespace

void setHostPaths(NativePathRule rule, bool backslashSeparates) {
  // An empty function is stored as null, so a non-null rule can always be called.
  std::atomic_store(&installedRule(), rule ? std::make_shared<const NativePathRule>(std::move(rule))
                                           : std::shared_ptr<const NativePathRule>());
  backslash = backslashSeparates;
}

// The returned pointer keeps its rule alive even if another is installed meanwhile.
std::shared_ptr<const NativePathRule> hostPathRule() { return std::atomic_load(&installedRule()); }

bool isPathSeparator(wchar_t c) { return c == L'/' || (c == L'\\' && backslash); }

wchar_t joiningSeparator() { return backslash ? L'\\' : L'/'; }

}  // namespace platform
