// Base64 arrives in HTTP Authorization headers: decode any text into a buffer
// of exactly the size the length routine promises, and check the promise.
#include "admin/base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::size_t need = base64decode_len(text.c_str());
    std::vector<char> out(need);
    const std::size_t got = base64decode(out.data(), text.c_str());
    if (got + 1 > need)
        std::abort();
    std::vector<char> raw(need);
    base64decode_binary(raw.data(), text.c_str());

    std::vector<char> enc(base64encode_len(got));
    base64encode(enc.data(), out.data(), got);
    std::vector<char> back(base64decode_len(enc.data()));
    if (base64decode_binary(back.data(), enc.data()) != got)
        std::abort();
    return 0;
}
