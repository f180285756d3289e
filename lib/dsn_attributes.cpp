// The {Settings} reader and the merge of a data source's section into the
// connection string.
#include "dsn_attributes.h"

#include <cstring>

#include "connect_keywords.h"
#include "kiv_log_secrets.h"
#include "kiv_long32.h"
#include "kivlog.h"
#include "logon_scramble.h"
#include "odbc_ini.h"
#include "registry.h"

namespace {

constexpr int BRACE_STYLE = 0;
constexpr int SQUARE_STYLE = 2;
constexpr char SETTINGS_SECTION[] = "Settings";
constexpr std::size_t SETTING_BYTES = 100;  // a setting's text: at most 99 characters
constexpr std::size_t VALUE_BYTES = 1024;    // a data-source value
constexpr std::size_t PATH_BYTES = 1024;

struct setting_row {
    const char *key;
    const char *default_text;
    int base;
    std::int32_t client_dbc::*field;
};

constexpr setting_row SETTING_ROWS[] = {
    {"MaxBookMarkSize", "32", 10, &client_dbc::max_bookmark_size},
    {"NetRCVLOWAT", "", 0, &client_dbc::net_rcvlowat},
    {"NetRCVBUF", "", 0, &client_dbc::net_rcvbuf},
    {"NetSNDBUF", "", 0, &client_dbc::net_sndbuf},
    {"NetConnectRetryCount", "", 0, &client_dbc::connect_attempts},
};

enum class merge_kind : unsigned char {
    copy,    // appended only
    flag,    // "1" sets the option flag, anything else clears it
    number,  // the leading number, bounded by the row's maximum
    list,    // the ignored statement attributes
};

struct merge_row {
    const char *keyword;
    merge_kind kind;
    std::uint32_t found;
    std::uint32_t option;
    std::int32_t client_dbc::*number;
    std::int32_t maximum;
};

// Read in this order.
constexpr merge_row MERGE_ROWS[] = {
    {"SERVER", merge_kind::copy, KW_SERVER, 0, nullptr, 0},
    {"PORT", merge_kind::copy, KW_PORT, 0, nullptr, 0},
    {"TARGETDSN", merge_kind::copy, KW_TARGETDSN, 0, nullptr, 0},
    {"SERVERPORT", merge_kind::copy, KW_SERVERPORT, 0, nullptr, 0},
    {"TARGETUSER", merge_kind::copy, KW_TARGETUSER, 0, nullptr, 0},
    {"LOGONUSER", merge_kind::copy, KW_LOGONUSER, 0, nullptr, 0},
    {"UNQUOTE_CATALOG_FNS", merge_kind::flag, KW_UNQUOTE_CATALOG_FNS, DBC_OPT_UNQUOTE_CATALOG_FNS, nullptr, 0},
    {"METADATA_ID_IDENTIFIERS", merge_kind::flag, KW_METADATA_ID_IDENTIFIERS, DBC_OPT_METADATA_ID_IDENTIFIERS,
     nullptr, 0},
    {"BLOCKFETCHSIZE", merge_kind::number, KW_BLOCKFETCHSIZE, 0, &client_dbc::block_fetch_size,
     BLOCK_FETCH_SIZE_MAX},
    {"METADATABLOCKFETCH", merge_kind::flag, KW_METADATABLOCKFETCH, DBC_OPT_METADATABLOCKFETCH, nullptr, 0},
    {"DISGUISEWIDE", merge_kind::flag, KW_DISGUISEWIDE, DBC_OPT_DISGUISEWIDE, nullptr, 0},
    {"GETINFOPASSTHRU", merge_kind::flag, KW_GETINFOPASSTHRU, DBC_OPT_GETINFOPASSTHRU, nullptr, 0},
    {"OVERRIDELENGTH", merge_kind::flag, KW_OVERRIDELENGTH, DBC_OPT_OVERRIDELENGTH, nullptr, 0},
    {"IGNORESTMTATTRS", merge_kind::list, KW_IGNORESTMTATTRS, 0, nullptr, 0},
    {"MAPEXECDIRECT", merge_kind::flag, KW_MAPEXECDIRECT, DBC_OPT_MAPEXECDIRECT, nullptr, 0},
    {"DEFAULTPARAMSIZE", merge_kind::number, KW_DEFAULTPARAMSIZE, 0, &client_dbc::default_param_size,
     DSN_DEFAULT_PARAM_SIZE_MAX},
    {"CONNECTATTEMPTS", merge_kind::number, KW_CONNECTATTEMPTS, 0, &client_dbc::connect_attempts,
     DSN_CONNECT_ATTEMPTS_MAX},
};

struct registry_guard {
    registry *reg = open_registry();
    ~registry_guard() { close_registry(reg); }
    registry_guard() = default;
    registry_guard(const registry_guard &) = delete;
    registry_guard &operator=(const registry_guard &) = delete;
};

// A data-source value, wiped when it goes: it may be a password.
struct value_buffer {
    char text[VALUE_BYTES] = {};
    ~value_buffer() { kiv_wipe(text, sizeof text); }
};

// Points reg at the odbc.ini file chosen for dsn (none: any readable file),
// or at the connection's installer library when no file qualifies. The
// chosen path, "" for the library; false when there is no source at all.
bool choose_source(registry *reg, const client_dbc *dbc, const char *dsn, char (&path)[PATH_BYTES])
{
    path[0] = '\0';
    if (choose_ini_source(reg, dbc->profile_string, path, sizeof path, nullptr, 0, dsn) != 0)
        return false;
    if (path[0] != '\0')
        set_config(reg, path);
    return true;
}

void set_option(client_dbc *dbc, std::uint32_t option, bool on)
{
    if (on)
        dbc->option_flags |= option;
    else
        dbc->option_flags &= ~option;
}

bool has_value(const con_str *cs, const char *keyword)
{
    const char *value = get_attribute_value(cs, keyword);
    return value != nullptr && value[0] != '\0';
}

// One key the string lacks (found bit clear, no non-empty value), read from
// the section and appended with its found bit; the value, or null when the
// key was not read or is empty there.
const char *merge_key(registry *reg, const char *dsn, const char *keyword, std::uint32_t bit, std::uint32_t *found,
                      con_str *cs, qm_mem_handle *mh, value_buffer &value)
{
    if ((*found & bit) || has_value(cs, keyword))
        return nullptr;
    if (kivlog_on(KIVLOG_CONNECT))
        log_msg("\t\tRetrieving %s\n", keyword);
    get_profile_string(reg, SQUARE_STYLE, dsn, keyword, "", value.text, sizeof value.text);
    if (value.text[0] == '\0' || append_pair(cs, keyword, value.text, mh) != 0)
        return nullptr;
    *found |= bit;
    if (kivlog_on(KIVLOG_CONNECT))
        log_msg("\t\tAppending %s = %s\n", keyword, kiv_log_value(keyword, value.text));
    return value.text;
}

// The leading number of a section's value: beyond 32 bits the field stays,
// below 0 or above the row's maximum it takes the maximum.
void take_bounded(client_dbc *dbc, const merge_row &row, const char *value)
{
    const kiv_long32 n = kiv_strtol32(value, 0);
    if (n.overflow)
        return;
    dbc->*row.number = n.value < 0 || n.value > row.maximum ? row.maximum : n.value;
}

void take_row(client_dbc *dbc, const merge_row &row, const char *value)
{
    switch (row.kind) {
    case merge_kind::copy: break;
    case merge_kind::flag: set_option(dbc, row.option, std::strcmp(value, "1") == 0); break;
    case merge_kind::number: take_bounded(dbc, row, value); break;
    case merge_kind::list: process_ignored_stmt_attrs(dbc, value); break;
    }
}

// USEKIVDBAUTH set to "1" in the section: the section's target user and
// password replace the string's.
void merge_use_kiv_db_auth(client_dbc *dbc, registry *reg, const char *dsn, std::uint32_t *found, con_str *cs,
                           qm_mem_handle *mh)
{
    if (*found & KW_USEKIVDBAUTH)
        return;
    value_buffer value;
    get_profile_string(reg, SQUARE_STYLE, dsn, "USEKIVDBAUTH", "", value.text, sizeof value.text);
    if (std::strcmp(value.text, "1") != 0)
        return;
    dbc->option_flags |= DBC_OPT_USEKIVDBAUTH;
    *found |= KW_USEKIVDBAUTH;
    if (kivlog_on(KIVLOG_CONNECT))
        log_msg("\t\t%s=%s found - deleting previous values\n", "USEKIVDBAUTH", value.text);
    delete_connection_string(cs, "TARGETAUTH", mh);
    delete_connection_string(cs, "TARGETUSER", mh);
    *found &= ~(KW_TARGETAUTH | KW_TARGETUSER);
}

}  // namespace

