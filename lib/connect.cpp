// Connecting and disconnecting: the workers of SQLDriverConnect, SQLConnect
// and SQLDisconnect.
//
// A connect turns the application's keywords into a logged-on link, a
// remote environment and connection, the replay of the attributes set
// before it, and the server's own driver connect with the remote string.
// Every string is read and written the way the driver manager reads it, so
// a value holding ';' or braces arrives whole and can never add a keyword.
#include "connect.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "attrs.h"
#include "client_diag.h"
#include "con_str.h"
#include "connect_attrs_replay.h"
#include "connect_keywords.h"
#include "connect_link.h"
#include "connect_text.h"
#include "dsn_attributes.h"
#include "handle_registry.h"
#include "handles.h"
#include "kiv_log_secrets.h"
#include "kivlog.h"
#include "logon_scramble.h"
#include "odbc_ini.h"
#include "qm_mem.h"
#include "rpc_client_calls.h"
#include "server_diags.h"

namespace {

// Also bounds the joined SERVERPORT list in first_stage_edits, so the pairs have to fit here
// together with their terminator.
constexpr int COMPLETED_BYTES = 1024;
constexpr int REMOTE_BYTES = 512;
// The parameter number that connect_through_link hands to set_config_param along with
// dbc->default_param_size.
constexpr SQLINTEGER CONFIG_DEFAULT_PARAM_SIZE = 4;

bool is_success(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

}  // namespace


namespace {

// The handle is zeroed whatever the server answers. Zero means "no handle" throughout this code,
// so a second call, or a later kivc_disconnect, does not send the same handle again.
void free_remote(client_dbc *dbc, SQLSMALLINT type, std::uint32_t &handle)
{
    if (handle != 0) sql_free_handle(dbc->rpc, type, handle);
    handle = 0;
}

// Keywords that only repeat a default are left out of the completed string.
void drop_defaults(client_dbc *dbc, con_str *cs, qm_mem_handle *mh)
{
    struct rule { const char *keyword; bool repeats_default; };
    const std::uint32_t f = dbc->option_flags;
    // Judged by the connection's fields, not by the text, so the keywords must have been
    // interpreted before this runs. An option that is on by default is dropped when its bit is
    // set, one that is off by default when its bit is clear: MAPEXECDIRECT=1 goes, MAPEXECDIRECT=0
    // stays.
    const rule rules[] = {
        {"METADATABLOCKFETCH", (f & DBC_OPT_METADATABLOCKFETCH) != 0},
        {"USEKIVDBAUTH", (f & DBC_OPT_USEKIVDBAUTH) == 0},
        {"METADATA_ID_IDENTIFIERS", (f & DBC_OPT_METADATA_ID_IDENTIFIERS) == 0},
        {"MAPEXECDIRECT", (f & DBC_OPT_MAPEXECDIRECT) != 0},
        {"GETINFOPASSTHRU", (f & DBC_OPT_GETINFOPASSTHRU) == 0},
        {"OVERRIDELENGTH", (f & DBC_OPT_OVERRIDELENGTH) == 0},
        {"BLOCKFETCHSIZE", dbc->block_fetch_size == 0},
        {"DISGUISEWIDE", (f & DBC_OPT_DISGUISEWIDE) == 0},
        {"CONNECTATTEMPTS", dbc->connect_attempts == 5},
    };
    for (const rule &r : rules)
        if (r.repeats_default) delete_connection_string(cs, r.keyword, mh);
}

// The string handed back to a completing application.
int first_stage_edits(client_dbc *dbc, kivc_connect_strings &s, char *completed, int size)
{
    // The edits are made in s.cs itself, so second_stage_edits starts from what is left here, not
    // from the application's string.
    con_str *cs = &s.cs;
    // Undoes the renaming of kivc_rename_target_login: the application gets its login back under
    // the ODBC names UID and PWD.
    replace_connection_string(cs, "TARGETUSER", "UID", s.mh);
    replace_connection_string(cs, "TARGETAUTH", "PWD", s.mh);
    delete_connection_string(cs, "FILEDSN", s.mh);
    delete_connection_string(cs, "SAVEFILE", s.mh);
    const char *server = get_attribute_value(cs, "SERVER");
    const char *port = get_attribute_value(cs, "PORT");
    // Either keyword alone stays as it is; only a complete pair is folded into SERVERPORT.
    // SERVER=a,b with PORT=1,2 becomes SERVERPORT=a:1,b:2.
    if (server != nullptr && port != nullptr) {
        // A SERVERPORT already in the string wins over the pair, which is still removed below.
        if (get_attribute_value(cs, "SERVERPORT") == nullptr) {
            char joined[COMPLETED_BYTES];
            if (join_server_port(joined, sizeof joined, port, server) > 0 && append_pair(cs, "SERVERPORT", joined, s.mh) != 0)
                return -1;
        }
        // Deleted only now because the join above reads both values.
        delete_connection_string(cs, "PORT", s.mh);
        delete_connection_string(cs, "SERVER", s.mh);
    }
    drop_defaults(dbc, cs, s.mh);
    // The text has to be produced here, before the second stage removes the client's own keywords
    // from the same string.
    generate_connection_string_dm(cs, completed, size);
    return 0;
}

// What the server's driver manager receives: the target keywords under their
// own names and any keyword the client does not know.
void second_stage_edits(kivc_connect_strings &s, char *remote, int size)
{
    // The client has already used these for its link and logon, so the server's driver manager
    // must not see them. A new keyword that only the client understands belongs in this list,
    // otherwise it travels to the server.
    static constexpr const char *local_only[] = {
        "DSN", "SERVER", "PORT", "SERVERPORT", "TRANSPORT", "BLOCKFETCHSIZE", "LOGONUSER", "LOGONAUTH",
        "METADATABLOCKFETCH", "DISGUISEWIDE", "USEKIVDBAUTH", "GETINFOPASSTHRU", "OVERRIDELENGTH", "MAPEXECDIRECT",
        "CONNECTATTEMPTS"};
    for (const char *keyword : local_only) delete_connection_string(&s.cs, keyword, s.mh);
    // Works only after the loop has deleted the client's own DSN: the name is then free for the
    // data source on the server.
    replace_connection_string(&s.cs, "TARGETDSN", "DSN", s.mh);
    replace_connection_string(&s.cs, "TARGETUSER", "UID", s.mh);
    replace_connection_string(&s.cs, "TARGETAUTH", "PWD", s.mh);
    generate_connection_string_dm(&s.cs, remote, size);
}


// The out string: the in string for NOPROMPT, else the completed one.
bool give_out_string(client_dbc *dbc, const char *text, std::size_t length, const kivc_connect_out &out)
{
    if (kivlog_on(KIVLOG_CONNECT)) {
        // The text is counted and need not be terminated, while the masking takes a C string;
        // hence the copy, wiped as soon as the masked form exists because it may hold a password.
        std::string copy(text, length);
        std::string shown = kiv_masked_connection_string(copy.c_str());
        kiv_wipe(copy.data(), copy.size());
        log_msg("\tOut Connect String: \\%s\\\n", shown.c_str());
    }
    // Reports the full length even when the text is cut below, so the application can tell how
    // large a buffer it needs. The cap keeps the value within SQLSMALLINT.
    if (out.length != nullptr) *out.length = static_cast<SQLSMALLINT>(length > 32767 ? 32767 : length);
    // Asking for the length alone is not a truncation, so there is no warning.
    if (out.text == nullptr) return false;
    // Strictly less, to leave room for the terminator: a buffer of 10 takes 9 characters whole,
    // while a text of 10 is cut to 9 and warned about.
    if (length < static_cast<std::size_t>(out.buffer_length)) {
        std::memcpy(out.text, text, length);
        out.text[length] = '\0';
        return false;
    }
    // A buffer of size 0 has no room even for the terminator; nothing is written, but the
    // truncation is still posted.
    if (out.buffer_length > 0) {
        std::memcpy(out.text, text, static_cast<std::size_t>(out.buffer_length) - 1);
        out.text[out.buffer_length - 1] = '\0';
    }
    kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ISO_9075, "01004", 4, "String data, right truncated");
    return true;
}

// Steps from the link on; any failure closes the link again.
SQLRETURN connect_through_link(client_dbc *dbc, kivc_connect_strings &s, const kivc_connect_in &in,
                               const kivc_connect_out &out, SQLUSMALLINT completion, bool &warned)
{
    // Must come before the edits: the second stage deletes LOGONUSER and LOGONAUTH from s.cs.
    // Errors are returned as they are, and connect_with_keywords closes the link.
    SQLRETURN rc = kivc_logon(dbc, &s.cs);
    if (rc != SQL_SUCCESS) return rc;

    kivc_secret_text completed(COMPLETED_BYTES);
    if (first_stage_edits(dbc, s, completed.data(), completed.size()) != 0)
        return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY001", 0, "Memory allocation error");

    // Comes before the driver connect because the cached attributes have to be on the remote
    // connection by then. A refused replay arrives through warned, not through rc.
    rc = kivc_open_remote_connection(dbc, warned);
    // Nothing but plain success goes on. A success with info is turned into an error so that the
    // caller, which tests for failure, closes the link.
    if (rc != SQL_SUCCESS) return rc == SQL_SUCCESS_WITH_INFO ? SQL_ERROR : rc;

    kivc_secret_text remote(REMOTE_BYTES);
    second_stage_edits(s, remote.data(), remote.size());
    kivc_log_connection_string("\tUsing remote connection string:\n\t", &s.cs);
    rc = kivc_remote_driver_connect(dbc, remote.data(), out.text != nullptr ? out.buffer_length : 0, completion);
    if (!is_success(rc)) {
        // The records are fetched first, since they belong to the remote connection and go with it
        // when it is freed. The connection is then freed before its environment, as ODBC requires.
        retrieve_server_diags(dbc, SQL_HANDLE_DBC, dbc, SQL_HANDLE_DBC, dbc->remote_connection);
        free_remote(dbc, SQL_HANDLE_DBC, dbc->remote_connection);
        free_remote(dbc, SQL_HANDLE_ENV, dbc->remote_environment);
        return rc;
    }

    // Without prompting the application gets its own string back unchanged, not the completed one.
    // An absent in string counts as an empty one.
    if (completion == SQL_DRIVER_NOPROMPT) {
        std::size_t n = in.text == nullptr ? 0 : in.length == SQL_NTS ? std::strlen(in.text) : static_cast<std::size_t>(in.length);
        warned |= give_out_string(dbc, in.text != nullptr ? in.text : "", n, out);
    } else {
        warned |= give_out_string(dbc, completed.data(), std::strlen(completed.data()), out);
    }
    // Sent last and only logged when refused: the connection is already up, and the result of the
    // connect does not change.
    if (!is_success(set_config_param(dbc->rpc, dbc->remote_connection, CONFIG_DEFAULT_PARAM_SIZE,
                                     dbc->default_param_size, 0, nullptr)) &&
        kivlog_on(KIVLOG_CONNECT))
        log_msg("\tset_config_param(DEFAULTPARAMSIZE) failed\n");
    return rc;
}

// The keywords as found, completed from the data source and checked, then
// the link and the remote connect.
SQLRETURN connect_with_keywords(client_dbc *dbc, kivc_connect_strings &s, const kivc_connect_in &in,
                           const kivc_connect_out &out, SQLUSMALLINT completion, bool warned)
{
    // UID and PWD are not counted at this point; kivc_rename_target_login adds their bits further
    // down.
    std::uint32_t found = get_attributes_as_bitmask(&s.cs);
    if (const char *dsn = get_attribute_value(&s.cs, "DSN")) {
        // strncpy leaves out the terminator when the name fills the space, so it is set by hand; a
        // longer name is cut.
        std::strncpy(dbc->dsn_name, dsn, DBC_DSN_NAME_BYTES - 1);
        dbc->dsn_name[DBC_DSN_NAME_BYTES - 1] = '\0';
    }
    // Only DSN or DRIVER satisfies this test; a FILEDSN alone does not.
    if (completion == SQL_DRIVER_NOPROMPT && (found & (KW_DSN | KW_DRIVER)) == 0) {
        kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ODBC_3_0, "IM007", 0, "No data source or driver specified; dialog prohibited");
        return SQL_ERROR;
    }
    // Only a warning: the connect goes on and a success is reported as SQL_SUCCESS_WITH_INFO.
    if ((found & KW_SAVEFILE) && (found & (KW_DRIVER | KW_FILEDSN)) == 0) {
        kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ISO_9075, "01S09", 0, "Invalid keyword");
        warned = true;
    }
    retrieve_kiv_flags(s.mh, dbc, &s.cs);
    // Must run before the rename, which reads the USEKIVDBAUTH option that this call may set from
    // the string.
    get_attrs_from_constr(dbc, &found, &s.cs, s.mh);
    std::uint32_t required = kivc_rename_target_login(dbc, &s.cs, &found, s.mh);
    kivc_log_connection_string("\tTranslated connection string =\n\t", &s.cs);

    // The data source is consulted only when the string alone is not enough; a complete string
    // connects without looking there.
    if (!kiv_enough_to_connect(found, required)) {
        bool merged = false;
        if (found & KW_DSN) {
            if (kivlog_on(KIVLOG_CONNECT)) log_msg("\tLooking at DSN=\"%s\" for other attributes\n", dbc->dsn_name);
            // A failed lookup is not an error in itself. It only leaves found as incomplete as it
            // is, and the check below decides.
            merged = get_connect_attrs_from_dsn(dbc, &found, &s.cs, s.mh) == 0;
            if (merged) kivc_log_connection_string("\tConnection attributes now:\n\t", &s.cs);
        }
        if (!kiv_enough_to_connect(found, required)) {
            // Two records are posted: the standard IM002, then one that names missing keywords.
            kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ODBC_3_0, "IM002", 0, "Data source not found and no default driver specified");
            report_missing_attrs(dbc, found);
            return SQL_ERROR;
        }
    }

    // From here on a link exists. Every failure of connect_through_link therefore passes through
    // kivc_close_link, while the returns above have nothing to close.
    if (rpc_connect(dbc, &s.cs) != SQL_SUCCESS) return SQL_ERROR;
    SQLRETURN rc = connect_through_link(dbc, s, in, out, completion, warned);
    if (!is_success(rc)) {
        kivc_close_link(dbc);
        return rc;
    }
    // Warnings collected on the way only lift a plain success; a success with info stays as it is.
    return rc == SQL_SUCCESS && warned ? SQL_SUCCESS_WITH_INFO : rc;
}

