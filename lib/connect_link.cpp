// The connection's RPC link, for the connect calls (SQLDriverConnect,
// SQLConnect, SQLBrowseConnect): the address list with fail-over, the RPC
// handle and its transport options, and the logon on the server machine.
#include "connect_link.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "client_handles.h"
#include "con_str.h"
#include "client_diag.h"
#include "connect_keywords.h"
#include "connection_support.h"
#include "server_diags.h"
#include "kiv_service.h"
#include "kivlog.h"
#include "logon_scramble.h"
#include "qmrpc.h"
#include "rpc_call.h"
#include "rpc_client_calls.h"

namespace {

// The protocol identity this client speaks.
constexpr int __crpc_major = 1;
constexpr int __crpc_minor = 0;
constexpr char __crpc_uuid[] = "1999-1014-0000000001";

// The transport every address goes through: the TCP driver.
constexpr int TCP_TRANSPORT = 1;

// Sizes of the address list and of each host and port in it; anything
// longer is a malformed pair.
constexpr std::size_t ADDRESS_LIST_MAX = 2047;
constexpr std::size_t ADDRESS_PART_MAX = 255;

// Information ids of server_get_info and the attribute of server_set_attribute.
constexpr SQLINTEGER SERVER_INFO_VERSION = 1;
constexpr SQLINTEGER SERVER_INFO_NAME = 2;
constexpr SQLINTEGER SERVER_HAS_FAZE2 = 3;
constexpr SQLINTEGER SERVER_ATTR_USE_FAZE2 = 2;
constexpr std::int32_t SERVER_INFO_BYTES = 100;

// RPCGetInfo item 1: whether the peers swap byte order.
constexpr int RPC_INFO_BYTE_ORDER = 1;
constexpr int RPC_INFO_BYTES = 20;

// Natives of the client's HY000 records here.

constexpr char GENERAL_ERROR[] = "general error: %s";

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

const char *keyword(const con_str *parsed, const char *name)
{
    return get_attribute_value(parsed, name);
}

bool non_empty(const char *text)
{
    return text != nullptr && *text != '\0';
}

void exit_line(const char *reason)
{
    if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_EXIT))
        log_msg("\t-^rpc_connect()=SQL_ERROR (%s)\n", reason);
}

// A failure without a record of its own (a malformed address list or pair).
SQLRETURN malformed(client_dbc *dbc, const char *reason)
{
    exit_line(reason);
    return set_return_code(&dbc->diag, SQL_ERROR);
}

// The address list from SERVERPORT, else from PORT and SERVER; false with
// the reason on the connection (or none for an over-long list).
bool address_list(client_dbc *dbc, const con_str *parsed, char (&list)[ADDRESS_LIST_MAX + 1])
{
    list[0] = '\0';
    const char *server_port = keyword(parsed, "SERVERPORT");
    const char *port = keyword(parsed, "PORT");
    const char *server = keyword(parsed, "SERVER");
    if (non_empty(server_port)) {
        if (std::strlen(server_port) > ADDRESS_LIST_MAX) {
            malformed(dbc, "address list too long");
            return false;
        }
        std::strcpy(list, server_port);
    } else if (non_empty(port) && non_empty(server)) {
        if (join_server_port(list, sizeof list, port, server) < 0) {
            exit_line("mismatched server/port");
            kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_LINK_TEXT, GENERAL_ERROR, "Mismatched Server/Port");
            return false;
        }
    } else {
        exit_line("no server/port");
        kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_LINK_TEXT, GENERAL_ERROR, "Missing ServerPort attribute");
        return false;
    }
    if (kivlog_on(KIVLOG_CONNECT))
        log_msg("\t\tStarting with \\%s\\\n", list);
    return true;
}

// One host:port pair of the list.
struct address_pair {
    char host[ADDRESS_PART_MAX + 1];
    char port[ADDRESS_PART_MAX + 1];
    bool last;  // nothing follows its separator
};

enum class pair_read { taken, exhausted, malformed };

void copy_part(char *out, std::string_view part)
{
    std::memcpy(out, part.data(), part.size());
    out[part.size()] = '\0';
}

