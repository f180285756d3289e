// Connection attributes: the workers of SQLSetConnectAttr and
// SQLGetConnectAttr (also called by the ODBC 2 connection options and by
// connect).
//
// Before a connection exists the values are kept in the client_dbc and
// replayed at connect; once connected every value goes to the server, whose
// driver manager answers. The two trace attributes stay on the client: they
// describe this process's log, not the server's.
#include "attrs_connect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "attrs.h"
#include "client_diag.h"
#include "connection_support.h"
#include "kiv_names.h"
#include "kivlog.h"
#include "rpc_client_calls.h"

namespace {

// Handles connection attributes by first resolving a number to a treatment and then acting on it.
// resolve tries the named table, the driver table, the ODBC 2 statement options and last the
// length argument. A set validates the value, sends it when dbc->rpc exists, and caches it only
// after the server has accepted it. A get answers the trace values and the quiet mode locally; for
// the rest it turns to answer_offline without a link and mostly to ask_server with one. The ODBC 2
// option entry handles some options itself and passes the others to the attribute route.
enum class kind : std::uint8_t { integer, text, pointer, binary, refused, ignored, trace, tracefile };
// The connection state in which a set is accepted; the wrong state gives 08003 or 08002. Gets do
// not consult it.
enum class when : std::uint8_t { any, connected, before_connect };
// Tests made on the client before anything is sent. Only attributes in named_rows have one.
enum class check : std::uint8_t { none, boolean, cursors, nonempty };
// What SQLGetConnectAttr answers while unconnected.
enum class offline : std::uint8_t { cached, not_connected, unexpected };

// One row drives both set and get. At most one of number_field and text_field is given, and a row
// with neither has no stored value to answer from.
struct attr_row {
    SQLINTEGER number;
    kind value_kind;
    when allowed;
    check local_check;
    // Marks the attribute in cached_mask once it is set; 0 means that a set stores nothing in the
    // client_dbc.
    std::uint32_t cache_bit;
    std::uint32_t client_dbc::*number_field;
    char *client_dbc::*text_field;
    // A row marked cached must have a number_field, because answer_offline dereferences it without
    // a test.
    offline unconnected_get;
    bool refresh;  // an answer from the server refreshes the cache
    bool wide;     // answered as SQLULEN, as ODBC sizes it
};

constexpr SQLINTEGER ATTR_1224 = 1224;
constexpr SQLINTEGER ATTR_DB2_SQLERRP = 2451;
// Listed in neither table, so resolve judges it by length. Once connected, kivc_get_connect_attr
// answers it from link_dead.
constexpr SQLINTEGER ATTR_CONNECTION_DEAD = 1209;

// The attributes known by name, with their cache field.
constexpr attr_row named_rows[] = {
    {SQL_ATTR_ACCESS_MODE, kind::integer, when::any, check::boolean, DBC_CACHED_ACCESS_MODE, &client_dbc::access_mode,
     nullptr, offline::cached, true, false},
    {SQL_ATTR_ASYNC_ENABLE, kind::integer, when::any, check::boolean, DBC_CACHED_ASYNC_ENABLE,
     &client_dbc::async_enable, nullptr, offline::cached, true, true},
    {SQL_ATTR_AUTOCOMMIT, kind::integer, when::any, check::boolean, DBC_CACHED_AUTOCOMMIT, &client_dbc::autocommit,
     nullptr, offline::cached, true, false},
    {SQL_ATTR_CONNECTION_TIMEOUT, kind::integer, when::any, check::none, DBC_CACHED_CONNECTION_TIMEOUT,
     &client_dbc::connection_timeout, nullptr, offline::cached, true, false},
    {SQL_ATTR_CURRENT_CATALOG, kind::text, when::any, check::none, DBC_CACHED_CURRENT_CATALOG, nullptr,
     &client_dbc::current_catalog, offline::not_connected, true, false},
    {SQL_ATTR_LOGIN_TIMEOUT, kind::integer, when::any, check::none, DBC_CACHED_LOGIN_TIMEOUT,
     &client_dbc::login_timeout, nullptr, offline::cached, true, false},
    {SQL_ATTR_METADATA_ID, kind::integer, when::any, check::boolean, DBC_CACHED_METADATA_ID, &client_dbc::metadata_id,
     nullptr, offline::not_connected, true, false},
    {SQL_ATTR_ODBC_CURSORS, kind::integer, when::before_connect, check::cursors, DBC_CACHED_ODBC_CURSORS,
     &client_dbc::odbc_cursors, nullptr, offline::cached, true, true},
    {SQL_ATTR_PACKET_SIZE, kind::integer, when::any, check::none, DBC_CACHED_PACKET_SIZE, &client_dbc::packet_size,
     nullptr, offline::cached, true, false},
    {SQL_ATTR_QUIET_MODE, kind::pointer, when::any, check::none, DBC_CACHED_QUIET_MODE, nullptr, nullptr,
     offline::unexpected, false, false},
    {SQL_ATTR_TRANSLATE_LIB, kind::text, when::connected, check::nonempty, DBC_CACHED_TRANSLATE_LIB, nullptr,
     &client_dbc::translate_lib, offline::not_connected, true, false},
    {SQL_ATTR_TRANSLATE_OPTION, kind::integer, when::connected, check::none, DBC_CACHED_TRANSLATE_OPTION,
     &client_dbc::translate_option, nullptr, offline::not_connected, true, false},
    {SQL_ATTR_TXN_ISOLATION, kind::integer, when::connected, check::none, DBC_CACHED_TXN_ISOLATION,
     &client_dbc::txn_isolation, nullptr, offline::not_connected, true, false},
    {SQL_ATTR_ANSI_APP, kind::integer, when::any, check::none, DBC_CACHED_ANSI_APP, &client_dbc::ansi_app, nullptr,
     offline::cached, false, false},
    {ATTR_1224, kind::integer, when::any, check::none, DBC_CACHED_ATTR_1224, &client_dbc::attr_1224, nullptr,
     offline::unexpected, false, false},
    {SQL_ATTR_TRACE, kind::trace, when::any, check::boolean, 0, nullptr, nullptr, offline::unexpected, false, false},
    {SQL_ATTR_TRACEFILE, kind::tracefile, when::any, check::nonempty, 0, nullptr, nullptr, offline::unexpected, false,
     false},
    {SQL_ATTR_DISCONNECT_BEHAVIOR, kind::integer, when::any, check::none, 0, nullptr, nullptr, offline::unexpected,
     false, false},
    {SQL_ATTR_AUTO_IPD, kind::refused, when::any, check::none, 0, nullptr, nullptr, offline::not_connected, false,
     false},
    {ATTR_DB2_SQLERRP, kind::refused, when::any, check::none, 0, nullptr, nullptr, offline::not_connected, false,
     false},
    {1041, kind::ignored, when::any, check::none, 0, nullptr, nullptr, offline::unexpected, false, false},
    {1042, kind::ignored, when::any, check::none, 0, nullptr, nullptr, offline::unexpected, false, false},
};

// Driver-specific attributes passed to the server by number.
struct numbered { SQLINTEGER number; kind value_kind; when allowed; };
// These rows have no cache field, so a get needs the server. Being listed fixes the kind, whatever
// length the application passes.
constexpr numbered driver_rows[] = {
    {1203, kind::integer, when::any}, {1204, kind::integer, when::any}, {1208, kind::integer, when::any},
    {1217, kind::integer, when::any}, {1218, kind::integer, when::any}, {1219, kind::integer, when::any},
    {1220, kind::integer, when::any}, {1222, kind::integer, when::any}, {1227, kind::integer, when::any},
    {1228, kind::integer, when::any}, {1241, kind::integer, when::any}, {1243, kind::integer, when::any},
    {1252, kind::integer, when::any}, {1253, kind::integer, when::any}, {1255, kind::integer, when::any},
    {1256, kind::integer, when::any}, {1262, kind::integer, when::any}, {1290, kind::integer, when::any},
    {1211, kind::integer, when::connected}, {1213, kind::integer, when::connected},
    {1215, kind::integer, when::connected}, {1216, kind::integer, when::connected},
    {1257, kind::integer, when::connected}, {1258, kind::integer, when::connected},
    {1259, kind::integer, when::connected},
    {1221, kind::text, when::any}, {1225, kind::text, when::any}, {1226, kind::text, when::any},
    {1242, kind::text, when::any}, {1254, kind::text, when::any}, {1280, kind::text, when::any},
    {1281, kind::text, when::any}, {1282, kind::text, when::any}, {1283, kind::text, when::any},
    {1284, kind::text, when::any},
    {1212, kind::text, when::connected}, {1214, kind::text, when::connected},
    {1205, kind::pointer, when::any}, {1269, kind::pointer, when::any}, {1207, kind::pointer, when::connected},
};

bool odbc2_statement_option(SQLINTEGER a)
{
    // 4 is left out because it is SQL_ASYNC_ENABLE, which named_rows treats as a cached connection
    // attribute.
    return (a >= 0 && a <= 3) || (a >= 5 && a <= 12);
}

// One attribute as this call must treat it.
struct resolved {
    kind value_kind = kind::refused;
    when allowed = when::any;
    const attr_row *row = nullptr;  // a named attribute, with its cache
    bool length_refused = false;    // an unlisted attribute whose length names no kind
    bool known = false;             // named, driver-specific or an ODBC 2 statement option
};

// An attribute the tables do not list takes its kind from the length the
// application gave: the ODBC convention for driver-specific attributes.
kind kind_from_length(SQLINTEGER length, bool &refused)
{
    // Kept apart from kind::refused so that the caller can tell a bad length (HY090) from an
    // attribute that is refused as such (HY092).
    refused = false;
    // The named lengths are small negative numbers, clear of the binary range that starts at -100.
    // So 12 means text, -108 means binary, and a value between, such as SQL_IS_SMALLINT, names no
    // kind here.
    if (length == SQL_IS_UINTEGER || length == SQL_IS_INTEGER) return kind::integer;
    if (length == SQL_IS_POINTER) return kind::pointer;
    if (length == SQL_NTS || length >= 0) return kind::text;
    if (length <= SQL_LEN_BINARY_ATTR_OFFSET) return kind::binary;
    refused = true;
    return kind::refused;
}

// The first match wins, so a named row overrides any later rule, and the length counts only when
// nothing lists the attribute. r.row points into a constant table and stays valid after the
// return.
resolved resolve(SQLINTEGER attribute, SQLINTEGER length)
{
    resolved r;
    for (const attr_row &row : named_rows)
        if (row.number == attribute) {
            r.value_kind = row.value_kind;
            r.allowed = row.allowed;
            r.row = &row;
            r.known = true;
            return r;
        }
    for (const numbered &n : driver_rows)
        if (n.number == attribute) {
            r.value_kind = n.value_kind;
            r.allowed = n.allowed;
            r.known = true;
            return r;
        }
    if (odbc2_statement_option(attribute)) {
        r.value_kind = kind::integer;
        r.known = true;
        return r;
    }
    r.value_kind = kind_from_length(length, r.length_refused);
    return r;
}

// value is unsigned, so a negative number passed by the application arrives as a huge one and
// fails the boolean and cursor tests. text is null for kinds that are not textual.
bool passes(check c, SQLULEN value, const char *text)
{
    switch (c) {
    case check::boolean: return value <= 1;
    case check::cursors: return value <= 2;
    case check::nonempty: return text != nullptr && text[0] != '\0';
    case check::none: return true;
    }
    return true;
}

bool is_success(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The owned copy of a text value as the application gave it.
char *copy_text(const char *text, SQLINTEGER length)
{
    // Any negative length other than SQL_NTS must be turned away by the caller, since the cast
    // would make it enormous. An explicit length may cut the text: "abcdef" with 3 is kept as
    // "abc".
    std::size_t n = length == SQL_NTS ? std::strlen(text) : static_cast<std::size_t>(length);
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

SQLRETURN store_text(client_dbc *dbc, char *client_dbc::*field, const char *text, SQLINTEGER length)
{
    // The copy is made before the old value is freed, so running out of memory leaves the cached
    // text as it was.
    char *copy = copy_text(text, length);
    if (copy == nullptr) return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY001", 0, "Memory allocation error");
    std::free(dbc->*field);
    dbc->*field = copy;
    return SQL_SUCCESS;
}

// Copies first, so a failed allocation keeps the present trace file. dbc may be null here; then
// there is nowhere to post a record and SQL_ERROR alone reports the failure. The global owns the
// copy from then on.
SQLRETURN set_trace_file(client_dbc *dbc, const char *text, SQLINTEGER length)
{
    char *copy = copy_text(text, length);
    if (copy == nullptr) return dbc != nullptr ? kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY001", 0, "Memory allocation error") : SQL_ERROR;
    std::free(gbl_AttrTraceFile);
    gbl_AttrTraceFile = copy;
    log_set_file(copy);
    return SQL_SUCCESS;
}

// Sends one value to the server's connection.
SQLRETURN send_attr(client_dbc *dbc, SQLINTEGER attribute, kind k, SQLPOINTER value, SQLINTEGER length)
{
    switch (k) {
    case kind::integer:
        // The number travels in the pointer argument itself. Going through the signed intptr_t
        // keeps a negative value negative when it is widened.
        return sql_set_connect_attr_long(dbc->rpc, dbc->remote_connection, attribute,
                                         static_cast<SQLLEN>(reinterpret_cast<std::intptr_t>(value)), length);
    case kind::pointer:
        // An application address means nothing in the serving process.
        return sql_set_connect_attr_ptr(dbc->rpc, dbc->remote_connection, attribute, 0, length);
    case kind::text: {
        const char *text = static_cast<const char *>(value);
        // For SQL_NTS the terminator is counted and sent, so "abc" goes as 4 bytes; an explicit
        // length sends just that many. The application's own length goes along unchanged as the
        // last argument.
        std::int32_t bytes = length == SQL_NTS ? static_cast<std::int32_t>(std::strlen(text) + 1) : length;
        return sql_set_connect_attr_strbin(dbc->rpc, dbc->remote_connection, attribute, bytes, text, length);
    }
    case kind::binary: {
        // The ODBC macro undoes the encoding of the length: -108 stands for 8 bytes and -100 for
        // none.
        std::int32_t bytes = SQL_LEN_BINARY_ATTR(length);
        if (bytes < 0)
            return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_BAD_BINARY_LENGTH,
                                 "General error: Invalid binary length (SetConnectAttr)");
        return sql_set_connect_attr_strbin(dbc->rpc, dbc->remote_connection, attribute, bytes,
                                           static_cast<const char *>(value), length);
    }
    // The kinds not listed above return from kivc_set_connect_attr before it sends anything.
    default: return SQL_ERROR;
    }
}

// For attributes without a text field. The value is kept in 32 bits. SQL_ATTR_QUIET_MODE has no
// number field, so only its bit is set and the address is not kept.
void cache_value(client_dbc *dbc, const attr_row &row, SQLPOINTER value)
{
    if (row.number_field != nullptr)
        dbc->*row.number_field = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value));
    dbc->cached_mask |= row.cache_bit;
}

}  // namespace

