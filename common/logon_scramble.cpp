#include "logon_scramble.h"

#include <cstdint>
#include <cstring>
#include <ctime>

#include <sys/random.h>
#include <unistd.h>

namespace {

// Transform of one byte: an offset added modulo 255 on the values 1..255,
// so 0 is never produced and every value has exactly one inverse. The offset
// walks with the position by a step of its own per variant; the two starting
// values and steps are this system's own (both peers use these tables).
struct faze_variant {
    unsigned start;
    unsigned step;
    unsigned wobble;  // extra offset every eighth position
};

constexpr faze_variant variants[2] = {
    {0x5Au, 7u, 0x1Fu},
    {0xA7u, 13u, 0x35u},
};

unsigned offset_at(const faze_variant &v, std::size_t position)
{
    const auto p = static_cast<unsigned>(position % 255u);
    const auto w = static_cast<unsigned>((position / 8u) % 255u);
    return (v.start + v.step * p + v.wobble * w) % 255u;
}

unsigned char transform(const faze_variant &v, std::size_t position, unsigned char plain)
{
    return static_cast<unsigned char>((plain - 1u + offset_at(v, position)) % 255u + 1u);
}

unsigned char reverse(const faze_variant &v, std::size_t position, unsigned char scrambled)
{
    if (scrambled == 0)  // never produced; a malformed block reads as a blank
        return ' ';
    return static_cast<unsigned char>((scrambled - 1u + 255u - offset_at(v, position)) % 255u + 1u);
}

// Fillers come from the kernel's generator, which needs no seeding by the
// process; should it fail, a generator local to this module takes over, so
// the application's rand() state is never touched.
struct filler_source {
    unsigned char pool[64];
    std::size_t left = 0;
    std::uint64_t local = 0;
};

filler_source fillers;

unsigned char local_byte()
{
    if (fillers.local == 0)
        fillers.local = static_cast<std::uint64_t>(std::time(nullptr)) ^
                        (static_cast<std::uint64_t>(::getpid()) << 32) ^ reinterpret_cast<std::uintptr_t>(&fillers) ^
                        0x9E3779B97F4A7C15ull;
    // xorshift64*
    fillers.local ^= fillers.local >> 12;
    fillers.local ^= fillers.local << 25;
    fillers.local ^= fillers.local >> 27;
    return static_cast<unsigned char>((fillers.local * 0x2545F4914F6CDD1Dull) >> 56);
}

unsigned char filler_byte()
{
    if (fillers.left == 0) {
        const ssize_t got = ::getrandom(fillers.pool, sizeof fillers.pool, GRND_NONBLOCK);
        fillers.left = got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    const unsigned char r = fillers.left > 0 ? fillers.pool[--fillers.left] : local_byte();
    return static_cast<unsigned char>(r % 255u + 1u);
}

// Backwards, so that each plain byte is read before its slot is overwritten:
// pair i lands at 2i and 2i + 1, never below i.
void scramble(const faze_variant &v, unsigned char *text, std::size_t n)
{
    text[2 * n] = '\0';
    for (std::size_t i = n; i-- > 0;) {
        const unsigned char plain = text[i];
        text[2 * i] = transform(v, i, plain);
        text[2 * i + 1] = filler_byte();
    }
}

// Forwards: byte i comes from 2i, never below i.
void unscramble(const faze_variant &v, unsigned char *text, std::size_t length)
{
    const std::size_t n = length / 2;
    for (std::size_t i = 0; i < n; ++i)
        text[i] = reverse(v, i, text[2 * i]);
    std::memset(text + n, 0, length - n);  // the filler half is of no further use
}

const faze_variant *variant_of(int mode)
{
    return mode == FAZE_UNSCRAMBLE_1 || mode == FAZE_SCRAMBLE_1   ? &variants[0]
           : mode == FAZE_UNSCRAMBLE_2 || mode == FAZE_SCRAMBLE_2 ? &variants[1]
                                                                  : nullptr;
}

bool scrambles(int mode)
{
    return mode == FAZE_SCRAMBLE_1 || mode == FAZE_SCRAMBLE_2;
}

}  // namespace

int faze_block(char *buffer, std::size_t size, int mode)
{
    const faze_variant *v = variant_of(mode);
    if (buffer == nullptr || size == 0 || v == nullptr)
        return -1;
    auto *text = reinterpret_cast<unsigned char *>(buffer);
    const std::size_t n = ::strnlen(buffer, size);
    if (scrambles(mode)) {
        if (n == size || n > (size - 1) / 2)
            return -1;
        scramble(*v, text, n);
    } else {
        unscramble(*v, text, n == size ? size - 1 : n);
        if (n == size)
            buffer[size - 1] = '\0';
    }
    return 0;
}

void faze(char *text, int mode)
{
    const faze_variant *v = variant_of(mode);
    if (text == nullptr || v == nullptr)
        return;
    auto *bytes = reinterpret_cast<unsigned char *>(text);
    const std::size_t n = std::strlen(text);
    if (scrambles(mode))
        scramble(*v, bytes, n);
    else
        unscramble(*v, bytes, n);
}

void faze2(char *text, int scramble_flag)
{
    faze(text, scramble_flag != 0 ? FAZE_SCRAMBLE_2 : FAZE_UNSCRAMBLE_2);
}

void kiv_wipe(void *p, std::size_t size)
{
    if (p != nullptr && size > 0)
        ::explicit_bzero(p, size);
}

bool kiv_same_secret(const char *a, const char *b)
{
    a = a != nullptr ? a : "";
    b = b != nullptr ? b : "";
    const std::size_t la = std::strlen(a);
    const std::size_t lb = std::strlen(b);
    unsigned char diff = la == lb ? 0 : 1;
    const std::size_t n = la < lb ? la : lb;
    for (std::size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}