// Checks shared by both connect calls, before any keyword is read.
SQLRETURN check_connect_call(client_dbc *dbc, SQLUSMALLINT completion, bool &warned)
{
    dbc->link_dead = 0;
    // Checked before anything else uses it, because kivc_open_remote_connection reads the ODBC
    // version and the other attributes through this pointer.
    if (kivc_chk_handle(KIVC_HANDLE_ENV, dbc->environment) != 0) {
        kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", 2, "General error: Internal client error (SQLDriverConnect - back env ptr %p)",
                      static_cast<void *>(dbc->environment));
        return SQL_INVALID_HANDLE;
    }
    // A non-null rpc is the mark of a connection in use; kivc_disconnect tests the same field for
    // the opposite case.
    if (dbc->rpc != nullptr) return kivc_fail(&dbc->diag, kivc_server_name(dbc), "08002", 0, "Connection name in use");
    // The completion values run from 0 (SQL_DRIVER_NOPROMPT) to 3 (SQL_DRIVER_COMPLETE_REQUIRED)
    // and the type is unsigned, so one comparison rejects all others.
    if (completion > SQL_DRIVER_COMPLETE_REQUIRED) {
        kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ODBC_3_0, "HY105", 0, "Invalid driver completion");
        return SQL_ERROR;
    }
    // Pooling does not go with prompting. Here the HY105 record is a warning and the connect goes
    // on, unlike the invalid value above.
    if (qmkiv_connection_pooling != 0 && completion != SQL_DRIVER_NOPROMPT) {
        kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ODBC_3_0, "HY105", 0, "Invalid driver completion");
        warned = true;
    }
    return SQL_SUCCESS;
}

}  // namespace