// Works in a fixed order: refusals, checks on the value, the trace attributes, the connection
// state, the server, the cache, the statements. dbc may be null for the two trace attributes only,
// which is why the steps they can reach test it before posting, and why they must leave before
// dbc->rpc is read.
SQLRETURN kivc_set_connect_attr(client_dbc *dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    resolved r = resolve(attribute, length);
    // The same argument is either a number or an address; both views are prepared here and the
    // kind decides which one is used.
    SQLULEN number = static_cast<SQLULEN>(reinterpret_cast<std::uintptr_t>(value));
    bool textual = r.value_kind == kind::text || r.value_kind == kind::tracefile || r.value_kind == kind::binary;

    if (r.value_kind == kind::ignored) return SQL_SUCCESS;
    // A length that names no kind also resolves to kind::refused, so it is excluded here to get
    // its own state, HY090, from the next test.
    if (r.value_kind == kind::refused && !r.length_refused) return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY092", 0, "Option type out of range");
    if (r.length_refused) return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY090", 0, "Invalid string or buffer length");
    // Only pointer attributes that the driver table or a named row lists may pass; for those
    // send_attr transmits 0 in place of the address.
    if (r.value_kind == kind::pointer && !r.known)
        return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_POINTER_ATTR,
                             "General error: Driver specific SQL_POINTER valuenot supported (SetConnectAttr)");
    if (textual) {
        if (value == nullptr) return dbc != nullptr ? kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY009", 0, "Invalid use of null pointer") : SQL_ERROR;
        // Binary is exempt because its length is negative by design. For text this test is what
        // copy_text and send_attr rely on when they cast or forward the length.
        if (r.value_kind != kind::binary && length < 0 && length != SQL_NTS)
            return dbc != nullptr ? kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY090", 0, "Invalid string or buffer length") : SQL_ERROR;
    }
    // number means nothing for a textual attribute, but the textual rows use only the none and
    // nonempty checks, which do not look at it.
    if (r.row != nullptr && !passes(r.row->local_check, number, textual ? static_cast<const char *>(value) : nullptr))
        return dbc != nullptr ? kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY024", 0, "Invalid attribute value") : SQL_ERROR;

    // Both trace kinds finish here, connected or not, so neither reaches the server or the cache
    // below.
    if (r.value_kind == kind::trace) return kivc_set_trace(dbc, number);
    if (r.value_kind == kind::tracefile) return set_trace_file(dbc, static_cast<const char *>(value), length);

    // The RPC handle is the test for being connected throughout this code.
    bool connected = dbc->rpc != nullptr;
    if (r.allowed == when::connected && !connected) return kivc_fail(&dbc->diag, kivc_server_name(dbc), "08003", 0, "Connection does not exist");
    if (r.allowed == when::before_connect && connected) return kivc_fail(&dbc->diag, kivc_server_name(dbc), "08002", 0, "Connection name in use");

    SQLRETURN rc = SQL_SUCCESS;
    if (connected) {
        // The server is asked before the cache is touched, so a value it refuses never replaces
        // the cached one.
        rc = send_attr(dbc, attribute, r.value_kind, value, length);
        if (!is_success(rc)) return rc;  // the server's records stay there for SQLGetDiagRec
    }
    // Also reached without a connection, where this is the only place the value is kept.
    if (r.row != nullptr && r.row->cache_bit != 0) {
        if (r.row->text_field != nullptr) {
            SQLRETURN stored = store_text(dbc, r.row->text_field, static_cast<const char *>(value), length);
            if (stored != SQL_SUCCESS) return stored;
            // The bit follows the stored text, so a failed copy does not mark the attribute as
            // cached. The call then reports an error even if the server took the value.
            dbc->cached_mask |= r.row->cache_bit;
        } else {
            cache_value(dbc, *r.row, value);
        }
    }
    // Runs last, so statements are not given an option the server has refused.
    if (odbc2_statement_option(attribute))
        kiv_setoption_allstmts(dbc, static_cast<SQLUSMALLINT>(attribute), number);
    // Still the server's code, so SQL_SUCCESS_WITH_INFO reaches the application.
    return rc;
}

