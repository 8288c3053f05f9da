// Counts every operator new of the process, the libraries' included: a
// program that includes this replaces the global allocation functions.
// Include it in one translation unit of the program only.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace talvex_bench {
inline std::atomic<std::uint64_t> allocations{0};
}  // namespace talvex_bench

void *operator new(std::size_t size) {
    talvex_bench::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
