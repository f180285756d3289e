// The table of RPC error codes and their texts.
#pragma once

#include <cstdint>
#include <span>

struct RpcErrorRow {
    std::int32_t code;
    const char *text;  // empty: the handle's own message is reported instead
};

// Every row in table order, without the end marker.
std::span<const RpcErrorRow> rpc_errmap_rows() noexcept;

// The row of code, or none when the table has no such code.
const RpcErrorRow *rpc_find_error(std::int32_t code) noexcept;

// Text reported for a code missing from the table.
inline constexpr const char *RPC_NOMSG_TEXT = "RPC-NOMSG, No message available";
