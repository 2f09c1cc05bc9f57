#include "core/util/large_blocks.h"

#include <malloc.h>

namespace core::util {

void returnLargeBlocksToTheSystem() {
    // Setting the threshold also switches off its automatic raising.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void returnFreePagesToTheSystem() { malloc_trim(0); }

}  // namespace core::util
