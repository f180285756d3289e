// Negotiation and the catalogue exchange, as RPCConnect runs them after the
// transport connects: magic, version text, both parameter texts, the flags
// each side derives from the peer's parameters, and the server's catalogue
// imported by name on the client.
#pragma once

#include <cstddef>
#include <string>

#include "rpc_handle.h"

// The protocol magic as it travels: "87FA9694" and its NUL.
inline constexpr char RPC_MAGIC_TEXT[] = "87FA9694";

// Receive room of the version and parameter texts, and of a catalogue text.
inline constexpr std::size_t RPC_NEG_BUFFER = 256;
inline constexpr std::size_t RPC_CATALOGUE_TEXT_MAX = 1024;

// This side's parameter text, "%02d:%s^" per parameter (code 3 when a value
// is missing or the text would not fit the peer's 255 bytes).
std::string rpc_build_param_text(const RpcHandle *h);

// Unpacks the peer's parameter text (len bytes, NUL not needed) into the
// handle's peer parameters. Codes 10, 21, 22 and 3.
void rpc_unpack_params(RpcHandle *h, const char *text, std::size_t len);

// Derives the negotiated flags and the peer's widths from the peer's
// parameters. When 04 or 10 is missing the negotiation dump is written from
// the two receive buffers (RPC_NEG_BUFFER bytes each) and the code is 23; a
// width that is not a decimal 1 to 16 is code 22.
void rpc_derive_flags(RpcHandle *h, const unsigned char *param_buffer,
                      const unsigned char *version_buffer);

// The 'B' text of a definition with its ordinal (without the NUL); code 3
// when it exceeds RPC_CATALOGUE_TEXT_MAX characters.
std::string rpc_catalogue_text(const RpcFuncDef &def, int ordinal);

// Parses one 'B' message of len bytes into a new definition, appended to the
// handle's call list (the import reverses the list once it is complete, so
// that it runs newest first) and entered in its name table. Codes 12, 30, 3.
void rpc_import_definition(RpcHandle *h, const char *text, std::size_t len);

// Test hook: whether this side offers compression (parameter 07 "1" or "0").
void rpc_test_set_compression(RpcHandle *h, bool offer) noexcept;

// Test hook: this side behaves as a machine of the other byte order would
// (set before RPCConnect): its byte-order mark is reversed, so both peers
// set the swapping flag, and it reads integers swapped and writes them as
// the peer reads them.
void rpc_test_pretend_other_order(RpcHandle *h) noexcept;
