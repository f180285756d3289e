// The connection-string keywords: the found mask, the interpretation of the
// option, number and list keywords, the UID and PWD renames, the minimum
// check with its message, and server and port pairing.
#include "connect_keywords.h"

#include <cstring>

#include "client_diag.h"
#include "kiv_long32.h"
#include "kivlog.h"

namespace {

using enum keyword_kind;

}  // namespace

// The last column says whether get_attributes_as_bitmask counts the keyword. UID and PWD share the
// bits of TARGETUSER and TARGETAUTH but are not counted: whether they stand for those names
// depends on USEKIVDBAUTH and is settled in kivc_rename_target_login.
const connect_keyword connect_keywords[] = {
    {"DRIVER", KW_DRIVER, presence, 0, true},
    {"FILEDSN", KW_FILEDSN, presence, 0, true},
    {"SAVEFILE", KW_SAVEFILE, presence, 0, true},
    {"DSN", KW_DSN, local, 0, true},
    {"SERVER", KW_SERVER, server, 0, true},
    {"TRANSPORT", KW_TRANSPORT, presence, 0, true},
    {"PORT", KW_PORT, server, 0, true},
    {"TARGETDSN", KW_TARGETDSN, target, 0, true},
    {"TARGETUSER", KW_TARGETUSER, target, 0, true},
    {"TARGETAUTH", KW_TARGETAUTH, target, 0, true},
    {"LOGONUSER", KW_LOGONUSER, logon, 0, true},
    {"LOGONAUTH", KW_LOGONAUTH, logon, 0, true},
    {"BLOCKFETCHSIZE", KW_BLOCKFETCHSIZE, number, 0, true},
    {"METADATABLOCKFETCH", KW_METADATABLOCKFETCH, flag, DBC_OPT_METADATABLOCKFETCH, true},
    {"DISGUISEWIDE", KW_DISGUISEWIDE, flag, DBC_OPT_DISGUISEWIDE, true},
    {"USEKIVDBAUTH", KW_USEKIVDBAUTH, flag, DBC_OPT_USEKIVDBAUTH, true},
    {"GETINFOPASSTHRU", KW_GETINFOPASSTHRU, flag, DBC_OPT_GETINFOPASSTHRU, true},
    {"MAPEXECDIRECT", KW_MAPEXECDIRECT, flag, DBC_OPT_MAPEXECDIRECT, true},
    {"CONNECTATTEMPTS", KW_CONNECTATTEMPTS, number, 0, true},
    {"SERVERPORT", KW_SERVERPORT, server, 0, true},
    {"UNQUOTE_CATALOG_FNS", KW_UNQUOTE_CATALOG_FNS, flag, DBC_OPT_UNQUOTE_CATALOG_FNS, true},
    {"METADATA_ID_IDENTIFIERS", KW_METADATA_ID_IDENTIFIERS, flag, DBC_OPT_METADATA_ID_IDENTIFIERS, true},
    {"DEFAULTPARAMSIZE", KW_DEFAULTPARAMSIZE, number, 0, false},
    {"OVERRIDELENGTH", KW_OVERRIDELENGTH, flag, DBC_OPT_OVERRIDELENGTH, true},
    {"IGNORESTMTATTRS", KW_IGNORESTMTATTRS, list, 0, true},
    {"UID", KW_TARGETUSER, target, 0, false},
    {"PWD", KW_TARGETAUTH, target, 0, false},
};
const std::size_t connect_keyword_count = std::size(connect_keywords);

