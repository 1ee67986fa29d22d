// The folder browser as a picker program's command line, and the chosen
// folder in what it prints. Stateless; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "platform/DialogTool.h"
#include "platform/Picker.h"

namespace platform {

class FolderDialog {
 public:
  // Arguments that show the browser with `program` of `kind`, argv[0] included.
  static std::vector<std::string> commandLine(DialogTool::Kind kind, const std::string& program,
                                              const FolderOptions& options);
  // The chosen folder in the output of a browser that was confirmed; empty
  // when the output names none.
  static std::wstring parseOutput(const std::string& output);
};

}  // namespace platform
