// How the process hands freed memory back to the system.
//
// Uploads allocate a block-sized buffer and request body (1 MiB and more)
// per block on their own threads. glibc serves a freed large chunk's size
// from the heap from then on (its mmap threshold follows the largest chunk
// freed), and each thread's arena keeps what it freed, so a server that
// has run many uploads keeps their buffers resident long after they ended.
// Thread-safe: free functions.
#pragma once

namespace platform {

// Call once at program start: buffers of 256 KiB and more are mapped on
// their own and unmapped when freed.
void useSeparateMappingsForLargeBuffers();
// Returns the free pages of every arena to the system, say when a page
// connection closes.
void releaseFreedMemory();

}  // namespace platform
