// Scrambled logon blocks arrive from any peer: unscramble arbitrary bytes in
// a block of exactly their size (no terminator promised) in both variants,
// and check that scrambling any text and unscrambling it gives it back.
#include "logon_scramble.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (int mode : {FAZE_UNSCRAMBLE_1, FAZE_UNSCRAMBLE_2}) {
        std::vector<char> block(data, data + size);
        if (block.empty())
            continue;
        if (faze_block(block.data(), block.size(), mode) != 0)
            std::abort();
        if (::strnlen(block.data(), block.size()) == block.size())
            std::abort();  // always terminated within the block
    }

    const std::size_t n = ::strnlen(reinterpret_cast<const char *>(data), size);
    for (int mode : {FAZE_SCRAMBLE_1, FAZE_SCRAMBLE_2}) {
        std::vector<char> buffer(2 * n + 1, '\0');
        std::memcpy(buffer.data(), data, n);
        faze(buffer.data(), mode);
        if (std::strlen(buffer.data()) != 2 * n)
            std::abort();
        faze(buffer.data(), mode - 1);
        if (std::memcmp(buffer.data(), data, n) != 0 || buffer[n] != '\0')
            std::abort();
    }
    return 0;
}
