// The serving process's RPC session: see serving_session.h.
//
// Life of the session: handle and per-connection record made -> initialised
// -> catalogue exported -> transport chosen and set -> negotiated as the
// server -> logon gate attached -> calls served until the connection ends (a
// watcher cancels a call still running when the client leaves) ->
// disconnected and terminated (the service's terminate function frees every
// server record) -> handle freed -> descriptor closed. A failure before the
// call loop skips straight to freeing what exists.
//
// From the client's arrival to an accepted logon the bounds of
// logon_bounds.h hold: for the descriptor methods from before the
// negotiation; for tcpip_listen, whose transport accepts the connection
// inside the negotiation, from its end.
#include "service/serving_session.h"

#include "reports/audit.h"
#include "reports/events.h"
#include "settings/listener_settings.h"
#include "service/link_watch.h"
#include "service/logon_bounds.h"
#include "service/logon_gate.h"
#include "service/net_connection.h"
#include "qmrpc.h"
#include "rpc_call.h"
#include "rpc_server_calls.h"
#include "reports/server_clock.h"
#include "settings/server_flags.h"
#include "service/server_handles.h"
#include "reports/server_stats.h"
#include "listener/socket_shutdown.h"
#include "reports/startup_log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int kiv_child_status = KIVS_STATUS_NORMAL;

namespace {

constexpr char interface_uuid[] = "1999-1014-0000000001";
constexpr int interface_major = 1;
constexpr int interface_minor = 0;
constexpr char default_port[] = "8888";
constexpr char default_timeout[] = "7200";
constexpr char bsd_driver[] = "*BSD Driver";
constexpr char tty_driver[] = "*TTY Driver";
constexpr std::size_t dsn_compare_length = 31;

char last_client_ip[NET_CLIENT_IP_SIZE] = {};
// The session writes its own end lines: no listener is there to write them.
bool writes_own_lines = false;

void copy_text(char *out, std::size_t size, const char *text)
{
    std::snprintf(out, size, "%s", text ? text : "");
}

// The dotted address of the descriptor's peer, or empty. An IPv6 peer is
// shown as its IPv4 address when it is one in IPv6 form.
void peer_address(int descriptor, char (&out)[NET_CLIENT_IP_SIZE])
{
    out[0] = '\0';
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &len) != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&peer);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (peer.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&peer);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            ::inet_ntop(AF_INET, in6->sin6_addr.s6_addr + 12, text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    if (std::strlen(text) < sizeof out)
        copy_text(out, sizeof out, text);
}

const char *rpc_error(RpcHandle *h, int *code)
{
    const char *text = nullptr;
    const int c = RPCReportError(h, &text);
    if (code != nullptr)
        *code = c;
    return text != nullptr && *text != '\0' ? text : "No RPC error available";
}

void general_event(const char *text)
{
    report_event(nullptr, nullptr, EV_SEVERITY_ERROR, EV_GENERAL, text, nullptr);
}

void general_event(const char *prefix, const char *detail)
{
    char text[1024];
    std::snprintf(text, sizeof text, "%s%s", prefix, detail ? detail : "");
    general_event(text);
}

bool auditing()
{
    return (ini_flags & KIVS_FLAG_AUDIT_ODBC_ACCESS) != 0;
}

// What the listener would write at the end of the session: the one audit
// line of a refused logon (each refusal raised its event as it happened) and
// the DISCONNECT line.
void write_end_lines()
{
    if (kiv_child_status == KIVS_STATUS_LOGON_REFUSED && auditing())
        audit_event(AUDIT_AUTH_DENIED, last_client_ip, nullptr);
    if (auditing())
        audit_event(AUDIT_DISCONNECT, last_client_ip, nullptr);
}

// The end of a session whose client left during a call that did not return:
// runs on the watcher while the serving thread is still inside the call, so
// nothing the serving thread owns is freed or flushed; the process ends at
// once, closing its database connections.
void abandon_session()
{
    if (writes_own_lines)
        write_end_lines();
    ::_exit(kiv_child_status);
}

// What one session owns; released in the order the teardown needs.
struct session {
    RpcHandle *rpc = nullptr;
    net_connection_info_t *conn = nullptr;

