// The serving process's one RPC session: one handle around the client
// connection, the per-connection record attached to it, the catalogue
// exported behind the logon gate, the negotiation as the server, the call
// loop until the connection ends, and the teardown.
#pragma once

struct server_stats;

// Methods of one_shot_connect.
inline constexpr int SESSION_INHERIT_SOCKET = 1;  // tcpip_inherit_socket (descriptor transport)
inline constexpr int SESSION_TCP_LISTEN = 2;      // tcpip_listen: the TCP driver accepts one connection
inline constexpr int SESSION_DESCRIPTOR = 3;      // inetd and standalone's serving processes

// Runs one session and gives kiv_child_status after a session that ran; -1
// when the session could not be started (each such failure raised its event;
// a peer that failed the negotiation set the status 202 first). descriptor is
// the connection for the descriptor methods and is closed in order at the
// end (shutdown_socket); port_text is the port tcpip_listen listens on
// (default "8888"); stats is the statistics block of a standalone serving
// process, null otherwise.
//
// A process without a statistics block has no listener to react to how the
// connection ended, so the session does what the listener would: with
// AuditODBCAccess the audit lines CONNECT (when a client is known to be
// there), AUTH_DENIED when the session ends refused (status 201) and
// DISCONNECT. Every method raises the event of each refused logon as it
// happens, the event of a passed logon deadline (logon_bounds.h) at the
// end, and then the summary of the events held back as repeats.
int one_shot_connect(int method, int descriptor, const char *port_text, server_stats *stats);

// The client address of the last session (dotted; empty when unknown).
const char *session_client_ip();
