// The replay of cached connection attributes.
#include "connect_attrs_replay.h"

#include <cstring>

#include "client_diag.h"
#include "kivlog.h"
#include "rpc_client_calls.h"
#include "server_diags.h"

namespace {

// The attribute the driver manager's headers do not name (MARS_ENABLED of
// the SQL Server drivers).
constexpr SQLINTEGER ATTR_MARS_ENABLED = 1224;

enum class replay_form : unsigned char {
    number,        // sql_set_connect_attr_long with the cached value
    text,          // sql_set_connect_attr_strbin with the cached text
    null_pointer,  // sql_set_connect_attr_ptr with a null value
};

// One row of the replay table. The member pointer lets a single function read whichever field a
// row names; it is null for text and null-pointer rows, so a row changed to the number form must
// be given a field as well.
struct replayed_attribute {
    std::uint32_t bit;  // DBC_CACHED_*
    SQLINTEGER attribute;
    const char *name;
    replay_form form;
    std::uint32_t client_dbc::*value;  // of a number
};

// In the order they are sent.
constexpr replayed_attribute REPLAYED[] = {
    {DBC_CACHED_ACCESS_MODE, SQL_ATTR_ACCESS_MODE, "ACCESS_MODE", replay_form::number, &client_dbc::access_mode},
    {DBC_CACHED_ASYNC_ENABLE, SQL_ATTR_ASYNC_ENABLE, "ASYNC_ENABLE", replay_form::number, &client_dbc::async_enable},
    {DBC_CACHED_AUTOCOMMIT, SQL_ATTR_AUTOCOMMIT, "AUTOCOMMIT", replay_form::number, &client_dbc::autocommit},
    {DBC_CACHED_CONNECTION_TIMEOUT, SQL_ATTR_CONNECTION_TIMEOUT, "CONNECTION_TIMEOUT", replay_form::number,
     &client_dbc::connection_timeout},
    {DBC_CACHED_CURRENT_CATALOG, SQL_ATTR_CURRENT_CATALOG, "CURRENT_CATALOGUE", replay_form::text, nullptr},
    {DBC_CACHED_LOGIN_TIMEOUT, SQL_ATTR_LOGIN_TIMEOUT, "LOGIN_TIMEOUT", replay_form::number,
     &client_dbc::login_timeout},
    {DBC_CACHED_ANSI_APP, SQL_ATTR_ANSI_APP, "ANSI_APP", replay_form::number, &client_dbc::ansi_app},
    {DBC_CACHED_METADATA_ID, SQL_ATTR_METADATA_ID, "METADATA_ID", replay_form::number, &client_dbc::metadata_id},
    {DBC_CACHED_ODBC_CURSORS, SQL_ATTR_ODBC_CURSORS, "ODBC_CURSORS", replay_form::number, &client_dbc::odbc_cursors},
    {DBC_CACHED_PACKET_SIZE, SQL_ATTR_PACKET_SIZE, "PACKET_SIZE", replay_form::number, &client_dbc::packet_size},
    {DBC_CACHED_QUIET_MODE, SQL_ATTR_QUIET_MODE, "QUIET_MODE", replay_form::null_pointer, nullptr},
    {DBC_CACHED_TXN_ISOLATION, SQL_ATTR_TXN_ISOLATION, "TXN_ISOLATION", replay_form::number,
     &client_dbc::txn_isolation},
    {DBC_CACHED_ATTR_1224, ATTR_MARS_ENABLED, "MARS_ENABLED", replay_form::number, &client_dbc::attr_1224},
};

// A success with info counts as taken, so it does not lead to the IM006 record.
bool succeeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// One attribute on the server's connection; true when the server took it.
bool replay(client_dbc *dbc, const replayed_attribute &a)
{
    // Starts as a failure, so a form without a case of its own would be counted as refused, not as
    // sent.
    SQLRETURN rc = SQL_ERROR;
    switch (a.form) {
    case replay_form::number: {
        // The cached field is an unsigned 32-bit number and is widened without a sign: 0xFFFFFFFF
        // goes out as 4294967295, not as -1, where SQLLEN has 64 bits.
        const std::uint32_t value = dbc->*a.value;
        rc = sql_set_connect_attr_long(dbc->rpc, dbc->remote_connection, a.attribute, static_cast<SQLLEN>(value), 0);
        if (!succeeded(rc) && kivlog_on(KIVLOG_PASSED_ON))
            log_msg("\tFailed to set cached %s = %lu (%d)\n", a.name, static_cast<unsigned long>(value), rc);
        break;
    }
    case replay_form::text: {
        // A cached bit without a text sends an empty catalogue of length 0; strlen must not see a
        // null pointer.
        const char *text = dbc->current_catalog != nullptr ? dbc->current_catalog : "";
        rc = sql_set_connect_attr_strbin(dbc->rpc, dbc->remote_connection, a.attribute,
                                         static_cast<std::int32_t>(std::strlen(text)), text, SQL_NTS);
        if (!succeeded(rc) && kivlog_on(KIVLOG_PASSED_ON))
            log_msg("\tFailed to set cached %s = %s (%d)\n", a.name, text, rc);
        break;
    }
    // Sends null without reading a cached value, which is why the table row needs no field.
    case replay_form::null_pointer:
        rc = sql_set_connect_attr_ptr(dbc->rpc, dbc->remote_connection, a.attribute, 0, 0);
        if (!succeeded(rc) && kivlog_on(KIVLOG_PASSED_ON))
            log_msg("\tFailed to set cached %s = NULL (%d)\n", a.name, rc);
        break;
    }
    return succeeded(rc);
}

}  // namespace

// Needs dbc->remote_connection, so kivc_open_remote_connection calls it right after allocating
// that handle.
int send_cached_connect_attrs(client_dbc *dbc)
{
    bool refused = false;
    // An attribute the application never set has no bit and is not sent, which leaves the server's
    // own default in force. If AUTOCOMMIT is refused, LOGIN_TIMEOUT is still tried.
    for (const replayed_attribute &a : REPLAYED)
        if ((dbc->cached_mask & a.bit) && !replay(dbc, a))
            refused = true;
    if (!refused)
        return 0;
    if (kivlog_on(KIVLOG_DIAG))
        log_msg("Some cached connection attributes were not set successfully\n");
    // The server's records are cleared before the local one is posted. However many attributes
    // were refused, the application sees one IM006; the names are only in the log.
    consume_all_errors(dbc);
    kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ODBC_3_0, "IM006", 0, "Driver's SQLSetConnectAttr failed");
    // kivc_open_remote_connection turns this into a warning, not into a failed connect.
    return 1;
}
