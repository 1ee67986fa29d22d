#include "platform/ProcessMemory.h"

#include <malloc.h>

namespace platform {

void useSeparateMappingsForLargeBuffers() {
  // A fixed threshold also switches off glibc's raising of it.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

void releaseFreedMemory() { malloc_trim(0); }

}  // namespace platform
