// The ODBC 2 option calls (odbc2_options.h).
#include "odbc2_options.h"

#include "attrs_connect.h"
#include "attrs_stmt.h"
#include "client_diag.h"
#include "info.h"
#include "kivlog.h"
#include "transfer_support.h"

// Carries the ODBC 2 option calls over to ODBC 3 attribute calls. Two tables pair option numbers
// with attributes, and the two lookup functions search them for the single-option calls, which add
// the length ODBC 2 never passes. The parameter and scroll calls skip the tables and split one
// request into several kiv_SQLSetStmtAttr calls, stopping at the first one that fails. The scroll
// call also checks its arguments against the driver's reported cursor capabilities before it sets
// anything.
const stmt_attr_pair stmt_attr_map[13] = {
    {SQL_ASYNC_ENABLE, SQL_ATTR_ASYNC_ENABLE},   {SQL_BIND_TYPE, SQL_ATTR_ROW_BIND_TYPE},
    {SQL_CONCURRENCY, SQL_ATTR_CONCURRENCY},     {SQL_CURSOR_TYPE, SQL_ATTR_CURSOR_TYPE},
    {SQL_KEYSET_SIZE, SQL_ATTR_KEYSET_SIZE},     {SQL_MAX_LENGTH, SQL_ATTR_MAX_LENGTH},
    {SQL_MAX_ROWS, SQL_ATTR_MAX_ROWS},           {SQL_NOSCAN, SQL_ATTR_NOSCAN},
    {SQL_QUERY_TIMEOUT, SQL_ATTR_QUERY_TIMEOUT}, {SQL_RETRIEVE_DATA, SQL_ATTR_RETRIEVE_DATA},
    {SQL_ROWSET_SIZE, SQL_ROWSET_SIZE},          {SQL_SIMULATE_CURSOR, SQL_ATTR_SIMULATE_CURSOR},
    {SQL_USE_BOOKMARKS, SQL_ATTR_USE_BOOKMARKS},
};

// The first three are the options kiv_SQLGetConnectOption treats as text, so a text option added
// here must be named there as well.
const connect_attr_pair connect_attr_map[12] = {
    {SQL_CURRENT_QUALIFIER, SQL_ATTR_CURRENT_CATALOG, 0},
    {SQL_OPT_TRACEFILE, SQL_ATTR_TRACEFILE, 0},
    {SQL_TRANSLATE_DLL, SQL_ATTR_TRANSLATE_LIB, 0},
    {SQL_ACCESS_MODE, SQL_ATTR_ACCESS_MODE, 0},
    {SQL_AUTOCOMMIT, SQL_ATTR_AUTOCOMMIT, 0},
    {SQL_LOGIN_TIMEOUT, SQL_ATTR_LOGIN_TIMEOUT, 0},
    {SQL_ODBC_CURSORS, SQL_ATTR_ODBC_CURSORS, 0},
    {SQL_OPT_TRACE, SQL_ATTR_TRACE, 0},
    {SQL_PACKET_SIZE, SQL_ATTR_PACKET_SIZE, 0},
    {SQL_QUIET_MODE, SQL_ATTR_QUIET_MODE, 0},
    {SQL_TRANSLATE_OPTION, SQL_ATTR_TRANSLATE_OPTION, 0},
    {SQL_TXN_ISOLATION, SQL_ATTR_TXN_ISOLATION, 0},
};

SQLINTEGER kivc_stmt_attr_of(SQLUSMALLINT option)
{
    // The pairs hold signed 16-bit numbers, so the option is cast before comparing: 40000 becomes
    // -25536, matches no pair and is returned below as 40000.
    for (const stmt_attr_pair &p : stmt_attr_map)
        if (p.option == static_cast<std::int16_t>(option))
            return p.attribute;
    return option;
}

SQLINTEGER kivc_connect_attr_of(SQLUSMALLINT option)
{
    for (const connect_attr_pair &p : connect_attr_map)
        if (p.option == static_cast<std::int16_t>(option))
            return p.attribute;
    return option;
}

// Every ODBC 2 statement option is an integer: an option the attribute
// table does not name (SQL_GET_BOOKMARK, a driver's own) says so by its
// length, where 0 would make it a text of no bytes.
SQLRETURN kiv_SQLSetStmtOption(client_stmt *stmt, SQLUSMALLINT option, SQLULEN value)
{
    // The pointer argument carries the integer itself, not an address.
    return kiv_SQLSetStmtAttr(stmt, kivc_stmt_attr_of(option), reinterpret_cast<SQLPOINTER>(value), SQL_IS_UINTEGER);
}

SQLRETURN kiv_SQLGetStmtOption(client_stmt *stmt, SQLUSMALLINT option, SQLPOINTER value)
{
    return kiv_SQLGetStmtAttr(stmt, kivc_stmt_attr_of(option), value, SQL_IS_UINTEGER, nullptr);
}

SQLRETURN kiv_SQLGetConnectOption(client_dbc *dbc, SQLUSMALLINT option, SQLPOINTER value)
{
    // ODBC 2 gives a text option a buffer of SQL_MAX_OPTION_STRING_LENGTH bytes.
    const bool text = option == SQL_OPT_TRACEFILE || option == SQL_TRANSLATE_DLL || option == SQL_CURRENT_QUALIFIER;
    // A numeric option passes length 0, since ODBC 2 callers supply no buffer size from which one
    // could be taken.
    return kivc_get_connect_attr(dbc, kivc_connect_attr_of(option), value, text ? SQL_MAX_OPTION_STRING_LENGTH : 0,
                                 nullptr);
}

