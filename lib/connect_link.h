// The connection's RPC link: opening it on the first address of the
// connection's list that accepts, logging it on to the server machine, and
// closing it.
#pragma once

#include <sql.h>

#include <cstddef>

struct client_dbc;
struct con_str;

// Opens the RPC link of an unconnected connection from the address keywords
// of the parsed connection string (SERVERPORT, else PORT and SERVER) and
// LOGONUSER/LOGONAUTH: one address after the other until one connects; only
// a failed connect moves on. 0 with the connection's RPC handle set, else -1
// (SQL_ERROR) with the handle none and the reason on the connection (a
// malformed address pair leaves no record of its own).
SQLRETURN rpc_connect(client_dbc *dbc, const con_str *parsed);

// The logon that follows rpc_connect: asks what the server offers, agrees the
// scrambling variant and authenticates as LOGONUSER with LOGONAUTH. SQL_SUCCESS;
// SQL_ERROR with the link closed and the reason on the connection.
SQLRETURN kivc_logon(client_dbc *dbc, const con_str *parsed);

// Disconnects, terminates and frees the connection's RPC handle; the handle
// is none afterwards. Nothing for a connection without one.
void kivc_close_link(client_dbc *dbc);

// A text scrambled for the wire (logon password, remote connection string)
// in a buffer of its own that is wiped when it goes: an unscrambled prefix,
// the scrambled text (twice the plain length), its terminator and `trailing`
// further zero bytes. ok() is false when memory ran out.
class kivc_scrambled {
public:
    kivc_scrambled(const char *prefix, const char *plain, bool second_variant, std::size_t trailing = 0);
    ~kivc_scrambled();
    kivc_scrambled(const kivc_scrambled &) = delete;
    kivc_scrambled &operator=(const kivc_scrambled &) = delete;

    bool ok() const { return bytes_ != nullptr; }
    const char *text() const { return bytes_; }
    std::size_t size() const { return size_; }  // every byte, the trailing zeros included

private:
    char *bytes_ = nullptr;
    std::size_t size_ = 0;
};