    void release()
    {
        if (rpc != nullptr)
            RPCRegisterPrivatePtr(rpc, nullptr, 0);
        std::free(conn);
        conn = nullptr;
        if (rpc != nullptr) {
            RPCDisconnect(rpc);
            RPCTerminate(rpc);
            RPCFreeHandle(rpc);
            rpc = nullptr;
        }
    }
    ~session() { release(); }
};

// The index of the transport named want, or -1 with its event raised.
int find_transport(RpcHandle *rpc, int method)
{
    const char *want = nullptr;
    switch (method) {
    case SESSION_TCP_LISTEN: want = bsd_driver; break;
    case SESSION_INHERIT_SOCKET:
    case SESSION_DESCRIPTOR: want = tty_driver; break;
    default: break;
    }
    int count = 0;
    int found = -1;
    for (int i = 0;; ++i) {
        const char *name = nullptr;
        const char *description = nullptr;
        if (RPCEnumerateTransports(rpc, i, &name, &description) != 0)
            break;
        ++count;
        if (want != nullptr && found < 0 && name != nullptr && std::strcmp(name, want) == 0)
            found = i;
    }
    if (count == 0) {
        general_event("No transports found");
        return -1;
    }
    if (want == nullptr) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", method);
        general_event("Internal error - unexpected method ", number);
        return -1;
    }
    if (found < 0)
        general_event("Failed to find transport - ", want);
    return found;
}

// After a failed negotiation: the events of step "connect failed". Returns
// true when a client was there (it left, or spoke something else).
bool connect_failed(RpcHandle *rpc, const char *client_ip)
{
    mtlog("RPCConnect Failed\n");
    int code = 0;
    const char *text = rpc_error(rpc, &code);
    char line[1024];
    std::snprintf(line, sizeof line, "Failed connect (%s) - %s (%d)", client_ip, text, code);
    mtlog("%s\n", line);
    if (logon_deadline_passed())
        return true;  // the deadline ended it, whatever the bytes so far were
    const std::size_t n = std::strlen(text);
    const bool peer_left = n >= 4 && std::strcmp(text + n - 4, "peer") == 0;
    if (peer_left)
        return true;  // a client that connected and left: an ordinary end
    if (n <= 4)
        return false;
    char broke[10] = {};
    if (RPCGetInfo(rpc, 2, broke, sizeof broke) == 0 && std::strcmp(broke, "Y") == 0) {
        report_event(nullptr, nullptr, EV_SEVERITY_WARNING, EV_NOT_QUILLRPC, client_ip, nullptr);
        kiv_child_status = KIVS_STATUS_NOT_QUILLRPC;
        return true;
    }
    general_event(line);
    return false;
}

// The connection's time goes to its data source's entry of the block.
void add_dsn_time(server_stats *stats, const char *dsn, std::time_t started)
{
    if (stats == nullptr || dsn == nullptr || *dsn == '\0')
        return;
    const std::time_t now = kivs_now();
    const auto seconds = static_cast<std::uint32_t>(now > started ? now - started : 0);
    for (stats_dsn_entry &e : stats->dsns) {
        if (std::strncmp(e.name, dsn, dsn_compare_length) == 0) {
            e.seconds += seconds;
            return;
        }
    }
}