SQLRETURN kiv_SQLParamOptions(client_stmt *stmt, SQLULEN sets, SQLULEN *processed)
{
    // The set count goes first; if it is refused, the processed pointer is not sent.
    const SQLRETURN sized = kiv_SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0);
    if (!kivc_ok(sized))
        return sized;
    const SQLRETURN pointed = kiv_SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, processed, 0);
    // Keeps a warning from either call: if the size gave SQL_SUCCESS_WITH_INFO and the pointer
    // plain SQL_SUCCESS, the caller still gets the former.
    return pointed != SQL_SUCCESS ? pointed : sized;
}

namespace {

// Ties a special keyset argument to the cursor type it asks for and to the SQLGetInfo item that
// lists that cursor's concurrencies.
struct scroll_kind {
    SQLLEN keyset;
    SQLULEN cursor_type;
    SQLUSMALLINT info_type;
};
constexpr scroll_kind SCROLL_KINDS[] = {
    {SQL_SCROLL_FORWARD_ONLY, SQL_CURSOR_FORWARD_ONLY, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2},
    {SQL_SCROLL_KEYSET_DRIVEN, SQL_CURSOR_KEYSET_DRIVEN, SQL_KEYSET_CURSOR_ATTRIBUTES2},
    {SQL_SCROLL_DYNAMIC, SQL_CURSOR_DYNAMIC, SQL_DYNAMIC_CURSOR_ATTRIBUTES2},
    {SQL_SCROLL_STATIC, SQL_CURSOR_STATIC, SQL_STATIC_CURSOR_ATTRIBUTES2},
};

// The SQL_CA2_..._CONCURRENCY bit of a concurrency, 0 for none.
SQLUINTEGER concurrency_bit(SQLUSMALLINT concurrency)
{
    // Concurrency codes run 1, 2, 3, 4 while the capability bits are 1, 2, 4, 8, so a code cannot
    // serve as the mask: SQL_CONCUR_ROWVER is 3 but its bit is 4.
    switch (concurrency) {
    case SQL_CONCUR_READ_ONLY: return SQL_CA2_READ_ONLY_CONCURRENCY;
    case SQL_CONCUR_LOCK: return SQL_CA2_LOCK_CONCURRENCY;
    case SQL_CONCUR_ROWVER: return SQL_CA2_OPT_ROWVER_CONCURRENCY;
    case SQL_CONCUR_VALUES: return SQL_CA2_OPT_VALUES_CONCURRENCY;
    default: return 0;
    }
}

}  // namespace

SQLRETURN kiv_SQLSetScrollOptions(client_stmt *stmt, SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowset)
{
    // A keyset size is a keyset cursor of that many rows.
    scroll_kind kind{keyset, SQL_CURSOR_KEYSET_DRIVEN, SQL_KEYSET_CURSOR_ATTRIBUTES2};
    // Stays true while keyset is a row count rather than one of the special codes in SCROLL_KINDS.
    bool sized = true;
    for (const scroll_kind &k : SCROLL_KINDS)
        if (k.keyset == keyset) {
            kind = k;
            // The special codes must skip the size check below, where a negative one would always
            // be less than the rowset.
            sized = false;
        }
    // A keyset of 100 with a rowset of 20 passes; 10 with 20 fails, and so does an unlisted
    // negative such as -5.
    if (sized && keyset < static_cast<SQLLEN>(rowset)) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-SQLSetScrollOptions(...)=SQL_ERROR (KeysetSize < RowsetSize)\n");
        return kivc_stmt_fail(stmt, "S1107", 0, "Row value out of range");
    }
    // Starting from zero means that a reply with no bits set ends in the "Driver not capable"
    // refusal.
    SQLUINTEGER capabilities = 0;
    const SQLRETURN asked =
        kiv_SQLGetInfo(kivc_stmt_dbc(stmt), kind.info_type, &capabilities, sizeof capabilities, nullptr);
    if (!kivc_ok(asked)) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-SQLScrollOptions()=%d (SQLGetInfo failed)\n", asked);
        return asked;
    }
    // The concurrency is judged only after SQLGetInfo succeeds, so a failure there is reported
    // ahead of a bad concurrency code.
    const SQLUINTEGER bit = concurrency_bit(concurrency);
    if (bit == 0)
        return kivc_stmt_fail(stmt, "S1108", 0, "Concurrency option out of range");
    if (!(capabilities & bit))
        return kivc_stmt_fail(stmt, "S1C00", 0, "Driver not capable");
    // The first refusal is the answer: a cursor type the driver will not
    // have must not come back as success.
    const struct {
        SQLINTEGER attribute;
        SQLULEN value;
        // False only for the negative special codes, which are no row count to send as a keyset
        // size; the zero of SQL_SCROLL_FORWARD_ONLY is sent.
        bool wanted;
    } sets[] = {
        {SQL_ATTR_CURSOR_TYPE, kind.cursor_type, true},
        {SQL_ATTR_CONCURRENCY, concurrency, true},
        {SQL_ATTR_KEYSET_SIZE, static_cast<SQLULEN>(keyset), keyset >= 0},
        {SQL_ROWSET_SIZE, rowset, true},
    };
    SQLRETURN rc = SQL_SUCCESS;
    for (const auto &s : sets) {
        if (!s.wanted)
            continue;
        rc = kiv_SQLSetStmtAttr(stmt, s.attribute, reinterpret_cast<SQLPOINTER>(s.value), 0);
        if (!kivc_ok(rc))
            return rc;
    }
    return rc;
}
