/*
 * Turns the options of an open-file dialog into a picker's argument list, and the picker's output
 * back into paths. commandLine() has parseFilter() split the filter text into names and patterns,
 * then writes them in the form the given picker reads. parseOutput() must get the same kind as
 * commandLine() did, because the two pickers separate paths differently.
 */
#include "platform/FileDialog.h"

#include "platform/Encoding.h"

namespace platform {
namespace {

// Zenity cuts a filter's name at its first "|" and kdialog reads "|" and
// newlines as separators too: such characters in a name become blanks.
std::string filterName(const std::wstring& name) {
  std::string text = toUtf8(name);
  for (char& c : text) {
    if (c == '|' || c == '\n') c = ' ';
  }
  return text;
}

// A blank would end the pattern, so it becomes "?", which matches any one character: "my file.txt"
// is passed as "my?file.txt". "*.*" becomes "*" so that names without a dot match too.
std::string kdialogPattern(const std::wstring& pattern) {
  if (pattern == L"*.*") return "*";
  std::string text = toUtf8(pattern);
  for (char& c : text) {
    if (c == ' ') c = '?';
  }
  return text;
}

// Both pickers take a filter's patterns separated by blanks.
std::string joinedPatterns(const FileDialog::Filter& filter, std::string (*glob)(const std::wstring&)) {
  std::string patterns;
  for (const std::wstring& p : filter.patterns) {
    if (!patterns.empty()) patterns += ' ';
    patterns += glob(p);
  }
  return patterns;
}

// "name|pattern pattern"
std::string zenityFilter(const FileDialog::Filter& filter) {
  return filterName(filter.name) + "|" + joinedPatterns(filter, &FileDialog::zenityPattern);
}

// kdialog takes every filter in one argument: "patterns|name" lines.
std::string kdialogFilters(const std::vector<FileDialog::Filter>& filters) {
  std::string list;
  for (const FileDialog::Filter& filter : filters) {
    if (!list.empty()) list += '\n';
    list += joinedPatterns(filter, &kdialogPattern) + "|" + filterName(filter.name);
  }
  return list;
}

}  // namespace

std::vector<std::string> FileDialog::commandLine(DialogTool::Kind kind, const std::string& program,
                                                 const OpenFileOptions& options) {
  std::vector<std::string> args{program};
  std::vector<Filter> filters = parseFilter(options.filter);
  if (kind == DialogTool::kKdialog) {
    args.push_back("--getopenfilename");
    // The start folder and the filters are told apart by position, so a folder is passed even when
    // the options name none; otherwise the filters would take its place.
    args.push_back(DialogTool::startArgument(options.initialDir));
    args.push_back(kdialogFilters(filters));
    if (options.multiSelect) {
      args.push_back("--multiple");
      // Puts each chosen path on a line of its own, which is what parseOutput() splits at.
      args.push_back("--separate-output");
    }
    return args;
  }
  args.push_back("--file-selection");
  if (options.multiSelect) {
    args.push_back("--multiple");
    args.push_back(std::string("--separator=") + DialogTool::kZenitySeparator);
  }
  // Here the folder is a named option, so it can simply be left out.
  if (!options.initialDir.empty()) args.push_back(DialogTool::zenityStartArgument(options.initialDir));
  for (const Filter& filter : filters) args.push_back("--file-filter=" + zenityFilter(filter));
  return args;
}

std::vector<std::wstring> FileDialog::parseOutput(DialogTool::Kind kind, const std::string& output) {
  return DialogTool::splitPaths(output, kind == DialogTool::kKdialog ? "\n" : DialogTool::kZenitySeparator);
}

std::vector<FileDialog::Filter> FileDialog::parseFilter(const std::wstring& filter) {
  // Texts between NULs alternate name, patterns; an empty name ends the list.
  std::vector<std::wstring> texts;
  size_t start = 0;
  // "Text\0*.txt;*.md\0\0" gives three texts: "Text", "*.txt;*.md" and an empty one. The string's
  // own length bounds the loop, so a missing final NUL does no harm.
  while (start < filter.size()) {
    size_t end = filter.find(L'\0', start);
    if (end == std::wstring::npos) end = filter.size();
    texts.push_back(filter.substr(start, end - start));
    start = end + 1;
  }
  std::vector<Filter> filters;
  // A name with no text after it is dropped.
  for (size_t i = 0; i + 1 < texts.size() && !texts[i].empty(); i += 2) {
    Filter f{texts[i], {}};
    size_t from = 0;
    const std::wstring& patterns = texts[i + 1];
    while (from <= patterns.size()) {
      size_t end = patterns.find(L';', from);
      if (end == std::wstring::npos) end = patterns.size();
      // Empty pieces, as from a doubled or trailing ";", are skipped, so joinedPatterns() gets no
      // empty pattern.
      if (end > from) f.patterns.push_back(patterns.substr(from, end - from));
      from = end + 1;
    }
    // A filter left without patterns is not offered at all.
    if (!f.patterns.empty()) filters.push_back(f);
  }
  return filters;
}

// Spells out both cases of each ASCII letter so that the filter ignores case: "*.txt" becomes
// "*.[Tt][Xx][Tt]". Other letters keep the case they were given in.
std::string FileDialog::zenityPattern(const std::wstring& pattern) {
  if (pattern == L"*.*") return "*";
  std::wstring glob;
  for (wchar_t c : pattern) {
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')) {
      // ASCII cases differ only in bit 0x20: "T" (0x54) becomes "t" (0x74), and subtracting 0x20
      // leads back to the capital.
      wchar_t lower = c | 0x20;
      glob += L'[';
      glob += static_cast<wchar_t>(lower - 0x20);
      glob += lower;
      glob += L']';
    } else if (c == L' ') {
      glob += L"[ ]";
    } else if (c == L'[' || c == L']') {
      // A bracket would open a class; any one character stands in for it.
      glob += L'?';
    } else {
      glob += c;
    }
  }
  return toUtf8(glob);
}

}  // namespace platform
