// The library's copy of a block, with each of its loops: at every place of
// the destination near the source's in the page (where the loops take
// over from memcpy) and a few elsewhere, for lengths below, at and past the
// loops' groups, every byte arrives and no byte beside the destination is
// touched. The 16-byte loop runs here whatever the processor has, so it is
// tried on processors with AVX2 too.
#include <gtest/gtest.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "dma/block_copy.h"

namespace {

using talvex::detail::CopyVectors;

constexpr std::size_t kPage = 4096;
constexpr std::size_t kGuard = 64;
constexpr unsigned char kUntouched = 0xA5;

struct PageBlock {
    explicit PageBlock(std::size_t size)
        : bytes(static_cast<unsigned char *>(::operator new(size, std::align_val_t(kPage)))) {}
    ~PageBlock() { ::operator delete(bytes, std::align_val_t(kPage)); }
    PageBlock(const PageBlock &) = delete;
    PageBlock &operator=(const PageBlock &) = delete;
    unsigned char *bytes;
};

TEST(BlockCopy, EachLoopCopiesExactlyTheBytesWhereverTheDestinationStarts) {
    const std::size_t lengths[] = {0, 1, 4, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200, 4096, 131072};
    std::vector<std::size_t> places = {0, 64, 2048, 4092};
    for (std::size_t at = 1; at <= 63; ++at) places.push_back(at);
    constexpr std::size_t kMost = 131072;
    const PageBlock source(kMost + kPage), destination(kMost + 3 * kPage);
    for (std::size_t i = 0; i < kMost; ++i) source.bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    for (const CopyVectors vectors : {CopyVectors::widest, CopyVectors::bytes16}) {
        for (const std::size_t place : places) {
            for (const std::size_t length : lengths) {
                SCOPED_TRACE((vectors == CopyVectors::widest ? std::string("widest") : std::string("16-byte")) +
                             " vectors, destination at byte " + std::to_string(place) + " of its page, " +
                             std::to_string(length) + " bytes");
                unsigned char *to = destination.bytes + kPage + place;
                std::fill(to - kGuard, to + length + kGuard, kUntouched);
                talvex::detail::copy_block_with(vectors, to, source.bytes, length);
                for (std::size_t i = 0; i < length; ++i) ASSERT_EQ(to[i], source.bytes[i]) << "byte " << i;
                for (std::size_t g = 1; g <= kGuard; ++g) {
                    ASSERT_EQ(to[-static_cast<std::ptrdiff_t>(g)], kUntouched) << g << " before";
                    ASSERT_EQ(to[length + g - 1], kUntouched) << g << " after";
                }
            }
        }
    }
}

}  // namespace
