// Server diagnostics on the client and link failure.
#include "server_diags.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string_view>

#include "client_diag.h"
#include "handle_registry.h"
#include "kivlog.h"
#include "qmrpc.h"
#include "rpc_client_calls.h"

namespace {

// One row of the mapping table; several rows may share a code on either side, so row order decides
// the result.
struct state_pair {
    const char *odbc2;
    const char *odbc3;
};

// First match wins: 01001 gives 01S03, 42S02 S0001, HY092 S1009, 07009 S1002.
constexpr state_pair sql_state_map[] = {
    {"01S03", "01001"}, {"01S04", "01001"}, {"22003", "HY019"}, {"22008", "22007"}, {"22005", "22018"},
    {"24000", "07005"}, {"37000", "42000"}, {"70100", "HY018"}, {"S0001", "42S02"}, {"S0002", "42S02"},
    {"S0011", "42S11"}, {"S0012", "42S12"}, {"S0021", "42S21"}, {"S0022", "42S22"}, {"S0023", "42S23"},
    {"S1000", "HY000"}, {"S1001", "HY001"}, {"S1002", "07009"}, {"S1003", "HY003"}, {"S1004", "HY004"},
    {"S1008", "HY008"}, {"S1009", "HY009"}, {"S1009", "HY024"}, {"S1009", "HY092"}, {"S1010", "HY007"},
    {"S1010", "HY010"}, {"S1011", "HY011"}, {"S1012", "HY012"}, {"S1090", "HY090"}, {"S1091", "HY091"},
    {"S1092", "HY092"}, {"S1093", "07009"}, {"S1096", "HY096"}, {"S1097", "HY097"}, {"S1098", "HY098"},
    {"S1099", "HY099"}, {"S1100", "HY100"}, {"S1101", "HY101"}, {"S1103", "HY103"}, {"S1104", "HY104"},
    {"S1105", "HY105"}, {"S1106", "HY106"}, {"S1107", "HY107"}, {"S1108", "HY108"}, {"S1109", "HY109"},
    {"S1110", "HY110"}, {"S1111", "HY111"}, {"S1C00", "HYC00"}, {"S1T00", "HYT00"}, {"S1000", "07008"},
};
// Guards against a row being lost or added unnoticed when the table is edited.
static_assert(std::size(sql_state_map) == 50);

// A server that keeps answering must not keep the client copying: more
// records than any driver posts for one call are left on the server.
constexpr SQLINTEGER MAX_COPIED_RECORDS = 1000;
// Bounds the drain loop in consume_all_errors() in case the server never reports an empty queue.
constexpr int MAX_DRAINED_ERRORS = 1000;
constexpr int MESSAGE_BYTES = 1024;

// The cast relies on client_type alone, so it must name the real type of the handle. An unknown
// type gives null, which retrieve_server_diags() treats as nothing to copy into.
diag_header *header_of(int client_type, void *handle)
{
    switch (client_type) {
    case SQL_HANDLE_ENV: return &static_cast<client_env *>(handle)->diag;
    case SQL_HANDLE_DBC: return &static_cast<client_dbc *>(handle)->diag;
    case SQL_HANDLE_STMT: return &static_cast<client_stmt *>(handle)->diag;
    case SQL_HANDLE_DESC: return &static_cast<client_desc *>(handle)->diag;
    default: return nullptr;
    }
}

// A received text cut at its received length (and the buffer's end).
void terminate(char *buffer, std::int32_t received, std::int32_t size)
{
    // With a size of 1024, a received length of 12 ends the text at index 12, -1 gives an empty
    // text, and 1024 or more puts the terminator at index 1023, over the last byte.
    const std::int32_t end = received < 0 ? 0 : (received < size ? received : size - 1);
    buffer[end] = '\0';
}

}  // namespace

void retrieve_server_diags(client_dbc *dbc, int client_type, void *client_handle, int remote_type,
                           std::uint32_t remote_handle)
{
    // A null client handle stops here before dbc is touched; otherwise dbc must be valid, since
    // its link is used for all handle types.
    diag_header *header = client_handle ? header_of(client_type, client_handle) : nullptr;
    if (!header || !dbc->rpc) {
        if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_EXIT))
            log_msg("\t-^retrieve_server_diags() (nothing to copy into)\n");
        return;
    }
    // Record 0 addresses the header, where the number of records is kept. If this query fails, the
    // header stays unmarked and the records still count as the server's.
    SQLINTEGER count = 0;
    if (!SQL_SUCCEEDED(sql_get_diag_field_integer(dbc->rpc, static_cast<SQLSMALLINT>(remote_type), remote_handle, 0,
                                                  SQL_DIAG_NUMBER, &count)))
        return;
    // From here on the server's records of this call are the client's too.
    header->flags |= DIAG_PEER_RECORDS_COPIED;
    // The cap also keeps n within SQLSMALLINT for the cast below. A count of zero or less copies
    // nothing, yet the header remains marked.
    if (count > MAX_COPIED_RECORDS)
        count = MAX_COPIED_RECORDS;
    for (SQLINTEGER n = 1; n <= count; ++n) {
        char state[6] = {};
        char message[MESSAGE_BYTES] = {};
        std::int32_t received = MESSAGE_BYTES;
        SQLINTEGER native = 0;
        SQLSMALLINT text_length = 0;
        // A failure midway ends the copying; records already posted stay, and the mark set above
        // is not taken back.
        if (!SQL_SUCCEEDED(sql_get_diag_rec(dbc->rpc, static_cast<SQLSMALLINT>(remote_type), remote_handle,
                                            static_cast<SQLSMALLINT>(n), state, &native, &received, message,
                                            MESSAGE_BYTES, &text_length)))
            return;
        state[5] = '\0';
        terminate(message, received, MESSAGE_BYTES);
        // The server's message is passed as an argument to "%s", so percent signs in it are not
        // read as format directives.
        post_error(header, DIAG_COPIED, DIAG_ISO_9075, 0, nullptr, dbc->dsn_name, native, 0, "ISO 9075", state, "%s",
                   message);
    }
}

