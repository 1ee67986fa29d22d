// tvrl_bench NAME [options]: runs one benchmark by name.
#include <cstdio>
#include <cstring>

#include "bench/Benchmarks.h"

namespace {

// The name typed on the command line, the function it starts, and the option summary printed after
// "tvrl_bench" in the usage list.
struct Benchmark {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* usage;
};

const Benchmark kBenchmarks[] = {
    {"hash", runHashBench, "hash [--size-mib N] [--repeat N] [--dir PATH]"},
    {"upload", runUploadBench, "upload [--size-mib N] [--sparse-gib N] [--repeat N] [--dir PATH]"},
    {"fuzz", runFuzzBench, "fuzz [--seed N] [--messages N] [--rounds N]"},
    {"folder", runFolderBench, "folder [--files N] [--small-files N] [--check-files N] [--md5-thread N] [--repeat N] [--dir PATH]"},
    {"folder_upload", runFolderUploadBench, "folder_upload [--workers N,N] [--files N] [--file-mib N] [--small N,N] [--small-workers N] [--repeat N] [--dir PATH]"},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    for (const Benchmark& benchmark : kBenchmarks) {
      // The shifted arguments put the benchmark's own name at argv[0], so its options start at
      // index 1: "tvrl_bench upload --repeat 3" has argc 4 and reaches runUploadBench with argc 3,
      // the odd count its parser requires.
      if (std::strcmp(argv[1], benchmark.name) == 0) return benchmark.run(argc - 1, argv + 1);
    }
  }
  // Reached without a name or with one that matches no entry exactly.
  std::fprintf(stderr, "usage:\n");
  for (const Benchmark& benchmark : kBenchmarks) std::fprintf(stderr, "  tvrl_bench %s\n", benchmark.usage);
  return 2;
}