// Sorts ODBC 2 options into two routes. Text options, the trace switch and options that are
// neither statement options nor in cached_options go through kivc_set_connect_attr with its
// checks. The rest are sent here with the ODBC 2 call, without the table's value and
// connection-state checks.
SQLRETURN kivc_set_connect_option(client_dbc *dbc, SQLUSMALLINT option, SQLULEN value)
{
    if (kivlog_on(KIVLOG_ATTR))
        log_set_connect_option(option, value);
    // The value of these options is the address of a string. ODBC 2 passes no length with it, so
    // the text must be terminated.
    if (option == SQL_OPT_TRACEFILE || option == SQL_TRANSLATE_DLL || option == SQL_CURRENT_QUALIFIER)
        return kivc_set_connect_attr(dbc, option, reinterpret_cast<SQLPOINTER>(value), SQL_NTS);
    // The trace switch is this process's log, as its ODBC 3 twin is: the
    // server refuses the option (its own driver manager's trace).
    if (option == SQL_OPT_TRACE)
        return kivc_set_connect_attr(dbc, SQL_ATTR_TRACE, reinterpret_cast<SQLPOINTER>(value), 0);
    // option is unsigned, so the upper bound is enough. SQL_ASYNC_ENABLE lies inside the range but
    // is cached as a connection attribute.
    const bool statement_option = option <= SQL_USE_BOOKMARKS && option != SQL_ASYNC_ENABLE;
    // The ODBC 2 options whose values the connection caches.
    constexpr SQLUSMALLINT cached_options[] = {SQL_ACCESS_MODE,   SQL_ASYNC_ENABLE,     SQL_AUTOCOMMIT,
                                               SQL_LOGIN_TIMEOUT, SQL_TRANSLATE_OPTION, SQL_TXN_ISOLATION,
                                               SQL_ODBC_CURSORS,  SQL_QUIET_MODE,       SQL_PACKET_SIZE};
    // Lookup by number works because these options share their numbers with the ODBC 3 attributes:
    // SQL_ACCESS_MODE and SQL_ATTR_ACCESS_MODE are both 101.
    const attr_row *row = nullptr;
    // The list filters the table, which also names attributes that are not ODBC 2 options, such as
    // SQL_ATTR_METADATA_ID; those take the attribute route.
    if (std::find(cached_options, cached_options + std::size(cached_options), option) != cached_options + std::size(cached_options))
        for (const attr_row &r : named_rows)
            if (r.number == option)
                row = &r;
    if (!statement_option && !row) {
        if (option >= 1000 && kivlog_on(KIVLOG_ATTR))
            log_msg("\tDriver-specific option seen\n");
        // SQL_IS_INTEGER makes an option that no table lists resolve to an integer.
        return kivc_set_connect_attr(dbc, option, reinterpret_cast<SQLPOINTER>(value), SQL_IS_INTEGER);
    }
    if (row)
        dbc->cached_mask |= row->cache_bit;
    SQLRETURN rc = SQL_SUCCESS;
    if (dbc->rpc) {
        if (kivlog_on(KIVLOG_ATTR))
            log_msg("\tHave RPC handle\n");
        // An application address means nothing in the serving process.
        const SQLLEN sent = option == SQL_QUIET_MODE ? 0 : static_cast<SQLLEN>(value);
        rc = sql_set_connect_option_integer(dbc->rpc, dbc->remote_connection, static_cast<SQLSMALLINT>(option), sent);
        if (!is_success(rc)) {
            if (kivlog_on(KIVLOG_EXIT))
                log_msg("-SQLSetConnectionOption()=%d (Failed sql_set_connect_option_integer)\n", rc);
            return rc;
        }
    }
    // A refusal has already returned, so the field takes only values the server accepted or,
    // without a connection, values still to be sent. SQL_QUIET_MODE has a row but no field.
    if (row && row->number_field)
        dbc->*row->number_field = static_cast<std::uint32_t>(value);
    if (statement_option)
        kiv_setoption_allstmts(dbc, option, value);
    return rc;
}

