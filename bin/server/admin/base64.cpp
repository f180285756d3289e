/*
 * Converts between bytes and Base64 text in buffers the caller owns. Decoding first measures the
 * leading run of alphabet characters, then unpacks that many; encoding works on three bytes at a
 * time and pads the rest. Callers size the buffer with the matching length function first, since
 * the converters are not told its size.
 */
#include "admin/base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value, or to -1 outside the alphabet. NUL is among the -1 entries,
// which is what stops alphabet_run at the end of the text.
constexpr std::array<std::int8_t, 256> make_values()
{
    std::array<std::int8_t, 256> v{};
    for (auto &x : v)
        x = -1;
    for (int i = 0; i < 64; ++i)
        v[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return v;
}

constexpr std::array<std::int8_t, 256> values = make_values();

// The one scan that both the length and the decoder use.
std::size_t alphabet_run(const char *text)
{
    std::size_t n = 0;
    if (text != nullptr)
        while (values[static_cast<unsigned char>(text[n])] >= 0)
            ++n;
    return n;
}

// Gathers 6 bits per character and emits a byte once 8 are held. "TWE" (19, 22, 4) gives 77 and
// 97, and the 2 bits left over are dropped; a lone character gives no byte. Old bits shifted out
// of acc have already been written.
std::size_t decode_run(char *buffer, const char *text, std::size_t n)
{
    std::size_t out = 0;
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        acc = (acc << 6) | static_cast<std::uint32_t>(values[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            buffer[out++] = static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace

std::size_t base64decode_len(const char *text)
{
    const std::size_t n = alphabet_run(text);
    // Rounds up to whole groups without an addition that could overflow: 6 characters need 2 * 3 +
    // 1 = 7, though they decode to 4 bytes.
    return (n / 4 + (n % 4 != 0 ? 1 : 0)) * 3 + 1;
}

std::size_t base64decode_binary(char *buffer, const char *text)
{
    if (buffer == nullptr || text == nullptr)
        return 0;
    return decode_run(buffer, text, alphabet_run(text));
}

std::size_t base64decode(char *buffer, const char *text)
{
    if (buffer == nullptr || text == nullptr)
        return 0;
    const std::size_t n = decode_run(buffer, text, alphabet_run(text));
    buffer[n] = '\0';
    return n;
}

std::size_t base64encode_len(std::size_t length)
{
    const std::size_t groups = length / 3 + (length % 3 != 0 ? 1 : 0);
    // Keeps groups * 4 + 1 within size_t; 0 can mean failure because even empty data needs 1.
    if (groups > (SIZE_MAX - 1) / 4)
        return 0;
    return groups * 4 + 1;
}

std::size_t base64encode(char *buffer, const void *data, std::size_t length)
{
    // Null data with length 0 passes and yields an empty, terminated text, so the result 0 alone
    // does not tell it from a refusal.
    if (buffer == nullptr || (data == nullptr && length != 0) || base64encode_len(length) == 0)
        return 0;
    const auto *in = static_cast<const unsigned char *>(data);
    std::size_t out = 0;
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Bytes 77, 97, 110 become the values 19, 22, 5, 46, that is "TWFu".
        const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        buffer[out++] = alphabet[(v >> 18) & 63];
        buffer[out++] = alphabet[(v >> 12) & 63];
        buffer[out++] = alphabet[(v >> 6) & 63];
        buffer[out++] = alphabet[v & 63];
    }
    // One or two bytes remain, filled up with zero bits: 77 alone gives "TQ==", 77 and 97 give
    // "TWE=".
    if (i < length) {
        const bool two = i + 1 < length;
        const std::uint32_t v = (in[i] << 16) | (two ? in[i + 1] << 8 : 0);
        buffer[out++] = alphabet[(v >> 18) & 63];
        buffer[out++] = alphabet[(v >> 12) & 63];
        buffer[out++] = two ? alphabet[(v >> 6) & 63] : '=';
        buffer[out++] = '=';
    }
    buffer[out] = '\0';
    return out;
}

// Also writes the terminator, unlike base64decode_binary, so the buffer needs the full
// base64encode_len.
std::size_t base64encode_binary(char *buffer, const void *data, std::size_t length)
{
    return base64encode(buffer, data, length);
}
