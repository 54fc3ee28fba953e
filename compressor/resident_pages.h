// Memory handed back to the system while it stays allocated. The allocator
// keeps a large block it got from its own heap once it is freed, resident,
// where a later block of another size may never reuse it; a worker's window
// and block would then add up across the threads of a run.
#pragma once

#include <cstddef>

// Drops the whole pages inside [data, data + size): they read as zero
// bytes afterwards and are resident again only once written. Keeps errno.
void release_pages(void* data, size_t size);