SQLRETURN kivc_open_remote_connection(client_dbc *dbc, bool &warned)
{
    client_env *env = dbc->environment;
    // Pooling is an attribute of the process, not of an environment: it is set on handle 0 and
    // before the environment is allocated, as ODBC asks.
    if (qmkiv_connection_pooling != 0) {
        if (kivlog_on(KIVLOG_CONNECT)) log_msg("\tSetting remote CONNECTION_POOLING to %lu\n", (unsigned long)qmkiv_connection_pooling);
        SQLRETURN rc = sql_set_env_attr(dbc->rpc, 0, SQL_ATTR_CONNECTION_POOLING, static_cast<SQLINTEGER>(qmkiv_connection_pooling));
        if (!is_success(rc)) return rc;
    }
    SQLRETURN rc = sql_alloc_handle(dbc->rpc, static_cast<SQLINTEGER>(env->odbc_version), SQL_HANDLE_ENV, 0,
                                    &dbc->remote_environment);
    if (!is_success(rc)) {
        // Zeroed so that teardown does not take a value left by the failed call for a handle. With
        // no remote handle to ask for records, a local IM004 stands in.
        dbc->remote_environment = 0;
        kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ODBC_3_0, "IM004", 0, "Driver's SQLAllocHandle on SQL_HANDLE_ENV failed");
        return SQL_ERROR;
    }
    // The version has to be set before the connection is allocated; a driver manager refuses
    // SQLAllocHandle for a connection on an environment without one.
    sql_set_env_attr(dbc->rpc, dbc->remote_environment, SQL_ATTR_ODBC_VERSION, static_cast<SQLINTEGER>(env->odbc_version));
    sql_set_env_attr(dbc->rpc, dbc->remote_environment, SQL_ATTR_OUTPUT_NTS, static_cast<SQLINTEGER>(env->output_nts));
    // Sent only when the application has set it, unlike the two attributes above, which go with
    // whatever value the environment holds.
    if (env->set_flags & ENV_SET_CP_MATCH)
        sql_set_env_attr(dbc->rpc, dbc->remote_environment, SQL_ATTR_CP_MATCH, static_cast<SQLINTEGER>(env->cp_match));
    rc = sql_alloc_handle(dbc->rpc, 0, SQL_HANDLE_DBC, dbc->remote_environment, &dbc->remote_connection);
    if (!is_success(rc)) {
        dbc->remote_connection = 0;
        // There is no connection handle to ask, so the records come from the environment and are
        // filed on the client's connection. They must be read before the environment is freed.
        retrieve_server_diags(dbc, SQL_HANDLE_DBC, dbc, SQL_HANDLE_ENV, dbc->remote_environment);
        free_remote(dbc, SQL_HANDLE_ENV, dbc->remote_environment);
        return rc;
    }
    // A refused attribute does not fail the connect; it ends as SQL_SUCCESS_WITH_INFO.
    if (send_cached_connect_attrs(dbc) != 0) warned = true;
    return SQL_SUCCESS;
}