// Takes the next pair at *cursor and moves the cursor past its comma.
pair_read next_pair(const char **cursor, address_pair *pair)
{
    const char *c = *cursor;
    while (is_blank(*c))
        ++c;
    if (*c == '\0')
        return pair_read::exhausted;
    const std::string_view text(c, std::strcspn(c, ","));
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return pair_read::malformed;
    const std::string_view host = text.substr(0, colon);
    std::string_view port = text.substr(colon + 1);
    port = port.substr(0, port.find_first_of(" \t"));
    if (host.size() > ADDRESS_PART_MAX || port.size() > ADDRESS_PART_MAX)
        return pair_read::malformed;
    copy_part(pair->host, host);
    copy_part(pair->port, port);

    const char *rest = c + text.size();
    if (*rest == ',')
        ++rest;
    *cursor = rest;
    while (is_blank(*rest))
        ++rest;
    pair->last = *rest == '\0';
    return pair_read::taken;
}

// Frees the connection's RPC handle after a failed set-up, terminating it
// first when it was initialised.
void drop_handle(client_dbc *dbc, bool initialised)
{
    if (initialised)
        RPCTerminate(dbc->rpc);
    RPCFreeHandle(dbc->rpc);
    dbc->rpc = nullptr;
    // The server's handles went with the serving process's end of the link.
    dbc->remote_connection = 0;
    dbc->remote_environment = 0;
}

const char *rpc_error_text(RpcHandle *rpc)
{
    const char *text = nullptr;
    RPCReportError(rpc, &text);
    return text != nullptr ? text : "";
}

int transport_count(RpcHandle *rpc)
{
    int count = 0;
    const char *name = nullptr;
    const char *description = nullptr;
    while (RPCEnumerateTransports(rpc, count, &name, &description) == 0)
        ++count;
    return count;
}

// The low-level options the connection sets (each -1 when not set).
void set_low_level_options(client_dbc *dbc)
{
    struct option {
        RpcLowLOptId id;
        std::int32_t value;
        const char *name;  // in the log line
    };
    const option options[] = {
        {RPC_LOWL_RCVLOWAT, dbc->net_rcvlowat, "RCVLOWAT"},
        {RPC_LOWL_RCVBUF, dbc->net_rcvbuf, "RCVBUF"},
        {RPC_LOWL_SNDBUF, dbc->net_sndbuf, "SNDBUF"},
        {RPC_LOWL_ATTEMPTS, dbc->connect_attempts, "ConnectRetries"},
    };
    for (const option &o : options) {
        if (o.value == -1)
            continue;
        char text[24];
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(o.value));
        if (kivlog_on(KIVLOG_RPC_SETUP))
            log_msg("\t\tSetting %s to %s\n", o.name, text);
        const RpcLowLOpt pair{o.id, text};
        RPCSetLowLTransportOpts(dbc->rpc, 1, &pair);
    }
}

enum class attempt { connected, refused, failed };