namespace {

// Writes an integer answer at the width ODBC gives the attribute.
void put_number(SQLPOINTER out, SQLULEN value, bool wide)
{
    // A null target is not an error: the call succeeds and writes nothing.
    if (out == nullptr) return;
    // The width must match the application's variable. On a 64-bit platform a wide write would
    // overrun a 4-byte variable, and a narrow one would leave half of an 8-byte variable unset.
    if (wide) {
        *static_cast<SQLULEN *>(out) = value;
    } else {
        *static_cast<SQLUINTEGER *>(out) = static_cast<SQLUINTEGER>(value);
    }
}

// TRACEFILE: the text cut to the buffer without a warning, its full length reported.
SQLRETURN get_trace_file(SQLPOINTER out, SQLINTEGER buffer_length, SQLINTEGER *length)
{
    // Without a trace file the answer is an empty text of length 0, not an error.
    const char *text = gbl_AttrTraceFile != nullptr ? gbl_AttrTraceFile : "";
    std::size_t n = std::strlen(text);
    if (out != nullptr && buffer_length > 0) {
        // One byte is reserved for the terminator: "trace.log" into 6 bytes gives "trace", while
        // the reported length is 9.
        std::size_t room = static_cast<std::size_t>(buffer_length) - 1;
        std::size_t copied = n < room ? n : room;
        std::memcpy(out, text, copied);
        static_cast<char *>(out)[copied] = '\0';
    }
    if (length != nullptr) *length = static_cast<SQLINTEGER>(n);
    return SQL_SUCCESS;
}

SQLRETURN answer_offline(client_dbc *dbc, const resolved &r, SQLPOINTER out, SQLINTEGER attribute)
{
    // Known attributes the server would answer count as an unexpected path;
    // these few, and every unknown one, need the connection.
    offline o = offline::not_connected;
    // The row decides for named attributes. For driver-specific ones the allowed field is not
    // consulted: 1211 can be set only when connected, yet it ends in HY000 here, while 1207 ends
    // in 08003.
    if (r.row != nullptr) {
        o = r.row->unconnected_get;
    } else if (r.known) {
        bool needs_link = attribute == 1207 || (attribute >= 1257 && attribute <= 1259);
        o = needs_link ? offline::not_connected : offline::unexpected;
    }
    switch (o) {
    case offline::cached:
        // cached_mask is not looked at, so an attribute the application never set answers with
        // whatever its field holds.
        put_number(out, dbc->*r.row->number_field, r.row->wide);
        return SQL_SUCCESS;
    case offline::not_connected: return kivc_fail(&dbc->diag, kivc_server_name(dbc), "08003", 0, "Connection does not exist");
    case offline::unexpected:
        return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_UNEXPECTED, "General error: Unexpectedly hit default");
    }
    return SQL_ERROR;
}

