// The module's own heap: every block the module takes for itself (input
// copies, working copies) goes through here, so the balance can be checked
// and a failure can be injected at any allocation.
#pragma once

#include <cstddef>

void* heap_alloc(size_t size);  // null when there is no room; never throws
void heap_free(void* block);

// Blocks taken and not yet released.
long heap_outstanding();

// Test switch: make the allocation `countdown` calls from now fail (1: the
// next one); 0 turns injection off.
void heap_fail_after(long countdown);