// Runs the session up to the end of the call loop. -1 when it could not be
// started; *client_seen tells whether a client was there.
int run_session(session &s, int method, int descriptor, const char *port_text, server_stats *stats,
                std::time_t started, bool *client_seen)
{
    s.rpc = RPCAllocHandle();
    if (s.rpc == nullptr) {
        general_event("Failed to allocate RPC handle");
        return -1;
    }
    if (const char *tracing = std::getenv("QMRPC"))
        SetTracing(s.rpc, tracing);
    s.conn = static_cast<net_connection_info_t *>(std::calloc(1, sizeof(net_connection_info_t)));
    if (s.conn == nullptr) {
        char size[32];
        std::snprintf(size, sizeof size, "%zu", sizeof(net_connection_info_t));
        report_event(nullptr, nullptr, EV_SEVERITY_ERROR, EV_NO_MEMORY, size, "net_connection_info_t");
        mtlog("Failed to allocate %s bytes\n", size);
        return -1;
    }
    RPCRegisterPrivatePtr(s.rpc, s.conn, 0);
    s.conn->stats = stats;
    copy_text(s.conn->client_ip, sizeof s.conn->client_ip, last_client_ip);

    const int open_descriptor = method == SESSION_TCP_LISTEN ? 0 : descriptor;
    if (RPCInitialise(s.rpc, RPC_MODE_SERVER, open_descriptor) != 0) {
        general_event("Failed to initialise RPC - ", rpc_error(s.rpc, nullptr));
        return -1;
    }
    if (RPCExport(s.rpc, __rpc_func_defs) != 0) {
        general_event("Failed to export RPC functions - ", rpc_error(s.rpc, nullptr));
        return -1;
    }
    const int transport = find_transport(s.rpc, method);
    if (transport < 0)
        return -1;
    const char *port = port_text != nullptr && *port_text != '\0' ? port_text : default_port;
    const char *timeout = ini_timeout[0] != '\0' ? ini_timeout : default_timeout;
    if (RPCSetTransportOpts(s.rpc, transport, nullptr, port, nullptr, nullptr, nullptr, timeout, nullptr) != 0) {
        general_event("Failed to set RPC tranport options - ", rpc_error(s.rpc, nullptr));
        return -1;
    }
    if (method != SESSION_TCP_LISTEN)
        logon_bounds_start(descriptor);
    if (RPCConnect(s.rpc, interface_uuid, interface_major, interface_minor) != 0) {
        *client_seen = connect_failed(s.rpc, s.conn->client_ip) || *client_seen;
        return -1;
    }
    if (method == SESSION_TCP_LISTEN) {
        const int accepted = RPCConnectionDescriptor(s.rpc);
        if (accepted < 0)
            mtlog("No socket of the accepted connection found - no logon bounds\n");
        logon_bounds_start(accepted);
    }
    if (!*client_seen) {
        // tcpip_listen without a listener: the client has just arrived, and
        // the audit file is opened now, before a logon can switch the user.
        *client_seen = true;
        if (stats == nullptr && auditing())
            audit_event(AUDIT_CONNECT, s.conn->client_ip, nullptr);
    }
    RPCRegisterTerminateFn(s.rpc, kivs_terminate, nullptr);
    logon_gate_attach(s.rpc);
    writes_own_lines = stats == nullptr;
    link_watch watch(RPCConnectionDescriptor(s.rpc), abandon_session);
    link_watch_attach(s.rpc, &watch);
    mtlog("RPCRun\n");
    RPCRun(s.rpc);
    link_watch_attach(s.rpc, nullptr);
    int code = 0;
    const char *why = rpc_error(s.rpc, &code);
    mtlog("RPCRun ended - %s (%d)\n", why, code);
    add_dsn_time(s.conn->stats, s.conn->dsn, started);
    return 0;
}

}  // namespace

int one_shot_connect(int method, int descriptor, const char *port_text, server_stats *stats)
{
    mtlog("one_shot_connect(%d,%d,%s,%p)\n", method, descriptor, port_text ? port_text : "(null)",
          static_cast<void *>(stats));
    const std::time_t started = kivs_now();
    const bool descriptor_method = method == SESSION_INHERIT_SOCKET || method == SESSION_DESCRIPTOR;
    last_client_ip[0] = '\0';
    if (descriptor_method)
        peer_address(descriptor, last_client_ip);

    // inetd: the client is on the descriptor already.
    bool client_seen = descriptor_method;
    if (descriptor_method && stats == nullptr && auditing())
        audit_event(AUDIT_CONNECT, last_client_ip, nullptr);

    int result;
    {
        session s;
        result = run_session(s, method, descriptor, port_text, stats, started, &client_seen);
        logon_bounds_end(stats, last_client_ip);
    }
    if (descriptor_method)
        shutdown_socket(descriptor);

    if (stats == nullptr && client_seen)
        write_end_lines();
    report_held_repeats();
    return result < 0 ? -1 : kiv_child_status;
}

const char *session_client_ip()
{
    return last_client_ip;
}
