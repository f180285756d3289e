// The stored floating-point layout of float and double arrays inside
// variant arrays, and the table-driven converter between a native layout
// and the stored one. The stored layout is IEEE 754 in little-endian byte
// order; where the native layout is the same (here), conversion leaves every
// value, NaN payloads included, bit for bit as it is.
#pragma once

#include <cstdint>

// One bit field of a value: byte index, shift within the byte, bit count.
struct RpcFloatPiece {
    std::uint8_t byte;
    std::uint8_t shift;
    std::uint8_t count;
};

// A floating-point layout. Pieces are listed most significant first.
struct RpcFloatFormat {
    int id;
    int size;  // bytes
    int bias;
    int exponent_count;
    RpcFloatPiece exponent[4];
    int mantissa_count;
    RpcFloatPiece mantissa[32];
    RpcFloatPiece sign;
};

extern const RpcFloatFormat rpc_stored_float;
extern const RpcFloatFormat rpc_stored_double;
extern const RpcFloatFormat rpc_native_float;
extern const RpcFloatFormat rpc_native_double;

// Converts the value at address in place from layout from to layout to
// (nothing when their ids are equal). Always 0.
int float_to_float(const RpcFloatFormat *from, const RpcFloatFormat *to, void *address) noexcept;

int float_to_store(float *address) noexcept;
int store_to_float(float *address) noexcept;
int double_to_store(double *address) noexcept;
int store_to_double(double *address) noexcept;