SQLRETURN kivc_remote_driver_connect(client_dbc *dbc, const char *remote, int answer_capacity, SQLUSMALLINT completion)
{
    // The capability bit selects the form of scrambling the server understands, so server_caps
    // must be known before this call.
    const kivc_scrambled block("xx", remote, (dbc->server_caps & DBC_CAP_SCRAMBLE_V2) != 0, 2);
    if (!block.ok()) return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY001", 0, "Memory allocation error");
    // The server's completed string is not used: the out string is the client's.
    kivc_secret_text answer(answer_capacity > 0 ? static_cast<std::size_t>(answer_capacity) : 0);
    // Goes in as the size of the answer buffer. With a capacity of 0 the server is given a null
    // buffer instead of an empty one.
    std::int32_t answer_length = answer.size();
    SQLRETURN rc = sql_driver_connect(dbc->rpc, dbc->remote_connection, static_cast<std::int32_t>(block.size()), block.text(),
                                      &answer_length, answer_capacity > 0 ? answer.data() : nullptr,
                                      static_cast<SQLSMALLINT>(answer_capacity > 32767 ? 32767 : answer_capacity),
                                      static_cast<SQLSMALLINT>(completion));
    if (kivlog_on(KIVLOG_CONNECT)) log_msg("\tRemote SQLDriverConnect returned %d\n", rc);
    return rc;
}

