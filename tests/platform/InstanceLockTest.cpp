/*
 * Tests the lock that lets one holder at a time own a name: where its file lies, who gets it, and
 * that a link in its place is refused. The path depends on XDG_RUNTIME_DIR and TMPDIR, so each
 * test points them at a temporary directory through ScopedEnv before it asks for a path or a lock.
 * ScopedEnv changes the environment of the whole process, so these tests must not run beside other
 * threads that use it.
 */
#include "platform/InstanceLock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/TempDir.h"

namespace {

// Sets an environment variable for one test and puts it back afterwards.
class ScopedEnv {
 public:
  // A null value unsets the variable. The old value is copied because setenv may invalidate the
  // pointer that getenv returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    // Kept apart from old_ so that a variable that was set but empty is not unset afterwards.
    hadValue_ = old != nullptr;
    if (hadValue_) old_ = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (hadValue_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object, as a literal does.
  const char* name_;
  bool hadValue_ = false;
  std::string old_;
};

TEST(InstanceLockTest, LockLivesInTheRuntimeDirectoryElseTheTemporaryOne) {
  support::TempDir dir;
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    EXPECT_EQ(platform::InstanceLock::lockPath("brd6_tvrl"), dir.path() + "/brd6_tvrl");
  }
  // The temporary directory may be shared by users, so the name ends in the user id there: user
  // 1000 gets "/brd6_tvrl-1000".
  const std::string perUser = "/brd6_tvrl-" + std::to_string(::getuid());
  // Unset, empty and relative values all count as no runtime directory. The cast gives the list
  // one element type, which a bare nullptr would prevent.
  for (const char* runtimeValue : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", runtimeValue);
    {
      ScopedEnv tmp("TMPDIR", dir.path().c_str());
      EXPECT_EQ(platform::InstanceLock::lockPath("brd6_tvrl"), dir.path() + perUser);
    }
    ScopedEnv tmp("TMPDIR", nullptr);
    EXPECT_EQ(platform::InstanceLock::lockPath("brd6_tvrl"), "/tmp" + perUser);
  }
}

TEST(InstanceLockTest, OneHolderAtATime) {
  support::TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  {
    platform::InstanceLock first("brd6_tvrl");
    ASSERT_EQ(first.acquire(), platform::InstanceLock::Status::kAcquired);
    // Both objects live in one process, so a lock that only kept other processes out would fail
    // here.
    platform::InstanceLock second("brd6_tvrl");
    EXPECT_EQ(second.acquire(), platform::InstanceLock::Status::kHeldElsewhere);
    platform::InstanceLock otherName("another");
    EXPECT_EQ(otherName.acquire(), platform::InstanceLock::Status::kAcquired);
  }
  // The end of the block destroyed the first holder, which must free the name without an explicit
  // release.
  platform::InstanceLock afterwards("brd6_tvrl");
  EXPECT_EQ(afterwards.acquire(), platform::InstanceLock::Status::kAcquired);
}

// A link planted where the lock file goes is never followed.
TEST(InstanceLockTest, RefusesASymbolicLink) {
  support::TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  const std::string target = dir.file("victim");
  ASSERT_EQ(::symlink(target.c_str(), dir.file("brd6_tvrl").c_str()), 0);
  platform::InstanceLock lock("brd6_tvrl");
  EXPECT_EQ(lock.acquire(), platform::InstanceLock::Status::kUnavailable);
  EXPECT_NE(lock.error().find(dir.file("brd6_tvrl")), std::string::npos);
  // The target was not made beforehand, so its existence would show that the link was followed.
  EXPECT_NE(::access(target.c_str(), F_OK), 0);  // nothing created through the link
}

}  // namespace
