// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes. Each test makes its own, so parallel tests never
// share files. Not copyable; the paths may be read from any thread.
#pragma once

#include <string>

namespace support {

class TempDir {
 public:
  // Aborts the test program when no directory can be made: no test can go
  // on without one.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name; creates nothing.
  std::string file(const std::string& name) const;
  // The same paths as wide strings, for the product's path interfaces.
  std::wstring wpath() const;
  std::wstring wfile(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace support