void refresh_text(client_dbc *dbc, char *client_dbc::*field, const char *answer)
{
    // The field is cleared before the copy, so a failed allocation leaves it null instead of
    // pointing at freed memory. Nothing is posted, because the application already has its answer.
    std::free(dbc->*field);
    dbc->*field = nullptr;
    dbc->*field = copy_text(answer, SQL_NTS);
}

// A text answer is kept terminated inside the application's buffer whatever
// the server sent.
void terminate_answer(char *buffer, SQLINTEGER buffer_length, std::int32_t received)
{
    if (buffer == nullptr || buffer_length <= 0) return;
    // The count is forced into 0 to buffer_length before it is used as a range, so a wrong count
    // cannot lead outside the buffer.
    std::size_t n = received < 0 ? 0 : static_cast<std::size_t>(received);
    if (n > static_cast<std::size_t>(buffer_length)) n = static_cast<std::size_t>(buffer_length);
    // A zero byte among the received ones already ends the text.
    if (std::memchr(buffer, '\0', n) != nullptr) return;
    // The terminator goes right after the received bytes, or over the last one when the buffer is
    // full: with 8 bytes, 3 received put it at index 3 and 8 received at index 7.
    buffer[n < static_cast<std::size_t>(buffer_length) ? n : static_cast<std::size_t>(buffer_length) - 1] = '\0';
}