namespace {

void set_option(client_dbc *dbc, std::uint32_t option, bool on)
{
    if (on)
        dbc->option_flags |= option;
    else
        dbc->option_flags &= ~option;
}

// How a connection string's value sets its keyword's field.
using take_fn = void (*)(client_dbc *dbc, const char *value);

// Only the exact text "1" turns the option on. Anything else, "yes" or "01" included, turns it
// off.
template <std::uint32_t Option>
void on_when_one(client_dbc *dbc, const char *value)
{
    set_option(dbc, Option, std::strcmp(value, "1") == 0);
}

// MAPEXECDIRECT is on by default: only "0" turns it off.
template <std::uint32_t Option>
void off_when_zero(client_dbc *dbc, const char *value)
{
    set_option(dbc, Option, std::strcmp(value, "0") != 0);
}

// Takes 0x and leading-zero forms too, so "0x10" is 16. Text that does not convert whole ("12x"),
// overflows or is negative leaves the field as it was; a value above BLOCK_FETCH_SIZE_MAX is
// lowered to it.
void take_block_fetch_size(client_dbc *dbc, const char *value)
{
    const kiv_long32 n = kiv_strtol32(value, 0);
    if (!n.whole || n.overflow || n.value < 0)
        return;
    dbc->block_fetch_size = n.value > BLOCK_FETCH_SIZE_MAX ? BLOCK_FETCH_SIZE_MAX : n.value;
}

void take_ignored_stmt_attrs(client_dbc *dbc, const char *value)
{
    process_ignored_stmt_attrs(dbc, value);
}

// Decimal only, so "0x10" does not convert whole. Bad input selects the default here, while a bad
// BLOCKFETCHSIZE leaves its field untouched.
void take_default_param_size(client_dbc *dbc, const char *value)
{
    const kiv_long32 n = kiv_strtol32(value, 10);
    dbc->default_param_size = n.whole && !n.overflow ? n.value : DBC_DEFAULT_PARAM_SIZE;
}

// No bounds: the value as a 32-bit strtol gives it, once the whole text converts.
void take_connect_attempts(client_dbc *dbc, const char *value)
{
    const kiv_long32 n = kiv_strtol32(value, 0);
    if (n.whole)
        dbc->connect_attempts = n.value;
}

// Ties a keyword to the bit it adds to the found mask and to the function that stores its value.
struct string_rule {
    const char *name;
    std::uint32_t found;
    take_fn take;
};

// In the order they are interpreted.
constexpr string_rule STRING_RULES[] = {
    {"UNQUOTE_CATALOG_FNS", KW_UNQUOTE_CATALOG_FNS, on_when_one<DBC_OPT_UNQUOTE_CATALOG_FNS>},
    {"METADATA_ID_IDENTIFIERS", KW_METADATA_ID_IDENTIFIERS, on_when_one<DBC_OPT_METADATA_ID_IDENTIFIERS>},
    {"BLOCKFETCHSIZE", KW_BLOCKFETCHSIZE, take_block_fetch_size},
    {"METADATABLOCKFETCH", KW_METADATABLOCKFETCH, on_when_one<DBC_OPT_METADATABLOCKFETCH>},
    {"DISGUISEWIDE", KW_DISGUISEWIDE, on_when_one<DBC_OPT_DISGUISEWIDE>},
    {"USEKIVDBAUTH", KW_USEKIVDBAUTH, on_when_one<DBC_OPT_USEKIVDBAUTH>},
    {"GETINFOPASSTHRU", KW_GETINFOPASSTHRU, on_when_one<DBC_OPT_GETINFOPASSTHRU>},
    {"OVERRIDELENGTH", KW_OVERRIDELENGTH, on_when_one<DBC_OPT_OVERRIDELENGTH>},
    {"IGNORESTMTATTRS", KW_IGNORESTMTATTRS, take_ignored_stmt_attrs},
    {"MAPEXECDIRECT", KW_MAPEXECDIRECT, off_when_zero<DBC_OPT_MAPEXECDIRECT>},
    {"DEFAULTPARAMSIZE", KW_DEFAULTPARAMSIZE, take_default_param_size},
    {"CONNECTATTEMPTS", KW_CONNECTATTEMPTS, take_connect_attempts},
};

struct option_default {
    const char *name;
    std::uint32_t option;
    bool on;
};

// Reset at each connect, so an option turned off by an earlier string comes back when the next
// string does not mention it. Options outside this table keep the value the connection already
// has.
constexpr option_default OPTION_DEFAULTS[] = {
    {"METADATABLOCKFETCH", DBC_OPT_METADATABLOCKFETCH, true},
    {"MAPEXECDIRECT", DBC_OPT_MAPEXECDIRECT, true},
    {"GETINFOPASSTHRU", DBC_OPT_GETINFOPASSTHRU, false},
    {"OVERRIDELENGTH", DBC_OPT_OVERRIDELENGTH, false},
};

// Only null means absent; a keyword whose value comes back empty counts as present.
bool present(const con_str *cs, const char *name)
{
    return get_attribute_value(cs, name) != nullptr;
}

// UID or PWD goes; its found bit stays only while the new name is there.
void delete_old_name(con_str *cs, const char *old_name, const char *new_name, std::uint32_t bit,
                     std::uint32_t *found, qm_mem_handle *mh)
{
    if (!present(cs, old_name))
        return;
    delete_connection_string(cs, old_name, mh);
    // With UID=joe alone the TARGETUSER bit is cleared; with both UID and TARGETUSER it stays,
    // because the new name still supplies the login.
    if (!present(cs, new_name))
        *found &= ~bit;
    if (kivlog_on(KIVLOG_CONNECT))
        log_msg("%s deleted\n", old_name);
}

// Unlike delete_old_name this keeps the value: UID=joe becomes TARGETUSER=joe and its bit is set.
void rename_old_name(con_str *cs, const char *old_name, const char *new_name, std::uint32_t bit,
                     std::uint32_t *found, qm_mem_handle *mh)
{
    if (!present(cs, old_name))
        return;
    replace_connection_string(cs, old_name, new_name, mh);
    *found |= bit;
}

constexpr std::size_t ELEMENT_MAX = 255;

// The next element of a comma-separated list: blanks before it skipped, cut
// to ELEMENT_MAX characters; *list moves past its comma (or to the end).
std::string_view next_element(const char **list)
{
    // Only leading blanks are skipped; a blank before the comma stays part of the element.
    const char *p = *list;
    while (*p == ' ' || *p == '\t')
        ++p;
    const char *end = std::strchr(p, ',');
    const std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    *list = end ? end + 1 : p + n;
    // The view points into the caller's list, so that text must outlive it.
    return {p, n < ELEMENT_MAX ? n : ELEMENT_MAX};
}

}  // namespace

