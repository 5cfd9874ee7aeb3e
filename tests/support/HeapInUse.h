#pragma once
// The bytes the program holds from the heap now, for tests of memory bounds: the C library's
// count of blocks in use (mapped ones included), or the sanitizer's under AddressSanitizer,
// which takes the place of the C library's allocator.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer's run time (its header does not come with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();

inline std::size_t HeapInUse()
{
    return __sanitizer_get_current_allocated_bytes();
}
#else
#include <malloc.h>

inline std::size_t HeapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}
#endif