// Picks the RPC call by kind and needs a live dbc->rpc. The caller's length and the cached fields
// change only after the server reports success.
SQLRETURN ask_server(client_dbc *dbc, SQLINTEGER attribute, const resolved &r, SQLPOINTER out,
                     SQLINTEGER buffer_length, SQLINTEGER *length)
{
    switch (r.value_kind) {
    case kind::integer: {
        SQLLEN answer = 0;
        SQLRETURN rc = sql_get_connect_attr_integer(dbc->rpc, dbc->remote_connection, attribute, &answer);
        if (!is_success(rc)) return rc;
        put_number(out, static_cast<SQLULEN>(answer), r.row != nullptr && r.row->wide);
        // Keeps the cache in step with the server, in 32 bits even where the application received
        // the wide form.
        if (r.row != nullptr && r.row->refresh && r.row->number_field != nullptr)
            dbc->*r.row->number_field = static_cast<std::uint32_t>(answer);
        return rc;
    }
    case kind::pointer: {
        std::uint32_t answer = 0;
        SQLRETURN rc = sql_get_connect_attr_handle(dbc->rpc, dbc->remote_connection, attribute, &answer);
        // The server's answer is a 32-bit number, widened here to pointer size; it is no address
        // in this process.
        if (is_success(rc) && out != nullptr) *static_cast<SQLPOINTER *>(out) = reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(answer));
        return rc;
    }
    case kind::text: {
        // SQL_NTS is tolerated as a buffer length, but it gives a capacity of 0, so no room is
        // offered for text.
        if (buffer_length < 0 && buffer_length != SQL_NTS)
            return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY090", 0, "Invalid string or buffer length");
        // Goes out as the room in the buffer; after the call its value is taken as the number of
        // bytes received and bounds the termination.
        std::int32_t capacity = out != nullptr && buffer_length > 0 ? buffer_length : 0;
        SQLINTEGER full = 0;
        SQLRETURN rc = sql_get_connect_attr_string(dbc->rpc, dbc->remote_connection, attribute, &capacity,
                                                   static_cast<char *>(out), buffer_length, &full);
        if (!is_success(rc)) return rc;
        terminate_answer(static_cast<char *>(out), buffer_length, capacity);
        if (length != nullptr) *length = full;
        // The cache is refreshed from the application's buffer, so a call that only asks for the
        // length leaves it alone.
        if (r.row != nullptr && r.row->refresh && r.row->text_field != nullptr && out != nullptr && buffer_length > 0)
            refresh_text(dbc, r.row->text_field, static_cast<const char *>(out));
        return rc;
    }
    case kind::binary: {
        // buffer_length is in the encoded form here, so -108 offers 8 bytes. No terminator is
        // added to the answer, since the bytes are not text.
        std::int32_t capacity = out != nullptr ? SQL_LEN_BINARY_ATTR(buffer_length) : 0;
        SQLINTEGER full = 0;
        SQLRETURN rc = sql_get_connect_attr_binary(dbc->rpc, dbc->remote_connection, attribute, &capacity,
                                                   static_cast<char *>(out), buffer_length, &full);
        if (is_success(rc) && length != nullptr) *length = full;
        return rc;
    }
    default: return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY092", 0, "Option type out of range");
    }
}

}  // namespace