SQLRETURN kivc_driver_connect(client_dbc *dbc, const kivc_connect_in &in, const kivc_connect_out &out,
                              SQLUSMALLINT completion)
{
    bool warned = false;
    // SQL_NTS is itself negative, so it has to be let through explicitly.
    if (in.length < 0 && in.length != SQL_NTS)
        return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY090", 0, "Invalid string or buffer length");
    // give_out_string converts this length to size_t, where a negative value would become a huge
    // one and let the copy run past the buffer.
    if (out.buffer_length < 0) return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY090", 0, "Invalid string or buffer length");
    SQLRETURN rc = check_connect_call(dbc, completion, warned);
    if (rc != SQL_SUCCESS) return rc;
    kivc_connect_strings s;
    if (s.mh == nullptr || kivc_read_connection_text(s, in.text, in.length) != 0)
        return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY001", 0, "Memory allocation error");
    return connect_with_keywords(dbc, s, in, out, completion, warned);
}

SQLRETURN kivc_connect(client_dbc *dbc, const char *dsn, const char *user, const char *password)
{
    bool warned = false;
    // With SQL_DRIVER_NOPROMPT the pooling warning cannot arise here.
    SQLRETURN rc = check_connect_call(dbc, SQL_DRIVER_NOPROMPT, warned);
    if (rc != SQL_SUCCESS) return rc;
    kivc_connect_strings s;
    // The DSN keyword also satisfies the test in connect_with_keywords that forbids connecting
    // without a data source or driver.
    if (s.mh == nullptr || append_pair(&s.cs, "DSN", dsn, s.mh) != 0)
        return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY001", 0, "Memory allocation error");
    // A user without a password (or the reverse) connects with the DSN's own.
    if (user != nullptr && user[0] != '\0' && password != nullptr && password[0] != '\0') {
        if (append_pair(&s.cs, "UID", user, s.mh) != 0 || append_pair(&s.cs, "PWD", password, s.mh) != 0)
            return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY001", 0, "Memory allocation error");
    }
    // No out string: the answer of a private buffer would only be discarded.
    kivc_connect_in in{"", 0};
    kivc_connect_out out{nullptr, 0, nullptr};
    return connect_with_keywords(dbc, s, in, out, SQL_DRIVER_NOPROMPT, warned);
}

