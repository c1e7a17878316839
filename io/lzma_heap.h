// The heap allocator that the package decoder and encoder hand to the LZMA SDK: malloc and
// free, with null for a request of 0 bytes. Thread-safe; used only inside io/.
#pragma once

#include "Types.h"

extern ISzAlloc g_lzmaHeap;