std::uint32_t get_attributes_as_bitmask(const con_str *cs)
{
    std::uint32_t found = 0;
    for (const connect_keyword &k : connect_keywords)
        if (k.counted && present(cs, k.name))
            found |= k.found;
    return found;
}

int get_attrs_from_constr(client_dbc *dbc, std::uint32_t *found, con_str *cs, qm_mem_handle *)
{
    // Defaults go in first so that the string's keywords, read in the loop below, can override
    // them.
    for (const option_default &d : OPTION_DEFAULTS) {
        set_option(dbc, d.option, d.on);
        if (kivlog_on(KIVLOG_CONNECT))
            log_msg(d.on ? "\t\t%s initially defaulted to on\n" : "\t\t%s defaulted to off\n", d.name);
    }
    dbc->default_param_size = DBC_DEFAULT_PARAM_SIZE;
    for (const string_rule &rule : STRING_RULES) {
        const char *value = get_attribute_value(cs, rule.name);
        // An empty value counts as not given: the default stays and no found bit is added.
        if (value == nullptr || value[0] == '\0')
            continue;
        *found |= rule.found;
        if (kivlog_on(KIVLOG_CONNECT))
            log_msg("\tFound %s = %s in connection string\n", rule.name, value);
        rule.take(dbc, value);
    }
    return 0;
}

// Replaces the connection's list with the numbers in text. Pieces that are not whole numbers are
// skipped without an error: "1,0x10,abc,5" stores 1, 16 and 5. A null text empties the list.
void process_ignored_stmt_attrs(client_dbc *dbc, const char *text)
{
    dbc->ignored_stmt_attr_count = 0;
    const char *piece = text != nullptr ? text : "";
    for (;;) {
        const char *comma = std::strchr(piece, ',');
        const char *piece_end = comma ? comma : piece + std::strlen(piece);
        // Conversion stops at the first character that is not part of the number, so "7 ,8" ends
        // at the blank instead of the comma; 7 is skipped and 8 is kept.
        const kiv_long32 n = kiv_strtol32(piece, 0);
        // The piece converts completely when the digits reach its comma.
        if (n.end == piece_end && n.end != piece && !n.overflow) {
            // The array is full; the rest of the list is ignored.
            if (dbc->ignored_stmt_attr_count == DBC_IGNORED_STMT_ATTRS)
                break;
            const int slot = dbc->ignored_stmt_attr_count++;
            dbc->ignored_stmt_attrs[slot] = n.value;
            if (kivlog_on(KIVLOG_CONNECT))
                log_msg("\t\tIgnoreStmtAttr[%u] = %ld\n", static_cast<unsigned>(slot), static_cast<long>(n.value));
        }
        if (comma == nullptr)
            break;
        piece = comma + 1;
    }
}

