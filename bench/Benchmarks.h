// The benchmarks that tvrl_bench runs by name. Each entry takes the arguments
// that follow its name (argv[0] is the name) and gives the exit code: 0 when
// it ran and its results check out.
#pragma once

int runHashBench(int argc, char** argv);
int runUploadBench(int argc, char** argv);
int runFuzzBench(int argc, char** argv);
int runFolderBench(int argc, char** argv);
int runFolderUploadBench(int argc, char** argv);
