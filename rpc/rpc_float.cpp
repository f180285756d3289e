// The floating-point layouts and their converter; see rpc_float.h.
#include "rpc_float.h"

#include <bit>
#include <cstring>

namespace {

// Converts one floating-point value in place between two layouts described as tables of bit
// fields. The four wrappers at the end pick a pair of tables and call float_to_float, which takes
// sign, exponent and mantissa apart with get_piece and rebuilds them with put_piece. Native and
// stored tables are the same constants here, so the wrappers return at the id comparison without
// touching the value.
constexpr RpcFloatPiece piece(int byte, int shift, int count)
{
    return RpcFloatPiece{static_cast<std::uint8_t>(byte), static_cast<std::uint8_t>(shift),
                         static_cast<std::uint8_t>(count)};
}

constexpr RpcFloatFormat stored_float{
    16, 4, 127,
    2, {piece(3, 0, 7), piece(2, 7, 1)},
    3, {piece(2, 0, 7), piece(1, 0, 8), piece(0, 0, 8)},
    piece(3, 7, 1)};

constexpr RpcFloatFormat stored_double{
    4, 8, 1023,
    2, {piece(7, 0, 7), piece(6, 4, 4)},
    7, {piece(6, 0, 4), piece(5, 0, 8), piece(4, 0, 8), piece(3, 0, 8), piece(2, 0, 8),
        piece(1, 0, 8), piece(0, 0, 8)},
    piece(7, 7, 1)};

static_assert(std::endian::native == std::endian::little && sizeof(float) == 4 &&
                  sizeof(double) == 8,
              "the native layouts below are the stored ones only on a little-endian IEEE host");

std::uint32_t get_piece(const unsigned char *v, RpcFloatPiece p)
{
    return (static_cast<std::uint32_t>(v[p.byte]) >> p.shift) & ((1u << p.count) - 1);
}

// Replaces only the bits of p, because pieces share bytes: byte 6 of a double holds the low four
// exponent bits and the top four mantissa bits.
void put_piece(unsigned char *v, RpcFloatPiece p, std::uint32_t bits)
{
    const std::uint32_t mask = (1u << p.count) - 1;
    v[p.byte] = static_cast<unsigned char>((v[p.byte] & ~(mask << p.shift)) | ((bits & mask) << p.shift));
}

}  // namespace

// The extern declarations in the header give these const objects external linkage; without them
// each would be local to this file.
const RpcFloatFormat rpc_stored_float = stored_float;
const RpcFloatFormat rpc_stored_double = stored_double;
// The native layouts of this platform equal the stored ones.
const RpcFloatFormat rpc_native_float = stored_float;
const RpcFloatFormat rpc_native_double = stored_double;

int float_to_float(const RpcFloatFormat *from, const RpcFloatFormat *to, void *address) noexcept
{
    // Only the ids are compared, so two layouts that differ must have different ids.
    if (from->id == to->id)
        return 0;
    unsigned char src[8] = {};
    // The result overwrites the source, so the source is copied first. The copy holds 8 bytes, and
    // address needs room for the larger of the two sizes.
    std::memcpy(src, address, static_cast<std::size_t>(from->size));
    auto *dst = static_cast<unsigned char *>(address);
    std::memset(dst, 0, static_cast<std::size_t>(to->size));

    const std::uint32_t sign = get_piece(src, from->sign);
    std::int64_t exponent = 0;
    for (int i = 0; i < from->exponent_count; ++i)
        exponent = (exponent << from->exponent[i].count) | get_piece(src, from->exponent[i]);
    // A zero exponent stays zero so that 0.0 remains 0.0. For 1.0 from float to double, 127
    // becomes 127 - 127 + 1023 = 1023.
    if (exponent != 0)
        exponent = exponent - from->bias + to->bias;
    // Goes from the least significant piece up: 1023 puts 15 in the low four bits, then the
    // remaining 63 in the upper seven.
    for (int i = to->exponent_count - 1; i >= 0; --i) {
        put_piece(dst, to->exponent[i], static_cast<std::uint32_t>(exponent));
        exponent >>= to->exponent[i].count;
    }
    put_piece(dst, to->sign, sign);

    // Mantissa bits flow from the source pieces into the target pieces,
    // most significant first; surplus bits drop, missing bits stay 0.
    int ti = 0;
    int tfree = to->mantissa_count > 0 ? to->mantissa[0].count : 0;
    std::uint32_t tbits = 0;
    for (int si = 0; si < from->mantissa_count && ti < to->mantissa_count; ++si) {
        const RpcFloatPiece sp = from->mantissa[si];
        const std::uint32_t sbits = get_piece(src, sp);
        for (int b = sp.count - 1; b >= 0 && ti < to->mantissa_count; --b) {
            tbits = (tbits << 1) | ((sbits >> b) & 1u);
            if (--tfree == 0) {
                put_piece(dst, to->mantissa[ti], tbits);
                tbits = 0;
                if (++ti < to->mantissa_count)
                    tfree = to->mantissa[ti].count;
            }
        }
    }
    // Left-aligns a partly filled last piece. Float to double fills 4 + 8 + 8 of the 23 bits,
    // leaving three bits to shift up by five.
    if (ti < to->mantissa_count && tfree < to->mantissa[ti].count)
        put_piece(dst, to->mantissa[ti], tbits << tfree);
    return 0;
}

int float_to_store(float *address) noexcept
{
    return float_to_float(&rpc_native_float, &rpc_stored_float, address);
}

int store_to_float(float *address) noexcept
{
    return float_to_float(&rpc_stored_float, &rpc_native_float, address);
}

int double_to_store(double *address) noexcept
{
    return float_to_float(&rpc_native_double, &rpc_stored_double, address);
}

int store_to_double(double *address) noexcept
{
    return float_to_float(&rpc_stored_double, &rpc_native_double, address);
}