std::uint32_t kivc_rename_target_login(client_dbc *dbc, con_str *cs, std::uint32_t *found, qm_mem_handle *mh)
{
    std::uint32_t required = 0;
    // With this option UID and PWD do not serve as the target login. They are deleted, so the
    // renames below find nothing, and only TARGETUSER and TARGETAUTH can satisfy the bits now
    // required.
    if (dbc->option_flags & DBC_OPT_USEKIVDBAUTH) {
        delete_old_name(cs, "UID", "TARGETUSER", KW_TARGETUSER, found, mh);
        delete_old_name(cs, "PWD", "TARGETAUTH", KW_TARGETAUTH, found, mh);
        required = KW_REQUIRED_TARGET_LOGIN;
    }
    // Without the option the ODBC names are taken as the target login, and nothing beyond the
    // minimum is required.
    rename_old_name(cs, "UID", "TARGETUSER", KW_TARGETUSER, found, mh);
    rename_old_name(cs, "PWD", "TARGETAUTH", KW_TARGETAUTH, found, mh);
    return required;
}

int kiv_enough_to_connect(std::uint32_t found, std::uint32_t required)
{
    // Each bit of the mask must be there; a partial match is not enough. There are two ways to
    // name the server and either will do, with the required login bits added to both.
    const auto holds = [found](std::uint32_t bits) { return (found & bits) == bits; };
    return holds(required | KW_ENOUGH_SERVER_AND_PORT) || holds(required | KW_ENOUGH_SERVERPORT) ? 1 : 0;
}

// Builds the list from the three keywords below whose bits are missing: with only LOGONUSER found
// the message ends in "TARGETDSN,SERVERPORT".
void report_missing_attrs(client_dbc *dbc, std::uint32_t found)
{
    struct missing {
        std::uint32_t bit;
        const char *name;
    };
    static constexpr missing NAMED[] = {
        {KW_TARGETDSN, "TARGETDSN"}, {KW_LOGONUSER, "LOGONUSER"}, {KW_SERVERPORT, "SERVERPORT"}};
    char list[512] = "";
    for (const missing &m : NAMED) {
        if (found & m.bit)
            continue;
        // strncat's count excludes the terminator it adds, hence the 1 taken off the remaining
        // room.
        if (list[0] != '\0')
            std::strncat(list, ",", sizeof list - std::strlen(list) - 1);
        std::strncat(list, m.name, sizeof list - std::strlen(list) - 1);
    }
    kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ISO_9075, "HY000", 0, "general error: Missing attribute(s): %s",
              list);
}

// Pairs the two lists by position: ports "1,2" and servers "a,b" give "a:1,b:2". Returns the
// number of pairs, 0 when a later pair did not fit, and -1 when nothing could be joined.
int join_server_port(char *out, int out_size, const char *ports, const char *servers)
{
    // The shortest pair, such as "a:1", takes 4 bytes with its terminator, so a size of 3 or less
    // can never hold one.
    if (out == nullptr || out_size <= 3 || ports == nullptr || servers == nullptr || *ports == '\0' ||
        *servers == '\0')
        return -1;
    out[0] = '\0';
    std::size_t used = 0;
    int pairs = 0;
    for (;;) {
        const std::string_view port = next_element(&ports);
        const std::string_view server = next_element(&servers);
        if (port.empty() || server.empty())
            break;
        // The comma before a later pair, the server, the colon and the port; the test below adds 1
        // for the terminator. "a:1,b:2" needs a size of 8. With 7 the first pair takes 4 bytes,
        // the second would reach 8, and the call returns 0 with "a:1" in out.
        const std::size_t need = (pairs > 0 ? 1 : 0) + server.size() + 1 + port.size();
        if (used + need + 1 > static_cast<std::size_t>(out_size))
            return pairs > 0 ? 0 : -1;
        if (pairs > 0)
            out[used++] = ',';
        std::memcpy(out + used, server.data(), server.size());
        used += server.size();
        out[used++] = ':';
        std::memcpy(out + used, port.data(), port.size());
        used += port.size();
        // Terminated after each pair, so the early return above leaves a well-formed shorter list.
        out[used] = '\0';
        ++pairs;
        // The shorter list ends the pairing: port "1" with servers "a,b" gives "a:1", and b is
        // dropped.
        if (*ports == '\0' || *servers == '\0')
            break;
    }
    // No pair at all means that the first port or server was empty.
    return pairs > 0 ? pairs : -1;
}
