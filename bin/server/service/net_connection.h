// The per-connection record of a serving process and the process's exit
// status.
//
// A serving process owns exactly one client connection. The session code
// allocates one net_connection_info_t before the RPC handle is initialised
// and registers it as the handle's private pointer; the handlers reach it
// with RPCGetPrivatePtr on the handle their stub passes and never free it.
#pragma once

#include <cstddef>
#include <cstdint>

struct server_stats;

// Bits of net_connection_info_t::flags.
inline constexpr std::uint32_t NET_FLAG_SCRAMBLE_2 = 0x1;  // the client scrambles with the second variant
inline constexpr std::uint32_t NET_FLAG_LOGGED_ON = 0x2;   // a logon succeeded (or passed, authentication disabled)

inline constexpr std::size_t NET_CLIENT_IP_SIZE = 33;
inline constexpr std::size_t NET_USER_SIZE = 128;
inline constexpr std::size_t NET_DSN_SIZE = 65;

struct net_connection_info_t {
    server_stats *stats;              // the statistics block: standalone serving processes only
    char client_ip[NET_CLIENT_IP_SIZE];  // dotted client address; empty for tcpip_listen
    char user[NET_USER_SIZE];         // the user of the accepted logon, empty before
    char dsn[NET_DSN_SIZE];           // the data source of the remote connection, lower-cased
    std::uint32_t flags;              // NET_FLAG_*
};

// Exit statuses of a serving process.
inline constexpr int KIVS_STATUS_NORMAL = 0;
inline constexpr int KIVS_STATUS_LOGON_REFUSED = 201;
inline constexpr int KIVS_STATUS_NOT_QUILLRPC = 202;

// The exit status of this serving process: 0, 201 (set by the logon handler
// on a refused logon), 202 (set by the session when the peer broke the
// negotiation).
extern int kiv_child_status;
