// The browse dialogue: the worker of SQLBrowseConnect.
//
// Three calls at most: the first answers what is missing (the server address
// and the logon), the second opens the link and lists the server's system
// data sources, the third connects to the chosen one. The step lives in the
// connection; every failure and every final connect return it to 0.
#include "browse_connect.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "client_diag.h"
#include "connect.h"
#include "connect_keywords.h"
#include "connect_link.h"
#include "connect_text.h"
#include "dsn_attributes.h"
#include "kivlog.h"
#include "rpc_client_calls.h"
#include "server_diags.h"

namespace {

// Sizes the scratch buffers for generated connection strings and caps the data source list, its
// closing brace, semicolon and terminating zero included.
constexpr int ANSWER_BYTES = 4096;
constexpr int BROWSE_NAME_BYTES = 512;

// The found bits the next browse call must supply: one dialogue at a time.
std::uint32_t requested_mask = 0;

// SQL_NO_DATA and SQL_NEED_DATA do not count as success here, which is what ends the loop in
// list_data_sources.
bool is_success(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Passes rc through unchanged, so that a caller can reset the dialogue and return in one
// statement. It frees browse_string, so nothing that points into that text may be used afterwards.
SQLRETURN end_dialogue(client_dbc *dbc, SQLRETURN rc)
{
    dbc->browse_step = 0;
    std::free(dbc->browse_string);
    dbc->browse_string = nullptr;
    return rc;
}

// The application's output arguments. Both pointers may be null; buffer_length is known not to be
// negative, because kivc_browse_connect refuses that first, and the cast to an unsigned size in
// give depends on it.
struct browse_out {
    char *text;
    int buffer_length;
    SQLSMALLINT *length;
};

// Reports the full length of the answer, not the number of bytes copied, so that the application
// can see how large a buffer it needs. SQLSMALLINT ends at 32767, so a length of 40000 is reported
// as 32767.
void put_length(const browse_out &out, std::size_t n)
{
    if (out.length != nullptr) *out.length = static_cast<SQLSMALLINT>(n > 32767 ? 32767 : n);
}

// Copies an answer that fits; false when it does not.
bool give(const browse_out &out, const std::string &answer)
{
    // The length is written before the fit is tested, so the caller learns it even when nothing is
    // copied. The terminating zero needs a byte too: a 10-byte answer does not fit a 10-byte
    // buffer, but does fit one of 11.
    put_length(out, answer.size());
    if (out.text == nullptr || answer.size() >= static_cast<std::size_t>(out.buffer_length)) return false;
    std::memcpy(out.text, answer.c_str(), answer.size() + 1);
    return true;
}

// The first answer: the keywords known so far and the requests for the rest.
std::string first_answer(const con_str *cs, std::uint32_t found)
{
    // The known keywords can include logon values, and they are copied on into the returned
    // string. The caller therefore has to wipe that string after handing it out.
    kivc_secret_text known(ANSWER_BYTES);
    generate_connection_string_dm(cs, known.data(), known.size());
    std::string answer(known.data());
    struct request { std::uint32_t bit; const char *text; };
    // A leading asterisk marks a keyword as optional in the browse syntax of ODBC, so only the
    // server address is mandatory.
    static constexpr request requests[] = {
        {KW_SERVERPORT, "SERVERPORT:ServerPort=?;"}, {KW_LOGONUSER, "*LOGONUSER:Logon User=?;"},
        {KW_LOGONAUTH, "*LOGONAUTH:Logon Auth=?;"}, {KW_TARGETUSER, "*TARGETUSER:Target User=?;"},
        {KW_TARGETAUTH, "*TARGETAUTH:Target Auth=?;"}};
    // With the server address and LOGONUSER already found, for example, only the requests for
    // LOGONAUTH, TARGETUSER and TARGETAUTH are appended.
    for (const request &r : requests)
        if ((found & r.bit) == 0) answer += r.text;
    return answer;
}

// The data-source section's server address and logon values join the
// application's string, as a plain connect would merge them.
SQLRETURN copyin_dsn_attrs(client_dbc *dbc, kivc_connect_strings &s)
{
    // Works on a scratch copy that starts with the application's own pairs. Whatever else the
    // data-source section adds stays in this copy; only the five keywords in taken can reach s.
    kivc_connect_strings merged;
    for (qm_list_node *node = ListFirst(s.cs.pairs); node != nullptr; node = ListNext(node)) {
        auto *pair = static_cast<con_str_pair *>(ListData(node));
        append_pair(&merged.cs, pair->name, pair->value, merged.mh);
    }
    std::uint32_t found = 0;
    get_connect_attrs_from_dsn(dbc, &found, &merged.cs, merged.mh);
    static constexpr const char *taken[] = {"SERVERPORT", "TARGETUSER", "TARGETAUTH", "LOGONUSER", "LOGONAUTH"};
    for (const char *keyword : taken) {
        const char *value = get_attribute_value(&merged.cs, keyword);
        // A keyword the application gave itself is kept, and the section only fills gaps. The
        // caller's bitmask is out of date after this, so it must be computed again.
        if (value != nullptr && get_attribute_value(&s.cs, keyword) == nullptr &&
            append_pair(&s.cs, keyword, value, s.mh) != 0)
            return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY001", 0, "Memory allocation error");
    }
    return SQL_SUCCESS;
}

// The server's system data sources as a list to choose from.
SQLRETURN list_data_sources(client_dbc *dbc, std::string &answer, int &names)
{
    answer = "TARGETDSN:Target DSN={";
    names = 0;
    // Starting with SQL_FETCH_FIRST_SYSTEM limits the whole enumeration to system data sources;
    // the SQL_FETCH_NEXT calls after it continue the same list.
    SQLSMALLINT direction = SQL_FETCH_FIRST_SYSTEM;
    SQLRETURN rc;
    for (;;) {
        // Buffers and lengths are set up afresh in each turn, so nothing from the previous data
        // source is left in them.
        char name[BROWSE_NAME_BYTES] = {}, description[BROWSE_NAME_BYTES] = {};
        std::int32_t name_bytes = sizeof name, description_bytes = sizeof description;
        SQLSMALLINT name_length = 0, description_length = 0;
        rc = sql_data_sources(dbc->rpc, dbc->remote_environment, direction, &name_length, &name_bytes, name,
                              &description_length, &description_bytes, description);
        if (!is_success(rc)) break;
        name[sizeof name - 1] = '\0';
        // Room is kept for the closing two characters and the terminating zero. At most 4093 bytes
        // are in the answer after a name is added, 4095 after the closing, and 4096 with the zero.
        // A name that does not fit is left out, but a shorter one after it may still be added.
        if (answer.size() + std::strlen(name) + 1 < ANSWER_BYTES - 2) {
            if (names != 0) answer += ",";
            answer += name;
        }
        // Counts the names left out for lack of room as well, so it tells whether the server has
        // data sources, not how many are listed.
        ++names;
        direction = SQL_FETCH_NEXT;
    }
    // SQL_NO_DATA is the normal end of the enumeration. After any other code the list stays
    // unclosed, and the caller does not hand it out.
    if (rc == SQL_NO_DATA) answer += "};";
    return rc;
}

// The final connect: the chosen data source and its logon as keywords of a
// parsed string, so that no value can add one.
SQLRETURN final_connect(client_dbc *dbc, kivc_connect_strings &in, const browse_out &out)
{
    kivc_connect_strings browse;
    const con_str *parsed = &in.cs;
    // In a later call browse_string already includes the text of the current call, so parsing it
    // gives the keywords of the whole dialogue. It is null when first_call connects at once, and
    // then the input alone is used.
    if (dbc->browse_string != nullptr) {
        if (kivc_read_connection_text(browse, dbc->browse_string, SQL_NTS) != 0)
            return end_dialogue(dbc, kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY001", 0, "Memory allocation error"));
        parsed = &browse.cs;
    }
    kivc_connect_strings remote;
    const char *dsn = get_attribute_value(parsed, "TARGETDSN");
    const char *user = get_attribute_value(parsed, "TARGETUSER");
    const char *password = get_attribute_value(parsed, "TARGETAUTH");
    append_pair(&remote.cs, "DSN", dsn != nullptr ? dsn : "", remote.mh);
    // User and password are sent as a pair or not at all: a user with an empty password adds
    // neither UID nor PWD.
    if (user != nullptr && user[0] != '\0' && password != nullptr && password[0] != '\0') {
        append_pair(&remote.cs, "UID", user, remote.mh);
        append_pair(&remote.cs, "PWD", password, remote.mh);
    }
    kivc_log_connection_string("Connecting with ", &remote.cs);

    SQLRETURN rc = SQL_SUCCESS;
    // The link is already open when the data sources were listed in an earlier call. It is not yet
    // open when the first call had an address, or when the answer to the first request named
    // TARGETDSN as well.
    if (dbc->rpc == nullptr) {
        rc = connect_to_server(dbc, browse.cs.pairs != nullptr ? browse : in);
        if (!is_success(rc)) return end_dialogue(dbc, rc);
    }
    kivc_secret_text text(512);
    generate_connection_string_dm(&remote.cs, text.data(), text.size());
    rc = kivc_remote_driver_connect(dbc, text.data(), out.text != nullptr ? out.buffer_length : 0, SQL_DRIVER_NOPROMPT);
    if (!is_success(rc)) retrieve_server_diags(dbc, SQL_HANDLE_DBC, dbc, SQL_HANDLE_DBC, dbc->remote_connection);

    const char *given = dbc->browse_string != nullptr ? dbc->browse_string : "";
    std::string shown = given;
    // A null output buffer is not a truncation; the application simply did not ask for the text.
    bool cut = !give(out, shown) && out.text != nullptr;
    if (cut && out.buffer_length > 0) {
        // This copy cannot read past the end of shown, because give fails with a buffer only when
        // the text is at least buffer_length bytes long.
        std::memcpy(out.text, shown.c_str(), static_cast<std::size_t>(out.buffer_length) - 1);
        out.text[out.buffer_length - 1] = '\0';
    }
    if (is_success(rc)) {
        // This is the DSN keyword of the application's own string, not the TARGETDSN chosen on the
        // server. It is stored only once the connect has succeeded.
        if (const char *name = get_attribute_value(parsed, "DSN")) {
            std::strncpy(dbc->dsn_name, name, DBC_DSN_NAME_BYTES - 1);
            dbc->dsn_name[DBC_DSN_NAME_BYTES - 1] = '\0';
        }
        // Truncation is a warning on a connection that stands, so it raises SQL_SUCCESS to
        // SQL_SUCCESS_WITH_INFO. After a failed connect no 01004 is posted.
        if (cut) {
            kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ISO_9075, "01004", 4, "String data, right truncated");
            if (rc == SQL_SUCCESS) rc = SQL_SUCCESS_WITH_INFO;
        }
    }
    kiv_wipe(shown.data(), shown.size());
    return end_dialogue(dbc, rc);
}

// Either connects at once, when the string or its data-source section supplies an address, or
// answers with the requests and moves to step 1.
SQLRETURN first_call(client_dbc *dbc, kivc_connect_strings &s, const browse_out &out)
{
    std::uint32_t found = get_attributes_as_bitmask(&s.cs);
    const bool all_three = (found & (KW_SERVER | KW_PORT | KW_SERVERPORT)) == (KW_SERVER | KW_PORT | KW_SERVERPORT);
    if (all_three && (found & KW_DRIVER) == 0) {
        kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ODBC_3_0, "IM002", 0,
                  "Data source not found and no default driver specified");
        return end_dialogue(dbc, SQL_ERROR);
    }
    // The data-source section is consulted unless all three address bits are set, so even a string
    // with SERVERPORT alone can still pick up missing logon values from it.
    if (!all_three && (found & KW_DSN)) {
        const char *dsn = get_attribute_value(&s.cs, "DSN");
        if (dsn == nullptr || dsn[0] == '\0')
            return end_dialogue(dbc, kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", 0,
                                               "general error: Parsed a DSN but no value found"));
        std::strncpy(dbc->dsn_name, dsn, DBC_DSN_NAME_BYTES - 1);
        SQLRETURN rc = copyin_dsn_attrs(dbc, s);
        if (rc != SQL_SUCCESS) return end_dialogue(dbc, rc);
        found = get_attributes_as_bitmask(&s.cs);
    }
    // Either SERVERPORT or both SERVER and PORT will do; SERVER without PORT leads to the request
    // for an address.
    const bool has_address = (found & KW_SERVERPORT) || (found & (KW_SERVER | KW_PORT)) == (KW_SERVER | KW_PORT);
    if (has_address) return final_connect(dbc, s, out);
    std::string answer = first_answer(&s.cs, found);
    // Only the address is enforced in the next call. The logon keywords were offered as optional,
    // so leaving them out is no error.
    requested_mask = KW_SERVERPORT;
    bool given = give(out, answer);
    kiv_wipe(answer.data(), answer.size());
    // The answer did not fit, but its length has been reported. The step goes back to 0, so the
    // application can repeat the same first call with a larger buffer.
    if (!given) return end_dialogue(dbc, SQL_NEED_DATA);
    dbc->browse_step = 1;
    return SQL_NEED_DATA;
}

