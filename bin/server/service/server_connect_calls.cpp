// Connection and transaction handlers of the serving process: connecting to
// the target data source under the per-data-source access rules,
// disconnecting, connection attributes, native SQL, per-connection server
// parameters, end of transactions and cancellation.
//
// The remote connection string carries the target's password: it is never
// logged, the completed string's text never leaves the serving process (the
// client learns only its length), and every copy that held it is wiped.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access/connect_rules.h"
#include "settings/ini_settings.h"
#include "settings/listener_settings.h"
#include "logon_scramble.h"
#include "service/net_connection.h"
#include "rpc_server_calls.h"
#include "service/server_diag_calls.h"
#include "settings/server_flags.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"

namespace {

// A heap copy of a block, terminated, wiped when it goes.
struct secret_text {
    char *text = nullptr;
    std::size_t size = 0;
    secret_text(const char *data, std::size_t length)
    {
        text = static_cast<char *>(std::calloc(1, length + 1));
        if (text) {
            size = length + 1;
            if (length && data)
                std::memcpy(text, data, length);
        }
    }
    // A zeroed buffer of length + 1 bytes.
    explicit secret_text(std::size_t length) : secret_text(nullptr, 0)
    {
        std::free(text);
        text = static_cast<char *>(std::calloc(1, length + 1));
        size = text ? length + 1 : 0;
    }
    ~secret_text()
    {
        if (text) {
            kiv_wipe(text, size);
            std::free(text);
        }
    }
    secret_text(const secret_text &) = delete;
    secret_text &operator=(const secret_text &) = delete;
};

std::uint32_t flags_from_file()
{
    std::uint32_t flags = 0;
    if (get_flags_from_registry(&flags) != 0)
        flags = 0;
    return flags;
}

std::string lower(const char *text)
{
    std::string s = text;
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int driver_kind_of(const char *driver_name)
{
    const std::string name = lower(driver_name);
    if (name.rfind("sqlsrv", 0) == 0 || name.find("sqlserver") != std::string::npos ||
        name.find("sql server") != std::string::npos)
        return 1;
    if (name.rfind("odbcjt", 0) == 0)
        return 2;
    return 0;
}

// The data source of the string as the rules read it, case kept: the
// server name of later diagnostics.
void remember_dsn(server_dbc *dbc, const kivs_connect_reading &reading)
{
    static_assert(sizeof dbc->dsn >= sizeof reading.named_dsn);
    std::memcpy(dbc->dsn, reading.named_dsn, sizeof reading.named_dsn);
}

}  // namespace

SQLRETURN s_sql_driver_connect(std::uint32_t handle, std::int32_t length, const char *text, std::int32_t *out_length,
                               char *out, SQLSMALLINT buffer_length, SQLSMALLINT completion)
{
    static constexpr char NAME[] = "sql_driver_connect";
    KIVS_LOG_ENTRY("%s(%u,%ld,%p,%p,%d,%d)\n", NAME, handle, static_cast<long>(length),
                   static_cast<const void *>(text), static_cast<void *>(out), buffer_length, completion);
    const std::int32_t room = *out_length;
    *out_length = 0;
    server_dbc *dbc = kivs_open<server_dbc>(handle, NAME);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    if (!dbc->rpc) {
        post_server_error(&dbc->diag, dbc, "HY000", KIVS_NATIVE_INTERNAL,
                          "General error: Internal server error (sql_driver_connect) invalid rpc backref");
        return SQL_ERROR;
    }
    auto *net = static_cast<net_connection_info_t *>(RPCGetPrivatePtr(dbc->rpc));
    if (!net) {
        post_server_error(&dbc->diag, dbc, "HY000", KIVS_NATIVE_FAILED, "General error: Failed to get RPC private pointer");
        return SQL_ERROR;
    }
    // The block may lack a terminator or hold one early: the text is what
    // precedes the first NUL within the bytes that arrived.
    const std::size_t arrived = length > 0 && text ? strnlen(text, static_cast<std::size_t>(length)) : 0;
    secret_text cs(text ? text : "", arrived);
    if (!cs.text)
        return kivs_post_no_memory(&dbc->diag, dbc);
    if (arrived > 2 && cs.text[0] == 'x' && cs.text[1] == 'x') {
        // The rest is scrambled: unscramble it into the front of the copy.
        std::memmove(cs.text, cs.text + 2, arrived - 2);
        cs.text[arrived - 2] = '\0';
        faze_block(cs.text, arrived - 1,
                   (net->flags & NET_FLAG_SCRAMBLE_2) ? FAZE_UNSCRAMBLE_2 : FAZE_UNSCRAMBLE_1);
    }
    KIVS_LOG_BITS(KIVLOG_DETAIL, "\tclient=%s user=%s\n", net->client_ip, net->user);
    // The rules, and the names recorded, read the string as the driver
    // manager will.
    kivs_connect_reading reading;
    char refusal[512] = {};
    const int verdict = kivs_check_connection_string(cs.text, net->stats, net->user, net->client_ip, &reading,
                                                     refusal, sizeof refusal);
    if (verdict == -2)
        return kivs_post_no_memory(&dbc->diag, dbc);
    static_assert(sizeof net->dsn == sizeof reading.session_dsn);
    std::memcpy(net->dsn, reading.session_dsn, sizeof net->dsn);
    KIVS_LOG_BITS(KIVLOG_DETAIL, "\tdsn=%s\n", net->dsn);
    if (verdict != 0) {
        post_error(&dbc->diag, DIAG_FROM_SERVER, DIAG_ISO_9075, 0, nullptr, dbc->dsn, KIVS_NATIVE_FAILED, 0, nullptr, "HY000",
                   "General error: %s", refusal);
        set_return_code(&dbc->diag, SQL_ERROR);
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (refused by the data-source rules)\n", NAME);
        return SQL_ERROR;
    }
    // The completed string carries the password as well: the driver writes
    // it into a buffer of our own, wiped afterwards, and only its length
    // leaves. The buffer is always a large one, whatever the client allowed:
    // a driver given a small or zero length may write past it.
    constexpr SQLSMALLINT COMPLETED_ROOM = 4096;
    secret_text completed(static_cast<std::size_t>(COMPLETED_ROOM) + 16);
    if (!completed.text)
        return kivs_post_no_memory(&dbc->diag, dbc);
    SQLSMALLINT completed_length = 0;
    SQLRETURN rc = SQLDriverConnect(dbc->driver, nullptr, reinterpret_cast<SQLCHAR *>(cs.text), SQL_NTS,
                                    reinterpret_cast<SQLCHAR *>(completed.text), COMPLETED_ROOM, &completed_length,
                                    SQL_DRIVER_NOPROMPT);
    if (out) {
        // Only the completed length leaves, cut to what the client allowed.
        if (kivs_succeeded(rc))
            *out_length = kiv_clamp_length(completed_length, buffer_length);
        std::memset(out, 'x', static_cast<std::size_t>(room));
    }
    if (rc == SQL_SUCCESS_WITH_INFO)
        load_sql_diags(SQL_HANDLE_DBC, dbc, SQL_HANDLE_DBC, dbc->driver);
    if (kivs_succeeded(rc)) {
        std::memset(dbc->driver_name, 0, sizeof dbc->driver_name);
        if (!kivs_succeeded(SQLGetInfo(dbc->driver, SQL_DRIVER_NAME, dbc->driver_name, sizeof dbc->driver_name - 1,
                                       nullptr)))
            std::strcpy(dbc->driver_name, "unknown");
        KIVS_LOG_BITS(KIVLOG_CONNECT, "\tdriver=%s\n", dbc->driver_name);
        dbc->driver_kind = driver_kind_of(dbc->driver_name);
        if (dbc->driver_kind == 2 && !(flags_from_file() & KIVS_FLAG_MULTIPROCESS)) {
            post_error(&dbc->diag, DIAG_FROM_SERVER, DIAG_ISO_9075, 0, nullptr, dbc->dsn, 0, 0, nullptr, "01000", "%s",
                       "Warning: You are running KIV Server Multi-threaded to the MS Access ODBC driver which is "
                       "not thread-safe. Switch KIV Server to MultiProcess");
            rc = SQL_SUCCESS_WITH_INFO;
        }
        remember_dsn(dbc, reading);
    }
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

// ---- connection attributes ---------------------------------------------------
//
// The driver manager reads a value by the StringLength it is told, not by
// the attribute: a length above 0 or SQL_NTS makes it copy a text from the
// value as an address, any other length keeps the value itself. Before a
// connection exists it keeps every attribute it does not handle itself in
// that way, and answers a later get of one kept as text by copying buffer
// length - 1 bytes of it: with 0 (the handle form) or SQL_IS_INTEGER (the
// integer form) that copy has no end, and a text it kept by a byte count is
// not terminated. So no length of the client's reaches it: each attribute's
// kind decides the length, only a text attribute travels as text, and a text
// travels as a terminated copy told SQL_NTS.

namespace {

enum class attribute_kind : unsigned char {
    number,   // the value itself, told SQL_IS_INTEGER: every attribute not in the table
    handle,   // a handle-sized value itself, told SQL_IS_POINTER
    text,     // the address of a text, told SQL_NTS
    address,  // the address of an object of the serving process: no client gives or reads one
};

struct attribute_rule {
    SQLINTEGER attribute;
    attribute_kind kind;
    bool settable;  // false: refused in every set form, read as its kind
};

// ODBC 3.8 connection attributes that the driver manager's headers lack.
constexpr SQLINTEGER ATTR_DBC_INFO_TOKEN = 118;
constexpr SQLINTEGER ATTR_ASYNC_DBC_EVENT = 119;
constexpr SQLINTEGER ATTR_ASYNC_DBC_PCALLBACK = 120;
constexpr SQLINTEGER ATTR_ASYNC_DBC_PCONTEXT = 121;

constexpr attribute_rule ATTRIBUTE_RULES[] = {
    // The driver manager's trace (a file written where the client says, by
    // the serving process's user) and the translation library (a library
    // loaded from where the client says) are never set for a client, in any
    // form; the client driver keeps its own trace.
    {SQL_ATTR_TRACE, attribute_kind::number, false},
    {SQL_ATTR_TRACEFILE, attribute_kind::text, false},
    {SQL_ATTR_TRANSLATE_LIB, attribute_kind::text, false},
    {SQL_ATTR_CURRENT_CATALOG, attribute_kind::text, true},
    {SQL_ATTR_QUIET_MODE, attribute_kind::handle, true},
    // A transaction to enlist in, a token, an event, a callback and its
    // context: a client's number or bytes in their place would be used as
    // an object of this process.
    {SQL_ATTR_ENLIST_IN_DTC, attribute_kind::address, false},
    {ATTR_DBC_INFO_TOKEN, attribute_kind::address, false},
    {ATTR_ASYNC_DBC_EVENT, attribute_kind::address, false},
    {ATTR_ASYNC_DBC_PCALLBACK, attribute_kind::address, false},
    {ATTR_ASYNC_DBC_PCONTEXT, attribute_kind::address, false},
    // The SQL Server drivers' text attributes, which the client sends as texts.
    {1212, attribute_kind::text, true},
    {1214, attribute_kind::text, true},
    {1221, attribute_kind::text, true},
    {1225, attribute_kind::text, true},
    {1226, attribute_kind::text, true},
    {1242, attribute_kind::text, true},
    {1254, attribute_kind::text, true},
    {1280, attribute_kind::text, true},
    {1281, attribute_kind::text, true},
    {1282, attribute_kind::text, true},
    {1283, attribute_kind::text, true},
    {1284, attribute_kind::text, true},
};

constexpr attribute_rule rule_of(SQLINTEGER attribute)
{
    for (const attribute_rule &rule : ATTRIBUTE_RULES)
        if (rule.attribute == attribute)
            return rule;
    return {attribute, attribute_kind::number, true};
}

// The StringLength, or the BufferLength of a fixed-size get, of a kind.
constexpr SQLINTEGER told_length(attribute_kind kind)
{
    switch (kind) {
    case attribute_kind::handle: return SQL_IS_POINTER;
    case attribute_kind::text: return SQL_NTS;
    default: return SQL_IS_INTEGER;
    }
}

constexpr bool fixed_size(attribute_kind kind)
{
    return kind == attribute_kind::number || kind == attribute_kind::handle;
}

// A value in a form its attribute does not take: HY024, SQL_ERROR.
SQLRETURN refuse_value(server_dbc *dbc)
{
    return kivs_refuse_before_driver(&dbc->diag, dbc, "HY024", 0, "Invalid attribute value");
}

// A get in a form its attribute is not answered in: HY092, SQL_ERROR.
SQLRETURN refuse_get(server_dbc *dbc)
{
    return kivs_refuse_before_driver(&dbc->diag, dbc, "HY092", 0, "Invalid attribute/option identifier");
}

// sql_set_connect_attr_long and _ptr: a value carried in the argument.
SQLRETURN set_value(std::uint32_t handle, SQLINTEGER attribute, SQLULEN value, const char *name)
{
    server_dbc *dbc = kivs_open<server_dbc>(handle, name);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    const attribute_rule rule = rule_of(attribute);
    if (!rule.settable || !fixed_size(rule.kind))
        return refuse_value(dbc);
    return SQLSetConnectAttr(dbc->driver, attribute, reinterpret_cast<SQLPOINTER>(value), told_length(rule.kind));
}

// sql_get_connect_attr_integer and _handle: a value of the attribute's own
// size, into room for any.
SQLRETURN get_value(std::uint32_t handle, SQLINTEGER attribute, SQLULEN *value, const char *name)
{
    server_dbc *dbc = kivs_open<server_dbc>(handle, name);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    const attribute_kind kind = rule_of(attribute).kind;
    if (!fixed_size(kind))
        return refuse_get(dbc);
    kivs_value_room room;
    const SQLRETURN rc = SQLGetConnectAttr(dbc->driver, attribute, room.bytes, told_length(kind), nullptr);
    if (kivs_succeeded(rc))
        *value = room.value<SQLULEN>();  // 32- or 64-bit values; the zeroed rest keeps either exact
    return rc;
}

// SQLGetConnectAttr into the client's block, as the stub hands it. A
// fixed-size value written into a shorter block lands in the block's slack,
// and only the block's length goes back. A text is never asked with
// BufferLength 0: without room the driver manager's copy of a kept text has
// no end, so the text goes into room of our own and only its length back.
SQLRETURN get_attr_block(std::uint32_t handle, SQLINTEGER attribute, std::int32_t *out_length, char *out,
                         SQLINTEGER buffer_length, SQLINTEGER *string_length, bool text, const char *name)
{
    *out_length = 0;
    server_dbc *dbc = kivs_open<server_dbc>(handle, name);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    if (buffer_length < 0)
        return kivs_post_bad_length(&dbc->diag, dbc);
    const attribute_kind kind = rule_of(attribute).kind;
    if (kind == attribute_kind::address)
        return refuse_get(dbc);
    kivs_value_room room;
    const bool into_room = kind == attribute_kind::text ? buffer_length == 0 : out == nullptr;
    SQLINTEGER told = buffer_length;
    if (into_room && kind == attribute_kind::text)
        told = kivs_value_room::told;
    SQLINTEGER length = 0;
    const SQLRETURN rc =
        SQLGetConnectAttr(dbc->driver, attribute, into_room ? static_cast<void *>(room.bytes) : out, told, &length);
    if (kivs_succeeded(rc)) {
        *string_length = length;
        if (!into_room)
            *out_length = text ? kiv_text_length(out, length, buffer_length) : buffer_length;
    }
    return rc;
}

}  // namespace

SQLRETURN s_sql_get_connect_attr_integer(std::uint32_t handle, SQLINTEGER attribute, SQLLEN *value)
{
    SQLULEN got = 0;
    const SQLRETURN rc = get_value(handle, attribute, &got, "sql_get_connect_attr_integer");
    if (kivs_succeeded(rc)) {
        *value = static_cast<SQLLEN>(got);
        KIVS_LOG_BITS(KIVLOG_DETAIL, "\tattribute %ld = %ld\n", static_cast<long>(attribute),
                      static_cast<long>(*value));
    }
    return rc;
}

SQLRETURN s_sql_get_connect_attr_handle(std::uint32_t handle, SQLINTEGER attribute, std::uint32_t *value)
{
    SQLULEN got = 0;
    const SQLRETURN rc = get_value(handle, attribute, &got, "sql_get_connect_attr_handle");
    if (kivs_succeeded(rc))
        *value = static_cast<std::uint32_t>(got);
    return rc;
}

SQLRETURN s_sql_get_connect_attr_string(std::uint32_t handle, SQLINTEGER attribute, std::int32_t *out_length,
                                        char *out, SQLINTEGER buffer_length, SQLINTEGER *string_length)
{
    return get_attr_block(handle, attribute, out_length, out, buffer_length, string_length, true,
                          "sql_get_connect_attr_string");
}

SQLRETURN s_sql_get_connect_attr_binary(std::uint32_t handle, SQLINTEGER attribute, std::int32_t *out_length,
                                        char *out, SQLINTEGER buffer_length, SQLINTEGER *string_length)
{
    return get_attr_block(handle, attribute, out_length, out, buffer_length, string_length, false,
                          "sql_get_connect_attr_binary");
}

// The client's StringLength is not passed on: it only bounds the value
// (the text attributes) or is not used at all (the numbers).
SQLRETURN s_sql_set_connect_attr_long(std::uint32_t handle, SQLINTEGER attribute, SQLLEN value, SQLINTEGER length)
{
    static constexpr char NAME[] = "sql_set_connect_attr_long";
    KIVS_LOG_ENTRY("%s(%u,%ld,%ld,%ld)\n", NAME, handle, static_cast<long>(attribute), static_cast<long>(value),
                   static_cast<long>(length));
    return set_value(handle, attribute, static_cast<SQLULEN>(value), NAME);
}

SQLRETURN s_sql_set_connect_attr_ptr(std::uint32_t handle, SQLINTEGER attribute, std::uint32_t value, SQLINTEGER)
{
    static constexpr char NAME[] = "sql_set_connect_attr_ptr";
    KIVS_LOG_ENTRY("%s(%u,%ld,%u)\n", NAME, handle, static_cast<long>(attribute), value);
    return set_value(handle, attribute, value, NAME);
}

SQLRETURN s_sql_set_connect_attr_strbin(std::uint32_t handle, SQLINTEGER attribute, std::int32_t block_length,
                                        const char *block, SQLINTEGER length)
{
    static constexpr char NAME[] = "sql_set_connect_attr_strbin";
    // The value is not shown: a driver's text attribute may hold a secret.
    KIVS_LOG_ENTRY("%s(%u,%ld,%d,%ld)\n", NAME, handle, static_cast<long>(attribute), block_length,
                   static_cast<long>(length));
    server_dbc *dbc = kivs_open<server_dbc>(handle, NAME);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    const attribute_rule rule = rule_of(attribute);
    if (!rule.settable || rule.kind != attribute_kind::text)
        return refuse_value(dbc);
    // The text is what precedes the first NUL of the bytes that arrived, cut
    // to a byte count (or a binary length) of the client's when shorter.
    std::size_t size = block_length > 0 && block ? static_cast<std::size_t>(block_length) : 0;
    if (length >= 0)
        size = std::min(size, static_cast<std::size_t>(length));
    else if (length <= SQL_LEN_BINARY_ATTR_OFFSET)
        size = std::min(size, static_cast<std::size_t>(std::int64_t{SQL_LEN_BINARY_ATTR_OFFSET} - length));
    secret_text copy(block, size ? strnlen(block, size) : 0);
    if (!copy.text)
        return kivs_post_no_memory(&dbc->diag, dbc);
    return SQLSetConnectAttr(dbc->driver, attribute, copy.text, told_length(rule.kind));
}

SQLRETURN s_sql_native_sql(std::uint32_t handle, std::int32_t length, const char *text, std::int32_t *out_length,
                           char *out, SQLINTEGER buffer_length, SQLINTEGER *text_length)
{
    static constexpr char NAME[] = "sql_native_sql";
    *out_length = 0;
    server_dbc *dbc = kivs_open<server_dbc>(handle, NAME);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    const std::size_t arrived = length > 0 && text ? strnlen(text, static_cast<std::size_t>(length)) : 0;
    KIVS_LOG_ENTRY("%s(%u,\"%.*s\")\n", NAME, handle, static_cast<int>(std::min<std::size_t>(arrived, 200)),
                   text ? text : "");
    // The text in room at least as large as the output: one driver
    // (SQLite's) ends the text it was given, not its output, at the
    // output's last byte, text[BufferLength - 1].
    secret_text in(std::max<std::size_t>(arrived, buffer_length > 0 ? static_cast<std::size_t>(buffer_length) : 0));
    if (!in.text)
        return kivs_post_no_memory(&dbc->diag, dbc);
    if (arrived)
        std::memcpy(in.text, text, arrived);
    // Not every driver checks: one took a negative length for a huge buffer,
    // and one reads before an empty text.
    if (buffer_length < 0 || arrived == 0)
        return kivs_post_bad_length(&dbc->diag, dbc);
    SQLINTEGER driver_length = 0;
    const SQLRETURN rc = SQLNativeSql(dbc->driver, reinterpret_cast<SQLCHAR *>(in.text),
                                      SQL_NTS,  // the copy is terminated; one driver misreads a byte count
                                      reinterpret_cast<SQLCHAR *>(out), buffer_length, &driver_length);
    *text_length = driver_length;
    if (kivs_succeeded(rc))
        *out_length = kiv_text_length(out, driver_length, buffer_length);
    return rc;
}

SQLRETURN s_set_config_param(std::uint32_t handle, SQLINTEGER id, SQLINTEGER value, std::int32_t, const char *)
{
    server_dbc *dbc = lookup_dbc(handle);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    switch (id) {
    case 1:
        KIVS_LOG_BITS(KIVLOG_DETAIL, "\tCONFIG_PARAM_BLOCK_FETCH_SIZE=%ld\n", static_cast<long>(value));
        dbc->block_fetch_size = value;
        return SQL_SUCCESS;
    case 2:
        KIVS_LOG_BITS(KIVLOG_DETAIL, "\tCONFIG_PARAM_MAX_BOOKMARK_SIZE=%ld\n", static_cast<long>(value));
        dbc->max_bookmark_size = value;
        return SQL_SUCCESS;
    case 4:
        KIVS_LOG_BITS(KIVLOG_DETAIL, "\tCONFIG_PARAM_DEFAULT_PARAM_SIZE=%ld\n", static_cast<long>(value));
        dbc->default_param_size = value;
        return SQL_SUCCESS;
    default: {
        char text[80];
        std::snprintf(text, sizeof text, "General error: Unknown Parameter %lu",
                      static_cast<unsigned long>(static_cast<std::uint32_t>(id)));
        post_server_error(&dbc->diag, dbc, "HY000", KIVS_NATIVE_UNKNOWN_PARAMETER, text);
        return SQL_ERROR;
    }
    }
}

SQLRETURN s_sql_end_tran(SQLSMALLINT type, std::uint32_t handle, SQLSMALLINT completion)
{
    if (type == SQL_HANDLE_ENV) {
        server_env *env = lookup_env(handle);
        return env ? SQLEndTran(type, env->driver, completion) : SQL_INVALID_HANDLE;
    }
    if (type == SQL_HANDLE_DBC) {
        server_dbc *dbc = lookup_dbc(handle);
        return dbc ? SQLEndTran(type, dbc->driver, completion) : SQL_INVALID_HANDLE;
    }
    return SQL_ERROR;
}

SQLRETURN s_sql_cancel(std::uint32_t handle)
{
    server_stmt *stmt = lookup_stmt(handle);
    if (!stmt || !stmt->peer.driver)
        return SQL_INVALID_HANDLE;
    return SQLCancel(stmt->peer.driver);
}

SQLRETURN s_sql_connect(std::uint32_t handle, std::int32_t, const char *, std::int32_t, const char *, std::int32_t,
                        const char *)
{
    KIVS_LOG_ENTRY("%s(%u)\n", "sql_connect", handle);
    // The only way to connect is sql_driver_connect.
    return lookup_dbc(handle) ? SQL_ERROR : SQL_INVALID_HANDLE;
}

SQLRETURN s_sql_disconnect(std::uint32_t handle)
{
    static constexpr char NAME[] = "sql_disconnect";
    KIVS_LOG_ENTRY("%s(%u)\n", NAME, handle);
    server_dbc *dbc = kivs_open<server_dbc>(handle, NAME);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    if (flags_from_file() & KIVS_FLAG_FREE_STMTS_ON_DISCONNECT) {
        KIVS_LOG_BITS(KIVLOG_DETAIL, "\tPARAM_FLAGS_FREESTMTS_ON_DISCONNECT\n");
        for (server_stmt *s = dbc->statements; s; s = s->next) {
            if (!s->peer.driver)
                continue;
            KIVS_LOG_BITS(KIVLOG_DETAIL, "\tfreeing statement %p\n", static_cast<void *>(s));
            SQLCancel(s->peer.driver);
            SQLFreeStmt(s->peer.driver, SQL_DROP);
            s->peer.driver = nullptr;
            // The statement's implicit descriptors went with it.
            for (void *d : {s->implicit_apd, s->implicit_ard, s->implicit_ipd, s->implicit_ird})
                if (d)
                    static_cast<server_desc *>(d)->driver = nullptr;
        }
    }
    SQLRETURN rc = SQLDisconnect(dbc->driver);
    if (kivs_succeeded(rc)) {
        dbc->dsn[0] = '\0';
        while (server_stmt *s = dbc->statements) {
            if (find_statement_in_list(dbc, s, nullptr, LIST_REMOVE) != nullptr) {
                post_server_error(&s->diag, dbc, "HY000", KIVS_NATIVE_FAILED, "General error: Failed to remove statement");
                rc = SQL_ERROR;
                break;
            }
        }
        // The driver manager freed the explicit descriptors with the
        // connection; their records must not outlive them.
        while (server_desc *d = dbc->descriptors) {
            if (find_descriptor_in_list(dbc, nullptr, d, nullptr, LIST_REMOVE) != nullptr) {
                rc = SQL_ERROR;
                break;
            }
        }
    }
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}
