// What the RPC link and the information calls take from the neighbouring
// client code: the handle check of the handle registry, the pairing of the
// SERVER and PORT keywords, the refusal of a port the bridge never serves,
// and the link-failure callback.
//
// AWAITING MERGE: these are declared here only until the registry, keyword,
// descriptor-support and link-failure sources join the library; their own
// headers replace this one then. Until that merge the tests of tests/client
// link test-only definitions (test_connect_link_deps.cpp).
#pragma once

#include <cstdint>

struct client_dbc;

// 0 when handle is a live record registered under type (KIVC_HANDLE_*) and
// carrying its tag, else nonzero.
int kivc_chk_handle(int type, const void *handle);

// Pairs the comma-separated port and server lists into "server:port,..."
// within out_size bytes: the number of pairs written, 0 when the output
// filled after at least one pair, -1 when no pair was written.
int join_server_port(char *out, int out_size, const char *ports, const char *servers);

// 0, or -1 with its diagnostic on the connection for a port the bridge
// refuses to try.
int restricted_port(client_dbc *dbc, int port);

// Registered with RPCSetError with the connection as user data: marks the
// link dead and posts the link failure on the connection and its statements.
void rpc_error_callback(int code, std::uintptr_t user_data);
