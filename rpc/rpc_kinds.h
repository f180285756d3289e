// Questions about argument flags: which kind an argument is, whether a set
// of flags is one the runtime can carry, and the type bytes of variant-array
// items. Shared by the catalogue exchange, the call messages and the
// variant arrays.
#pragma once

#include <sqltypes.h>

#include <cstdint>

#include "rpc_call.h"

inline constexpr std::uint32_t RPC_KIND_MASK =
    RPC_ARG_INT16 | RPC_ARG_INT32 | RPC_ARG_BLOCK | RPC_ARG_INT16_ARRAY | RPC_ARG_INT32_ARRAY |
    RPC_ARG_INT64 | RPC_ARG_HANDLE | RPC_ARG_TEXT_CELLS | RPC_ARG_WV | RPC_ARG_RPCHANDLE |
    RPC_ARG_FLOAT_ARRAY | RPC_ARG_DOUBLE_ARRAY | RPC_ARG_INT64_ARRAY | RPC_ARG_SQLLEN |
    RPC_ARG_SQLULEN | RPC_ARG_SQLLEN_ARRAY | RPC_ARG_SQLULEN_ARRAY;

inline constexpr std::uint32_t rpc_kind(std::uint32_t flags) { return flags & RPC_KIND_MASK; }

// 16/32/64-bit integers, SQLLEN, SQLULEN and handles.
inline constexpr bool rpc_is_scalar(std::uint32_t kind)
{
    return kind == RPC_ARG_INT16 || kind == RPC_ARG_INT32 || kind == RPC_ARG_INT64 ||
           kind == RPC_ARG_HANDLE || kind == RPC_ARG_SQLLEN || kind == RPC_ARG_SQLULEN;
}

// Blocks (bytes or text cells) and integer arrays.
inline constexpr bool rpc_is_data(std::uint32_t kind)
{
    return kind == RPC_ARG_BLOCK || kind == RPC_ARG_TEXT_CELLS || kind == RPC_ARG_INT16_ARRAY ||
           kind == RPC_ARG_INT32_ARRAY || kind == RPC_ARG_INT64_ARRAY ||
           kind == RPC_ARG_SQLLEN_ARRAY || kind == RPC_ARG_SQLULEN_ARRAY;
}

// Whether flags describe an argument the runtime can carry: exactly one
// kind that an argument may have, a direction, no other bits, and both
// directions only for scalars. The RPC handle kind is allowed only where
// the handle's own descriptors are meant (an exported table), always input.
inline constexpr bool rpc_arg_flags_valid(std::uint32_t flags, bool allow_rpc_handle)
{
    const std::uint32_t kind = rpc_kind(flags);
    const std::uint32_t dir = flags & (RPC_ARG_IN | RPC_ARG_OUT);
    if ((flags & ~(RPC_KIND_MASK | RPC_ARG_IN | RPC_ARG_OUT)) != 0 || dir == 0)
        return false;
    if (kind == RPC_ARG_RPCHANDLE)
        return allow_rpc_handle && dir == RPC_ARG_IN;
    if (!rpc_is_scalar(kind) && !rpc_is_data(kind) && kind != RPC_ARG_WV)
        return false;
    return dir != (RPC_ARG_IN | RPC_ARG_OUT) || rpc_is_scalar(kind);
}

// The type byte of a variant-array item kind (the position of its bit,
// counted from 1; 0 for an empty item), or -1 for a kind items never have.
inline constexpr int rpc_wv_type_byte(std::uint32_t kind)
{
    switch (kind) {
    case 0: return 0;
    case RPC_ARG_INT16: return 1;
    case RPC_ARG_INT32: return 2;
    case RPC_ARG_BLOCK: return 3;
    case RPC_ARG_INT16_ARRAY: return 4;
    case RPC_ARG_INT32_ARRAY: return 5;
    case RPC_ARG_INT64: return 6;
    case RPC_ARG_HANDLE: return 7;
    case RPC_ARG_FLOAT_ARRAY: return 13;
    case RPC_ARG_DOUBLE_ARRAY: return 14;
    case RPC_ARG_INT64_ARRAY: return 15;
    case RPC_ARG_SQLLEN: return 16;
    case RPC_ARG_SQLULEN: return 17;
    case RPC_ARG_SQLLEN_ARRAY: return 18;
    case RPC_ARG_SQLULEN_ARRAY: return 19;
    default: return -1;
    }
}

// The item kind of a type byte, or -1 for a byte that names none (8, the
// text-cell kind, included: items never carry it).
inline constexpr std::int64_t rpc_wv_kind_of_byte(int type_byte)
{
    if (type_byte == 0)
        return 0;
    if (type_byte < 1 || type_byte > 19)
        return -1;
    const std::uint32_t kind = 1u << (type_byte - 1);
    return rpc_wv_type_byte(kind) == type_byte ? static_cast<std::int64_t>(kind) : -1;
}

// Local width of a scalar kind (the RPC handle and handles: 4).
inline constexpr int rpc_scalar_local_width(std::uint32_t kind)
{
    switch (kind) {
    case RPC_ARG_INT16: return 2;
    case RPC_ARG_INT32: return 4;
    case RPC_ARG_INT64: return 8;
    case RPC_ARG_HANDLE: return 4;
    case RPC_ARG_SQLLEN:
    case RPC_ARG_SQLULEN: return static_cast<int>(sizeof(SQLLEN));
    default: return 0;
    }
}