// One pair: a new RPC handle, set up and connected. Refused: the connect
// itself failed (the next pair may be tried); failed: the set-up failed and
// the whole attempt ends.
attempt try_pair(client_dbc *dbc, const con_str *parsed, const address_pair &pair, const char *connect_timeout)
{
    if (kivlog_on(KIVLOG_CONNECT))
        log_msg("\t\tUsing Server=%s Port=%s\n", pair.host, pair.port);
    dbc->rpc = RPCAllocHandle();
    if (dbc->rpc == nullptr) {
        exit_line("RPCAllocHandle failed");
        kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY013", KIVC_NATIVE_RPC_HANDLE, "Memory Management Error");
        return attempt::failed;
    }
    if (RPCInitialise(dbc->rpc, RPC_MODE_CLIENT, 0) != 0) {
        drop_handle(dbc, false);
        exit_line("RPCInitialise failed");
        kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_LINK_TEXT, GENERAL_ERROR, "RPCInitialise failed");
        return attempt::failed;
    }
    // A call the server announces with other argument kinds than this client
    // was built for counts as absent.
    RPCExpectCatalogue(dbc->rpc, rpc_client_catalogue);
    if (transport_count(dbc->rpc) == 0) {
        drop_handle(dbc, true);
        exit_line("no RPC transports");
        kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_LINK_TEXT, GENERAL_ERROR, "No RPC transports found");
        return attempt::failed;
    }
    // The transport reads a decimal port only: a service name travels as
    // the number the services database gives it.
    char port_digits[16];
    const long port = kiv_lookup_service(pair.port, port_digits, sizeof port_digits);
    if (port < 0) {
        drop_handle(dbc, true);
        exit_line("service/port not found");
        kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_SERVICE, "general error: Service/Port (%s) not found", pair.port);
        return attempt::failed;
    }
    if (restricted_port(dbc, static_cast<int>(port)) != 0) {
        drop_handle(dbc, true);
        exit_line("restricted port");
        return attempt::failed;
    }
    if (RPCSetTransportOpts(dbc->rpc, TCP_TRANSPORT, pair.host, port_digits, keyword(parsed, "LOGONUSER"),
                            keyword(parsed, "LOGONAUTH"), nullptr, nullptr, connect_timeout) != 0) {
        kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_LINK_TEXT, GENERAL_ERROR, "RPCSetTransportOpts failed");
        kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_LINK_TEXT, GENERAL_ERROR, rpc_error_text(dbc->rpc));
        drop_handle(dbc, true);
        exit_line("RPCSetTransportOpts failed");
        return attempt::failed;
    }
    set_low_level_options(dbc);
    if (kivlog_on(KIVLOG_RPC_SETUP))
        log_msg("\t\tRPCConnect %d %d\n", __crpc_major, __crpc_minor);
    if (RPCConnect(dbc->rpc, __crpc_uuid, __crpc_major, __crpc_minor) == 0)
        return attempt::connected;
    // Only the last address's failure is reported: an earlier one that a
    // later address makes good leaves nothing behind.
    if (pair.last) {
        kivc_fail(&dbc->diag, kivc_server_name(dbc), "08001", KIVC_NATIVE_LINK_TEXT, "Client unable to establish connection");
        kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_LINK_TEXT, GENERAL_ERROR, rpc_error_text(dbc->rpc));
    }
    drop_handle(dbc, true);
    return attempt::refused;
}

void link_connected(client_dbc *dbc)
{
    char answer[RPC_INFO_BYTES] = {};
    if (RPCGetInfo(dbc->rpc, RPC_INFO_BYTE_ORDER, answer, sizeof answer) == 0 && std::strcmp(answer, "Y") == 0) {
        dbc->server_caps |= DBC_CAP_BYTE_ORDER_DIFFERS;
        if (kivlog_on(KIVLOG_DETAIL))
            log_msg("\tDiff Endianess\n");
    }
    RPCSetError(dbc->rpc, rpc_error_callback, reinterpret_cast<std::uintptr_t>(dbc));
}

}  // namespace

SQLRETURN rpc_connect(client_dbc *dbc, const con_str *parsed)
{
    if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_ENTRY))
        log_msg("\trpc_connect(%p,%p)\n", static_cast<void *>(dbc), static_cast<const void *>(parsed));
    char list[ADDRESS_LIST_MAX + 1];
    char timeout_text[24];
    const char *connect_timeout = nullptr;
    if (dbc->connection_timeout != 0) {
        std::snprintf(timeout_text, sizeof timeout_text, "%lu", static_cast<unsigned long>(dbc->connection_timeout));
        connect_timeout = timeout_text;
    }
    if (!address_list(dbc, parsed, list))
        return SQL_ERROR;

    const char *cursor = list;
    for (int number = 0;; ++number) {
        if (kivlog_on(KIVLOG_CONNECT))
            log_msg("\t\tserver/port pair %d\n", number);
        address_pair pair;
        switch (next_pair(&cursor, &pair)) {
        case pair_read::exhausted:
            if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_EXIT))
                log_msg("\t^-rpc_connect()=SQL_ERROR (ran out of servers/ports)\n");
            return set_return_code(&dbc->diag, SQL_ERROR);
        case pair_read::malformed:
            return malformed(dbc, "malformed server/port pair");
        case pair_read::taken:
            break;
        }
        switch (try_pair(dbc, parsed, pair, connect_timeout)) {
        case attempt::connected:
            link_connected(dbc);
            return SQL_SUCCESS;
        case attempt::failed:
            return SQL_ERROR;
        case attempt::refused:
            break;
        }
    }
}

// ---- Logon ------------------------------------------------------------------

