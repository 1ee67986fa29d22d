// One file of a folder upload: sends the file row's blocks from the first
// block the server lacks, with the folder's block size and extra fields,
// through the same block sender as a single file, on the thread that calls
// run() (one of the folder pass's slot threads). It tells the folder job
// through four signals what became of each block and of the file, and
// reports its own failures to the page (with the folder's id). run() is its
// only entry: it is never a registry's job, so the base's check() and post()
// are not used on it.
//
// Ownership: made with std::make_shared by the folder job, which fills the
// record, the host, the folder, the channel and the job's shared stop state
// and connects the signals before run(); the caller holds it until run()
// returns.
// Thread-safety: every signal is raised on the thread of run(). The stop
// state is shared with the job and its siblings: any failure here stops the
// whole pass.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/signals2/signal.hpp>

#include "component/Uploader/Uploader.h"

namespace Tavrel {
namespace IO {
class MapFile;
}  // namespace IO
}  // namespace Tavrel

class FolderData;
struct PostChannel;

class ChildUploader : public Uploader {
 public:
  ChildUploader();
  ~ChildUploader() override;

  // Uploads the file on the calling thread and returns when every block is
  // confirmed, a block failed or the pass stopped.
  void run();
  // Stops the transfer; unless a stop was requested, sends post_error with
  // the folder's id (with the file's JSON members for code 6) and raises
  // `error`.
  void postError(int32_t code) override;

  // Every block of the file is on the server.
  boost::signals2::signal<void()> complete;
  // File bytes of a block the server confirmed; the row's lenSvr already
  // holds them.
  boost::signals2::signal<void(uint32_t)> sent;
  // The block sender's transfer progress, unchanged.
  boost::signals2::signal<void(uint32_t, uint32_t, uint32_t)> progress;
  // A failure code, after its post_error.
  boost::signals2::signal<void(uint32_t)> error;

  std::shared_ptr<FolderData> folder;
  // The body buffer and HTTP client of the worker's slot, lent for this
  // file and given back before run() returns; null: the worker's block
  // sender makes its own.
  std::shared_ptr<PostChannel> channel;

  // The block count of a file of `lenLoc` bytes in blocks of `blockSize`: 1
  // for an empty file; -1 when the block size is not a positive multiple of
  // the mapped-file granularity or the count does not fit 32 bits.
  static int32_t blockCountFor(int64_t lenLoc, int32_t blockSize);
  // The block that holds the first byte the server lacks, never past the
  // block count.
  static int32_t firstBlockFor(int64_t lenSvr, int32_t blockSize, int32_t blockCount);

 private:
  // Sends the blocks; true when every block from the first on was confirmed
  // with no stop seen.
  bool sendBlocks(Tavrel::IO::MapFile& map);
};
