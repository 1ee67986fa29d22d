// Runs a desktop helper program (a picker, a clipboard tool) as a child
// process and collects what it prints. The arguments go to the program as
// they are: no shell ever sees them, so no text from a page can change what
// runs. The child gets /dev/null as input, its errors are discarded, and it
// inherits no descriptor of ours besides its output pipe.
// Stateless; run() may be called from several threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

class ChildProcess {
 public:
  struct Result {
    bool started = false;     // false: the program could not be run
    bool exited = false;      // false: killed by a signal or by the timeout
    int exitCode = -1;        // valid when exited
    bool truncated = false;   // the output exceeded the limit; the rest was dropped
    std::string output;       // everything written to standard output

    // Ended by itself with exit code 0, its whole output read.
    bool succeeded() const { return exited && exitCode == 0 && !truncated; }
  };

  // Runs argv[0] (searched on PATH when it holds no "/") with `argv`, waits
  // until it ends and returns its output. `timeoutMs` <= 0 waits as long as
  // the child runs (a modal dialog); otherwise the child is killed once that
  // much time has passed. Output beyond `maxOutput` bytes is dropped.
  static Result run(const std::vector<std::string>& argv, int timeoutMs = 0,
                    size_t maxOutput = 16u << 20);

  // The full path of an executable `name` on PATH, empty when there is none.
  static std::string findOnPath(const std::string& name);
};

}  // namespace platform