SQLRETURN kivc_disconnect(client_dbc *dbc)
{
    if (dbc->rpc == nullptr) return kivc_fail(&dbc->diag, kivc_server_name(dbc), "08003", 0, "Connection does not exist");
    // A server that refuses to disconnect, for instance because a transaction is open, ends the
    // call here with nothing torn down, so the application can resolve the cause and try again.
    if (dbc->link_dead == 0) {
        SQLRETURN rc = sql_disconnect(dbc->rpc, dbc->remote_connection);
        if (!is_success(rc)) return rc;
    } else {
        if (kivlog_on(KIVLOG_DETAIL)) log_msg("\tConnection dead\n");
        // On a dead link nothing can be freed remotely. Zeroing both handles makes the free calls
        // below skip themselves.
        dbc->remote_connection = 0;
        dbc->remote_environment = 0;
    }
    // The cached answers describe the connection that has just ended and must not serve the next
    // one.
    dbc->info_cache_count = 0;
    // The server frees these with its connection.
    for (client_stmt *stmt = dbc->first_statement; stmt != nullptr; stmt = stmt->next) stmt->peer.remote = 0;
    for (client_desc *desc = dbc->first_descriptor; desc != nullptr; desc = desc->next) desc->remote = 0;
    SQLRETURN result = disconnect_dbc(dbc);
    // Once the server has let go of the connection the link is closed
    // whatever else fails: a half-closed connection could never be used again.
    SQLRETURN freed = SQL_SUCCESS;
    // Connection first, then environment, and the environment only if the connection went: ODBC
    // does not free an environment that still has connections.
    if (dbc->remote_connection != 0) freed = sql_free_handle(dbc->rpc, SQL_HANDLE_DBC, dbc->remote_connection);
    if (is_success(freed) && dbc->remote_environment != 0)
        freed = sql_free_handle(dbc->rpc, SQL_HANDLE_ENV, dbc->remote_environment);
    if (!is_success(freed)) {
        retrieve_server_diags(dbc, SQL_HANDLE_DBC, dbc, dbc->remote_connection != 0 ? SQL_HANDLE_DBC : SQL_HANDLE_ENV,
                              dbc->remote_connection != 0 ? dbc->remote_connection : dbc->remote_environment);
        // Only a plain success is lowered; a worse result from disconnect_dbc is kept.
        if (result == SQL_SUCCESS) result = SQL_SUCCESS_WITH_INFO;
    }
    kivc_close_link(dbc);
    // connect_with_keywords writes this name only when the string has a DSN, so a leftover would
    // show up as the data source of a later connect without one.
    dbc->dsn_name[0] = '\0';
    return result;
}