int consume_all_errors(client_dbc *dbc)
{
    // Without a link, or when the peer does not offer sql_error, there is nothing to drain and the
    // result is the same 0.
    if (!dbc->rpc || !RPCFuncExists(dbc->rpc, "sql_error"))
        return 0;
    // Each successful sql_error call takes one record off the queue, and its contents are
    // discarded. The first result that is not a success, such as SQL_NO_DATA, ends the loop. The
    // lengths are set anew each round because the call receives them by address.
    for (int i = 0; i < MAX_DRAINED_ERRORS; ++i) {
        char state[6] = {};
        char message[SQL_MAX_MESSAGE_LENGTH] = {};
        std::int32_t state_length = sizeof state;
        std::int32_t message_length = sizeof message;
        SQLINTEGER native = 0;
        SQLSMALLINT text_length = 0;
        if (!SQL_SUCCEEDED(sql_error(dbc->rpc, 0, dbc->remote_connection, 0, &state_length, state, &native,
                                     &message_length, message, sizeof message, &text_length)))
            break;
    }
    return 0;
}

// HY010 gives S1010, while 08S01 has no row and gives null, so callers must handle null. The
// result points to a string literal and must not be freed.
const char *map32_sql_state(const char *sqlstate)
{
    if (!sqlstate)
        return nullptr;
    for (const state_pair &p : sql_state_map)
        if (std::strncmp(p.odbc3, sqlstate, 5) == 0)
            return p.odbc2;
    return nullptr;
}

// The list is walked in order, and a connection with records wins at once even if an earlier one
// had a return code. If the first has code 1 and no records and the second has two records, the
// second is chosen.
client_dbc *choose_remote_env_for_diags(client_env *env)
{
    // The first connection with records, else the first with a return code,
    // else the first that answered at all.
    client_dbc *with_code = nullptr, *answered = nullptr;
    for (client_dbc *d = env->first_connection; d; d = d->next) {
        if (!d->rpc)
            continue;
        SQLINTEGER count = 0;
        SQLSMALLINT code = 0;
        // Both the count and the return code must be readable; a connection that fails either
        // query is passed over and cannot serve even as the last resort.
        if (!SQL_SUCCEEDED(
                sql_get_diag_field_integer(d->rpc, SQL_HANDLE_ENV, d->remote_environment, 0, SQL_DIAG_NUMBER, &count)) ||
            !SQL_SUCCEEDED(sql_get_diag_field_smallint(d->rpc, SQL_HANDLE_ENV, d->remote_environment, 0,
                                                       SQL_DIAG_RETURNCODE, &code)))
            continue;
        if (!answered)
            answered = d;
        if (!with_code && code != 0)
            with_code = d;
        if (count != 0)
            return d;
    }
    return with_code ? with_code : answered;
}

// The user data is a plain integer, so it is checked as a connection handle before any field is
// used; a handle that fails the check is ignored.
void rpc_error_callback(int, std::uintptr_t user_data)
{
    auto *dbc = reinterpret_cast<client_dbc *>(user_data);
    if (kivc_chk_handle(KIVC_HANDLE_DBC, dbc) != 0)
        return;
    // Starts as null so that a missing or empty error text falls back to the fixed wording below.
    const char *text = nullptr;
    RPCReportError(dbc->rpc, &text);
    // kiv_SQLFreeStmt reads this mark and then releases only the client's side, without calling
    // the server.
    dbc->link_dead = 1;
    kivc_post(&dbc->diag, dbc->dsn_name, DIAG_ISO_9075, "08S01", KIVC_NATIVE_LINK_FAILURE,
              "Communication link failure");
    // The connection gets a second record with the link's own error text, whereas its statements
    // get only the general one.
    kivc_post(&dbc->diag, dbc->dsn_name, DIAG_ISO_9075, "08S01", KIVC_NATIVE_LINK_TEXT, "%s",
              text && *text ? text : "No Error Text");
    for (client_stmt *s = dbc->first_statement; s; s = s->next)
        kivc_post(&s->diag, dbc->dsn_name, DIAG_ISO_9075, "08S01", KIVC_NATIVE_LINK_FAILURE,
                  "Communication link failure");
}