kivc_scrambled::kivc_scrambled(const char *prefix, const char *plain, bool second_variant, std::size_t trailing)
{
    const std::size_t head = prefix != nullptr ? std::strlen(prefix) : 0;
    const std::size_t n = plain != nullptr ? std::strlen(plain) : 0;
    const std::size_t body = 2 * n + 1;
    size_ = head + body + trailing;
    bytes_ = static_cast<char *>(std::calloc(size_, 1));
    if (bytes_ == nullptr) {
        size_ = 0;
        return;
    }
    if (head > 0)
        std::memcpy(bytes_, prefix, head);
    if (n > 0)
        std::memcpy(bytes_ + head, plain, n);
    faze_block(bytes_ + head, body, second_variant ? FAZE_SCRAMBLE_2 : FAZE_SCRAMBLE_1);
}

kivc_scrambled::~kivc_scrambled()
{
    if (bytes_ != nullptr)
        kiv_wipe(bytes_, size_);
    std::free(bytes_);
}

void kivc_close_link(client_dbc *dbc)
{
    if (dbc->rpc == nullptr)
        return;
    RPCDisconnect(dbc->rpc);
    RPCTerminate(dbc->rpc);
    RPCFreeHandle(dbc->rpc);
    dbc->rpc = nullptr;
}

namespace {

// One server_get_info answer, terminated within what arrived; result -1
// when the call failed.
std::int32_t server_info(client_dbc *dbc, SQLINTEGER id, char (&answer)[SERVER_INFO_BYTES + 1])
{
    std::int32_t length = SERVER_INFO_BYTES;
    const std::int32_t result = ::server_get_info(dbc->rpc, id, &length, answer);
    answer[length > 0 && length <= SERVER_INFO_BYTES ? length : 0] = '\0';
    return result;
}

// What the server offers; only whether it takes the second scrambling
// variant is used, the rest goes to the log.
void ask_server(client_dbc *dbc)
{
    char answer[SERVER_INFO_BYTES + 1];
    if (server_info(dbc, SERVER_INFO_VERSION, answer) == 0 && kivlog_on(KIVLOG_CONNECT))
        log_msg("\tserver_get_info(SERVER_INFO_VERSION) : %s\n", answer);
    if (server_info(dbc, SERVER_INFO_NAME, answer) == 0) {
        if (kivlog_on(KIVLOG_CONNECT))
            log_msg("\tserver_get_info(SERVER_INFO_NAME) : %s\n", answer);
    } else if (kivlog_on(KIVLOG_CONNECT)) {
        log_msg("\tserver_get_info not supported\n");
    }
    if (server_info(dbc, SERVER_HAS_FAZE2, answer) == 0) {
        if (std::strcmp(answer, "1") == 0)
            dbc->server_caps |= DBC_CAP_SCRAMBLE_V2;
        if (kivlog_on(KIVLOG_CONNECT))
            log_msg("\tserver_get_info(SERVER_HAS_FAZE2) : %s\n", answer);
    }
    // Asked whatever the answers: a server that does not know the attribute
    // refuses it, and the first variant stays.
    const std::int32_t set = ::server_set_attribute(dbc->rpc, SERVER_ATTR_USE_FAZE2, 2, "1");
    if (kivlog_on(KIVLOG_CONNECT))
        log_msg("\tserver_set_attribute(SERVER_ATTR_USE_FAZE2)=%d\n", set);
}

}  // namespace

SQLRETURN kivc_logon(client_dbc *dbc, const con_str *parsed)
{
    ask_server(dbc);
    const char *user = keyword(parsed, "LOGONUSER");
    const char *password = keyword(parsed, "LOGONAUTH");
    if (user == nullptr)
        user = "";
    if (password == nullptr)
        password = "";
    if (kivlog_on(KIVLOG_CONNECT))
        log_msg("\tAuthenticating with %s xxxx\n", user);

    std::int32_t result = 0;
    {
        const kivc_scrambled secret(nullptr, password, (dbc->server_caps & DBC_CAP_SCRAMBLE_V2) != 0);
        if (!secret.ok()) {
            kivc_close_link(dbc);
            return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY001", 0, "Memory allocation error");
        }
        result = ::authenticate(dbc->rpc, user, secret.text());
    }
    if (result == 0) {
        if (kivlog_on(KIVLOG_CONNECT))
            log_msg("\tauthenticated\n");
        return SQL_SUCCESS;
    }
    kivc_fail(&dbc->diag, kivc_server_name(dbc), "28000", result, "Invalid authorization specification");
    kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_LOGON_REFUSED, "authentication error number %ld", static_cast<long>(result));
    kivc_close_link(dbc);
    return SQL_ERROR;
}