SQLRETURN kivc_get_connect_attr(client_dbc *dbc, SQLINTEGER attribute, SQLPOINTER out, SQLINTEGER buffer_length,
                                SQLINTEGER *length)
{
    // The trace values are answered before dbc is touched, so they need no connection handle.
    if (attribute == SQL_ATTR_TRACE) {
        put_number(out, static_cast<SQLULEN>(gbl_AttrTrace), false);
        return SQL_SUCCESS;
    }
    if (attribute == SQL_ATTR_TRACEFILE) return get_trace_file(out, buffer_length, length);
    // The address is neither sent nor kept when it is set, so the answer is a null pointer in
    // every state.
    if (attribute == SQL_ATTR_QUIET_MODE) {
        if (out != nullptr) *static_cast<SQLPOINTER *>(out) = nullptr;
        return SQL_SUCCESS;
    }
    // On a get the buffer length plays the part of the length: for an unlisted attribute the
    // application must pass SQL_IS_INTEGER to get a number back.
    resolved r = resolve(attribute, buffer_length);
    if (r.value_kind == kind::refused || r.value_kind == kind::ignored) {
        // Refused or ignored when set, but still readable from the server.
        if (attribute == SQL_ATTR_AUTO_IPD) r.value_kind = kind::integer;
        else if (attribute == ATTR_DB2_SQLERRP) r.value_kind = kind::text;
        else r.value_kind = kind_from_length(buffer_length, r.length_refused);
    }
    // Comes before the length check, so without a connection a bad length is reported as the
    // missing connection, not as HY090.
    if (dbc->rpc == nullptr) return answer_offline(dbc, r, out, attribute);
    // Answered from the client's own flag, since a dead link could not carry the question.
    if (attribute == ATTR_CONNECTION_DEAD) {
        put_number(out, dbc->link_dead != 0 ? SQL_CD_TRUE : SQL_CD_FALSE, false);
        return SQL_SUCCESS;
    }
    if (r.length_refused) return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY090", 0, "Invalid string or buffer length");
    return ask_server(dbc, attribute, r, out, buffer_length, length);
}