// Adds the keywords of this call to the text gathered so far. The connection owns browse_string,
// and end_dialogue frees it.
SQLRETURN append_browse_text(client_dbc *dbc, const con_str *cs)
{
    kivc_secret_text text(ANSWER_BYTES);
    generate_connection_string_dm(cs, text.data(), text.size());
    std::size_t old = dbc->browse_string != nullptr ? std::strlen(dbc->browse_string) : 0;
    std::size_t add = std::strlen(text.data());
    auto *grown = static_cast<char *>(std::malloc(old + add + 1));
    if (grown == nullptr)
        return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY001", dbc->browse_string == nullptr ? 205 : 0,
                         "Memory allocation error");
    if (old != 0) std::memcpy(grown, dbc->browse_string, old);
    std::memcpy(grown + old, text.data(), add + 1);
    // The old text can hold logon values, so it is wiped before it is freed, and only after its
    // bytes were copied into the new block.
    if (dbc->browse_string != nullptr) {
        kiv_wipe(dbc->browse_string, old);
        std::free(dbc->browse_string);
    }
    dbc->browse_string = grown;
    return SQL_SUCCESS;
}

SQLRETURN later_call(client_dbc *dbc, kivc_connect_strings &s, const browse_out &out)
{
    std::uint32_t found = get_attributes_as_bitmask(&s.cs);
    // Tests the keywords of this call alone; what earlier calls supplied does not count.
    if ((found & requested_mask) != requested_mask)
        return end_dialogue(dbc, kivc_fail(&dbc->diag, kivc_server_name(dbc), "01S00", 0,
                                           "Invalid connection string attribute"));
    SQLRETURN rc = append_browse_text(dbc, &s.cs);
    if (rc != SQL_SUCCESS) return end_dialogue(dbc, rc);
    // Listing is needed only in step 1 when no target was named. An application that already knows
    // its TARGETDSN can give it together with the address and skip the second round.
    if (dbc->browse_step != 1 || (found & KW_TARGETDSN)) return final_connect(dbc, s, out);

    kivc_connect_strings browse;
    if (kivc_read_connection_text(browse, dbc->browse_string, SQL_NTS) != 0)
        return end_dialogue(dbc, kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY001", 0, "Memory allocation error"));
    retrieve_kiv_flags(browse.mh, dbc, &browse.cs);
    rc = connect_to_server(dbc, browse);
    if (!is_success(rc)) return end_dialogue(dbc, rc);
    std::string answer;
    int names = 0;
    rc = list_data_sources(dbc, answer, names);
    // Both conditions matter: the enumeration ran to its end and found at least one data source.
    // Only then does the link stay open for the final call.
    if (rc == SQL_NO_DATA && names > 0) {
        requested_mask = KW_TARGETDSN;
        if (!give(out, answer))
            return end_dialogue(dbc, kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", 0,
                                               "general error: OutConnectionString too small for requested attributes"));
        dbc->browse_step = 2;
        return SQL_NEED_DATA;
    }
    // Without a list the dialogue is over. The link is closed because a new dialogue at step 0 is
    // refused with 08002 while one is open.
    disconnect_from_server(dbc);
    if (rc == SQL_NO_DATA)
        return end_dialogue(dbc, kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", 0, "general error: No DataSources found"));
    return end_dialogue(dbc, rc);
}

}  // namespace

