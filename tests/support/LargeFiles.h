// Files for upload tests and benchmarks: patterned content in which every
// 8-byte word depends on its offset (a block sent to the wrong place or twice
// shows up in a comparison), and sparse files that cost no disk space.
// Free functions; each call works on its own file and may run on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace support {

// Creates or replaces `path` with `size` bytes of the pattern for `seed`.
// False when the file cannot be written.
bool writePatternFile(const std::string& path, int64_t size, uint64_t seed = 1);

// Creates or replaces `path` as a sparse file of `size` zero bytes.
bool makeSparseFile(const std::string& path, int64_t size);

// The whole file, or an empty text when it cannot be read.
std::string readWholeFile(const std::string& path);

}  // namespace support