void retrieve_kiv_flags(qm_mem_handle *, client_dbc *dbc, con_str *)
{
    const char *dsn = dbc->dsn_name[0] != '\0' ? dbc->dsn_name : nullptr;
    if (kivlog_on(KIVLOG_CONNECT)) {
        if (dsn)
            log_msg("\t\tWith DSN \"%s\"\n", dsn);
        else
            log_msg("\t\tWithout DSN\n");
    }
    registry_guard g;
    char path[PATH_BYTES];
    // Settings live in a file only: the installer library has no brace sections.
    if (!g.reg || !choose_source(g.reg, dbc, dsn, path) || path[0] == '\0')
        return;
    for (const setting_row &row : SETTING_ROWS) {
        char text[SETTING_BYTES] = {};
        get_profile_string(g.reg, BRACE_STYLE, SETTINGS_SECTION, row.key, row.default_text, text, sizeof text);
        if (kivlog_on(KIVLOG_CONNECT))
            log_msg("\t\t%s = %s\n", row.key, text);
        if (text[0] == '\0')
            continue;
        const kiv_long32 n = kiv_strtol32(text, row.base);
        if (n.whole && !n.overflow)
            dbc->*row.field = n.value;
    }
}

int get_connect_attrs_from_dsn(client_dbc *dbc, std::uint32_t *found, con_str *cs, qm_mem_handle *mh)
{
    const char *dsn = get_attribute_value(cs, "DSN");
    if (dsn == nullptr || dsn[0] == '\0')
        return -1;
    registry_guard g;
    char path[PATH_BYTES];
    if (!g.reg || !choose_source(g.reg, dbc, dsn, path)) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("\t-^get_connect_attrs_from_dsn()=-1 (choose_ini_source failed)\n");
        return -1;
    }
    merge_use_kiv_db_auth(dbc, g.reg, dsn, found, cs, mh);
    for (const auto &[keyword, bit] : {std::pair{"TARGETAUTH", KW_TARGETAUTH}, std::pair{"LOGONAUTH", KW_LOGONAUTH}}) {
        value_buffer value;
        merge_key(g.reg, dsn, keyword, bit, found, cs, mh, value);
    }
    for (const merge_row &row : MERGE_ROWS) {
        value_buffer value;
        if (const char *text = merge_key(g.reg, dsn, row.keyword, row.found, found, cs, mh, value))
            take_row(dbc, row, text);
    }
    return 0;
}
