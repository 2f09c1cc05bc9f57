#pragma once
// Keeps the memory of large freed blocks from staying resident.

namespace core::util {

// From now on every allocation of 1 MiB or more gets a mapping of its own, returned to the system when
// it is freed. Without this glibc raises its threshold for such mappings to the size of each large
// block freed, so after the first decoded picture had gone every later one was carved from the heaps,
// and what those freed stayed resident: scrolling through 1,000 cards of 800 x 600 pictures left over
// 800 MiB resident while under 60 MiB of pictures were alive. Call it once, early in main.
void returnLargeBlocksToTheSystem();

// Hands the free pages inside the heaps back to the system (they are faulted in again if reused).
// Start-up frees a few megabytes of temporaries (font tables read while shaping, the store's list,
// picture buffers) in small blocks scattered through the heaps, which glibc alone keeps resident.
void returnFreePagesToTheSystem();

}  // namespace core::util
