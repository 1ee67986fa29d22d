// The open-file dialog as a picker program's command line, and the chosen
// files in what it prints. The dialog filter of the page's settings maps to
// the picker's own filters, keeping what the patterns mean there: they
// match ignoring case, and "*.*" matches every file. Stateless; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "platform/DialogTool.h"
#include "platform/Picker.h"

namespace platform {

class FileDialog {
 public:
  struct Filter {
    std::wstring name;
    std::vector<std::wstring> patterns;
  };

  // Arguments that show the dialog with `program` of `kind`, argv[0] included.
  static std::vector<std::string> commandLine(DialogTool::Kind kind, const std::string& program,
                                              const OpenFileOptions& options);
  // The chosen files in the output of a dialog that was confirmed.
  static std::vector<std::wstring> parseOutput(DialogTool::Kind kind, const std::string& output);

  // The name and patterns of each pair of a dialog filter; pairs without a
  // pattern are left out.
  static std::vector<Filter> parseFilter(const std::wstring& filter);
  // A pattern as zenity's glob: each ASCII letter matches either case, a
  // blank matches itself, a bracket any one character, "*.*" every file.
  static std::string zenityPattern(const std::wstring& pattern);
};

}  // namespace platform
