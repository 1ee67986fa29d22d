// A test's own connection to an SQLite file, for reading back what the
// product wrote (or preparing what it reads) without going through it.
// One object per thread.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace support {

class SqliteFile {
 public:
  using Rows = std::vector<std::vector<std::string>>;

  explicit SqliteFile(const std::string& path);
  ~SqliteFile();
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  // Runs the statements; a failure fails the test.
  void exec(const std::string& sql);
  // Every row of the query, each column as text: "NULL" for a NULL, an
  // integer with the suffix "(integer)" ("5(integer)"), texts as stored.
  Rows rows(const std::string& sql);
  // The first column of the first row, "<none>" without one.
  std::string one(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace support