namespace {

// A name of SQLConnect as a text of its own; the password's copy is wiped.
void copy_name(const SQLCHAR *name, SQLSMALLINT length, kivc_secret_text &out)
{
    // The output then keeps the empty text it was made with; the caller decides whether null
    // matters.
    if (name == nullptr) return;
    const char *text = reinterpret_cast<const char *>(name);
    // A counted name need not be terminated, so strlen is used for SQL_NTS alone.
    std::size_t n = length == SQL_NTS ? std::strlen(text) : static_cast<std::size_t>(length);
    out.text.assign(text, n);
}

}  // namespace

SQLRETURN kivc_connect_names(client_dbc *dbc, const SQLCHAR *server, SQLSMALLINT server_length, const SQLCHAR *user,
                             SQLSMALLINT user_length, const SQLCHAR *password, SQLSMALLINT password_length)
{
    // Done before any name is read, because copy_name converts the length to size_t and a stray
    // negative value would read far past the name.
    for (SQLSMALLINT length : {server_length, user_length, password_length})
        if (length < 0 && length != SQL_NTS)
            return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY090", 0, "Invalid string or buffer length");
    if (server == nullptr) {
        kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ODBC_3_0, "IM002", 0,
                  "Data source not found and no default driver specified");
        return SQL_ERROR;
    }
    kivc_secret_text dsn(0), uid(0), pwd(0);
    copy_name(server, server_length, dsn);
    copy_name(user, user_length, uid);
    copy_name(password, password_length, pwd);
    // Null is passed on as null. kivc_connect treats a null and an empty user or password alike
    // and then adds neither UID nor PWD.
    return kivc_connect(dbc, dsn.text.c_str(), user != nullptr ? uid.text.c_str() : nullptr,
                        password != nullptr ? pwd.text.c_str() : nullptr);
}