SQLRETURN kivc_browse_connect(client_dbc *dbc, const char *in, int in_length, char *out, int buffer_length,
                              SQLSMALLINT *out_length)
{
    if (kivlog_on(KIVLOG_DETAIL)) log_msg("\tstate = %d\n", dbc->browse_step);
    // An open link is an error only at step 0; at step 2 it is the dialogue's own, opened to list
    // the data sources.
    if (dbc->browse_step == 0 && dbc->rpc != nullptr)
        return end_dialogue(dbc, kivc_fail(&dbc->diag, kivc_server_name(dbc), "08002", 0, "Connection name in use"));
    // SQL_NTS is itself negative, so it has to be exempted from the length test.
    if ((in_length < 0 && in_length != SQL_NTS) || buffer_length < 0)
        return end_dialogue(dbc, kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY090", 0, "Invalid string or buffer length"));
    // A new dialogue must start without gathered text, since final_connect takes a non-null
    // browse_string as the source of its keywords.
    if (dbc->browse_step == 0) end_dialogue(dbc, SQL_SUCCESS);
    kivc_connect_strings s;
    if (s.mh == nullptr || kivc_read_connection_text(s, in, in_length) != 0)
        return end_dialogue(dbc, kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY001", 0, "Memory allocation error"));
    browse_out o{out, buffer_length, out_length};
    return dbc->browse_step == 0 ? first_call(dbc, s, o) : later_call(dbc, s, o);
}

// The browse dialogue's own link: the first address of SERVERPORT only, no
// fail-over, then the logon and the remote connection. A failure leaves the
// link open for SQLDisconnect to close.
SQLRETURN connect_to_server(client_dbc *dbc, kivc_connect_strings &s)
{
    const char *serverport = get_attribute_value(&s.cs, "SERVERPORT");
    if (serverport == nullptr || serverport[0] == '\0')
        return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_LINK_TEXT, "general error: %s",
                         "No ServerPort found");
    const char *colon = std::strchr(serverport, ':');
    // Refuses an address without a port: "host", "host:" and "host:,other:1" all fail here, before
    // any link is attempted.
    if (colon == nullptr || colon[1] == '\0' || colon[1] == ',')
        return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_LINK_TEXT, "general error: %s",
                         "Invalid ServerPort");
    // One address: the link code then tries exactly that one.
    kivc_connect_strings one;
    const char *comma = std::strchr(serverport, ',');
    // From "a:1,b:2" only "a:1" is kept.
    std::string first = comma != nullptr ? std::string(serverport, comma) : std::string(serverport);
    append_pair(&one.cs, "SERVERPORT", first.c_str(), one.mh);
    // Only the logon pairs go along with the address; other keywords in s do not reach the link
    // and logon calls.
    for (const char *keyword : {"LOGONUSER", "LOGONAUTH"})
        if (const char *value = get_attribute_value(&s.cs, keyword)) append_pair(&one.cs, keyword, value, one.mh);
    if (rpc_connect(dbc, &one.cs) != SQL_SUCCESS) return SQL_ERROR;
    SQLRETURN rc = kivc_logon(dbc, &one.cs);
    if (rc != SQL_SUCCESS) return rc;
    bool warned = false;
    return kivc_open_remote_connection(dbc, warned);
}

// Undoes connect_to_server in reverse order: remote connection, remote environment, link. ODBC
// does not free an environment that still has connections, and both calls need the link.
SQLRETURN disconnect_from_server(client_dbc *dbc)
{
    if (dbc->rpc == nullptr) return kivc_fail(&dbc->diag, kivc_server_name(dbc), "08003", 0, "Connection does not exist");
    if (dbc->remote_connection != 0) {
        SQLRETURN rc = sql_free_handle(dbc->rpc, SQL_HANDLE_DBC, dbc->remote_connection);
        if (!is_success(rc)) return rc;
        // Each handle is set to 0 as soon as it is freed. If a later step fails, the link stays
        // open and a repeated call goes on from the handle that failed instead of freeing one
        // twice.
        dbc->remote_connection = 0;
    }
    if (dbc->remote_environment != 0) {
        SQLRETURN rc = sql_free_handle(dbc->rpc, SQL_HANDLE_ENV, dbc->remote_environment);
        if (!is_success(rc)) return rc;
        dbc->remote_environment = 0;
    }
    kivc_close_link(dbc);
    return SQL_SUCCESS;
}
