#include "support/SqliteFile.h"

#include <gtest/gtest.h>

namespace support {

SqliteFile::SqliteFile(const std::string& path) {
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << path;
  // Waits up to 5 s for a lock another connection holds before giving up with SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 5000);
}

SqliteFile::~SqliteFile() { sqlite3_close(db_); }

void SqliteFile::exec(const std::string& sql) {
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  sqlite3_free(error);
}

SqliteFile::Rows SqliteFile::rows(const std::string& sql) {
  Rows result;
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const int type = sqlite3_column_type(statement, i);
      if (type == SQLITE_NULL) {
        row.push_back("NULL");
        continue;
      }
      // The explicit length keeps values with embedded NUL bytes whole.
      std::string text(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)),
                       static_cast<size_t>(sqlite3_column_bytes(statement, i)));
      if (type == SQLITE_INTEGER) text += "(integer)";
      row.push_back(text);
    }
    result.push_back(row);
  }
  sqlite3_finalize(statement);
  return result;
}

std::string SqliteFile::one(const std::string& sql) {
  const Rows all = rows(sql);
  return all.empty() || all[0].empty() ? "<none>" : all[0][0];
}

}  // namespace support
