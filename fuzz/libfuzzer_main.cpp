// The libFuzzer entry point of the call-sequence fuzzer.
#include <cstddef>
#include <cstdint>

#include "call_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    talvex_fuzz::run(data, size);
    return 0;
}
