// The running upload jobs of one page, by their record's id, and the folders
// the page has opened. jobsLock_ and foldersLock_ are never held together.
// Called from the command thread; remove() from job threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>

class UploadHost;

class UploadRegistry {
 public:
  UploadRegistry() = default;
  ~UploadRegistry() = default;

  void setOwner(std::weak_ptr<UploadHost> owner) { owner_ = std::move(owner); }
  const std::weak_ptr<UploadHost>& owner() const { return owner_; }

 private:
  std::weak_ptr<UploadHost> owner_;
};
