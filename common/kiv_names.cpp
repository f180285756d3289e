// ODBC name tables and the log lines that show identifiers with their values.
#include "kiv_names.h"

#include "kivlog.h"

// Turns ODBC identifiers into names by a linear search of constant tables and writes them to the
// log with their values. A log routine picks a table, finds the row, and lets the row's kind
// decide whether the value is printed as a number, a pointer or text. Kind codes differ from table
// to table, so a table must be used with the routine written for it. The statement and descriptor
// routines share one body and pass their own codes to it. The routines do not test the kivlog
// mask, so that choice is left to the caller.
const odbc_function_name odbc_function_names[] = {
    {1, "SQLALLOCCONNECT"},      {2, "SQLALLOCENV"},          {3, "SQLALLOCSTMT"},         {10, "SQLERROR"},
    {15, "SQLFREEENV"},          {14, "SQLFREECONNECT"},      {42, "SQLGETCONNECTOPTION"}, {46, "SQLGETSTMTOPTION"},
    {64, "SQLPARAMOPTIONS"},     {51, "SQLSETSTMTOPTION"},    {23, "SQLTRANSACT"},         {59, "SQLEXTENDEDFETCH"},
    {1001, "SQLALLOCHANDLE"},    {73, "SQLALLOCHANDLESTD"},   {4, "SQLBINDCOL"},           {5, "SQLCANCEL"},
    {1003, "SQLCLOSECURSOR"},    {6, "SQLCOLATTRIBUTE"},      {7, "SQLCONNECT"},           {1004, "SQLCOPYDESC"},
    {57, "SQLDATASOURCES"},      {8, "SQLDESCRIBECOL"},       {9, "SQLDISCONNECT"},        {71, "SQLDRIVERS"},
    {1005, "SQLENDTRAN"},        {11, "SQLEXECDIRECT"},       {12, "SQLEXECUTE"},          {13, "SQLFETCH"},
    {1021, "SQLFETCHSCROLL"},    {1006, "SQLFREEHANDLE"},     {16, "SQLFREESTMT"},         {1007, "SQLGETCONNECTATTR"},
    {17, "SQLGETCURSORNAME"},    {43, "SQLGETDATA"},          {1008, "SQLGETDESCFIELD"},   {1009, "SQLGETDESCREC"},
    {1010, "SQLGETDIAGFIELD"},   {1011, "SQLGETDIAGREC"},     {1012, "SQLGETENVATTR"},     {44, "SQLGETFUNCTIONS"},
    {45, "SQLGETINFO"},          {1014, "SQLGETSTMTATTR"},    {47, "SQLGETTYPEINFO"},      {18, "SQLNUMRESULTCOLS"},
    {48, "SQLPARAMDATA"},        {19, "SQLPREPARE"},          {49, "SQLPUTDATA"},          {20, "SQLROWCOUNT"},
    {1016, "SQLSETCONNECTATTR"}, {50, "SQLSETCONNECTOPTION"}, {21, "SQLSETCURSORNAME"},    {1017, "SQLSETDESCFIELD"},
    {1018, "SQLSETDESCREC"},     {1019, "SQLSETENVATTR"},     {69, "SQLSETSCROLLOPTIONS"}, {1020, "SQLSETSTMTATTR"},
    {40, "SQLCOLUMNS"},          {52, "SQLSPECIALCOLUMNS"},   {53, "SQLSTATISTICS"},       {54, "SQLTABLES"},
    {72, "SQLBINDPARAMETER"},    {55, "SQLBROWSECONNECT"},    {24, "SQLBULKOPERATIONS"},   {56, "SQLCOLUMNPRIVILEGES"},
    {58, "SQLDESCRIBEPARAM"},    {41, "SQLDRIVERCONNECT"},    {60, "SQLFOREIGNKEYS"},      {61, "SQLMORERESULTS"},
    {62, "SQLNATIVESQL"},        {63, "SQLNUMPARAMS"},        {65, "SQLPRIMARYKEYS"},      {66, "SQLPROCEDURECOLUMNS"},
    {67, "SQLPROCEDURES"},       {68, "SQLSETPOS"},           {70, "SQLTABLEPRIVILEGES"},  {0, nullptr},
};

// Rows need no order, but a new one must go before the null-name row, which is the only thing that
// ends a search.
const odbc_name odbc2_connect_option_names[] = {
    {101, "ACCESS_MODE", 1},  {102, "AUTOCOMMIT", 1},    {109, "CURRENT_QUALIFIER", 0}, {103, "LOGIN_TIMEOUT", 1},
    {110, "ODBC_CURSORS", 1}, {104, "OPT_TRACE", 1},     {105, "OPT_TRACEFILE", 0},     {112, "PACKET_SIZE", 1},
    {111, "QUIET_MODE", 1},   {106, "TRANSLATE_DLL", 0}, {107, "TRANSLATE_OPTION", 1},  {108, "TXN_ISOLATION", 1},
    {0, nullptr, 0},
};

const odbc_name column_attribute_names[] = {
    {11, "AUTO_UNIQUE_VALUE", 1},
    {12, "CASE_SENSITIVE", 1},
    {2, "CONCISE_TYPE", 1},
    {1001, "COUNT", 1},
    {6, "DISPLAY_SIZE", 1},
    {9, "FIXED_PREC_SCALE", 1},
    {1003, "LENGTH", 1},
    {1008, "NULLABLE", 1},
    {32, "NUM_PREC_RADIX", 1},
    {1013, "OCTET_LENGTH", 1},
    {1005, "PRECISION", 1},
    {1006, "SCALE", 1},
    {13, "SEARCHABLE", 1},
    {1002, "TYPE", 1},
    {1012, "UNNAMED", 1},
    {8, "UNSIGNED", 1},
    {10, "UPDATABLE", 1},
    {7, "COLUMN_NULLABLE", 1},
    {3, "COLUMN_LENGTH", 1},
    {4, "COLUMN_PRECISION", 1},
    {5, "COLUMN_SCALE", 1},
    {22, "BASE_COLUMN_NAME", 0},
    {23, "BASE_TABLE_NAME", 0},
    {17, "CATALOG_NAME", 0},
    {18, "LABEL", 0},
    {27, "LITERAL_PREFIX", 0},
    {28, "LITERAL_SUFFIX", 0},
    {29, "LOCAL_TYPE_NAME", 0},
    {1011, "NAME", 0},
    {16, "SCHEMA_NAME", 0},
    {15, "TABLE_NAME", 0},
    {14, "TYPE_NAME", 0},
    {1, "COLUMN_NAME", 0},
    {0, nullptr, 0},
};

// QUIET_MODE is kind 3 here, shown as a pointer, although the ODBC 2 table shows the same
// identifier 111 as a number.
const odbc_name connection_attribute_names[] = {
    {1209, "CONNECTION_DEAD", 1},
    {101, "ACCESS_MODE", 1},
    {4, "ASYNC_ENABLE", 1},
    {10001, "AUTO_IPD", 2},
    {102, "AUTOCOMMIT", 1},
    {113, "CONNECTION_TIMEOUT", 1},
    {109, "CURRENT_CATALOG", 0},
    {103, "LOGIN_TIMEOUT", 1},
    {10014, "METADATA_ID", 1},
    {110, "ODBC_CURSORS", 1},
    {112, "PACKET_SIZE", 1},
    {111, "QUIET_MODE", 3},
    {104, "TRACE", 1},
    {105, "TRACEFILE", 0},
    {107, "TRANSLATE_OPTION", 1},
    {108, "TXN_ISOLATION", 1},
    {0, nullptr, 0},
};

// QUERY_TIMEOUT has identifier 0, the same as the closing row, so the end of a table can be told
// only by its null name. Kind 1 means pointer here, not number as in the connection tables.
const odbc_name statement_attribute_names[] = {
    {10011, "APP_PARAM_DESC", 1},
    {10010, "APP_ROW_DESC", 1},
    {4, "ASYNC_ENABLE", 0},
    {7, "CONCURRENCY", 0},
    {-1, "CURSOR_SCROLLABLE", 0},
    {-2, "CURSOR_SENSITIVITY", 0},
    {6, "CURSOR_TYPE", 0},
    {15, "ENABLE_AUTO_IPD", 0},
    {16, "FETCH_BOOKMARK_PTR", 1},
    {10013, "IMP_PARAM_DESC", 1},
    {10012, "IMP_ROW_DESC", 1},
    {8, "KEYSET_SIZE", 0},
    {3, "MAX_LENGTH", 0},
    {1, "MAX_ROWS", 0},
    {10014, "METADATA_ID", 0},
    {2, "NOSCAN", 0},
    {17, "PARAM_BIND_OFFSET_PTR", 1},
    {18, "PARAM_BIND_TYPE", 0},
    {19, "PARAM_OPERATION_PTR", 1},
    {20, "PARAM_STATUS_PTR", 1},
    {21, "PARAMS_PROCESSED_PTR", 1},
    {22, "PARAMSET_SIZE", 0},
    {0, "QUERY_TIMEOUT", 0},
    {11, "RETRIEVE_DATA", 0},
    {27, "ROW_ARRAY_SIZE", 0},
    {23, "ROW_BIND_OFFSET_PTR", 1},
    {5, "ROW_BIND_TYPE", 0},
    {14, "ROW_NUMBER", 0},
    {24, "ROW_OPERATION_PTR", 1},
    {25, "ROW_STATUS_PTR", 1},
    {26, "ROWS_FETCHED_PTR", 1},
    {10, "SIMULATE_CURSOR", 0},
    {12, "USE_BOOKMARKS", 0},
    {9, "ROWSET_SIZE", 0},
    {1225, "SOPT_SS_TEXTPTR_LOGGING", 0},
    {1226, "SOPT_SS_CURRENT_COMMAND", 0},
    {1227, "SOPT_SS_HIDDEN_COLUMNS", 0},
    {1228, "SOPT_SS_NOBROWSETABLE", 0},
    {1229, "SOPT_SS_REGIONALIZE", 0},
    {1230, "SOPT_SS_CURSOR_OPTIONS", 0},
    {1231, "SOPT_SS_NOCOUNT_STATS", 0},
    {1232, "SOPT_SS_DEFER_PREPARE", 0},
    {0, nullptr, 0},
};

// Kinds 0 and 1 both end in the hexadecimal branch of log_named_value, so moving a row between
// them leaves the log unchanged.
const odbc_name descriptor_field_names[] = {
    {20, "ARRAY_SIZE", 0},
    {26, "DATETIME_INTERVAL_PRECISION", 0},
    {1003, "LENGTH", 0},
    {32, "NUM_PREC_RADIX", 0},
    {1013, "OCTET_LENGTH", 0},
    {25, "BIND_TYPE", 0},
    {11, "AUTO_UNIQUE_VALUE", 0},
    {12, "CASE_SENSITIVE", 0},
    {6, "DISPLAY_SIZE", 0},
    {1001, "COUNT", 1},
    {2, "CONCISE_TYPE", 1},
    {1007, "DATETIME_INTERVAL_CODE", 1},
    {33, "PARAMETER_TYPE", 1},
    {1006, "SCALE", 1},
    {1002, "TYPE", 1},
    {1012, "UNNAMED", 1},
    {1099, "ALLOC_TYPE", 1},
    {9, "FIXED_PREC_SCALE", 1},
    {1008, "NULLABLE", 1},
    {1005, "PRECISION", 1},
    {13, "SEARCHABLE", 1},
    {8, "UNSIGNED", 1},
    {10, "UPDATABLE", 1},
    {1011, "NAME", 3},
    {22, "BASE_COLUMN_NAME", 3},
    {23, "BASE_TABLE_NAME", 3},
    {17, "CATALOG_NAME", 3},
    {18, "LABEL", 3},
    {27, "LITERAL_PREFIX", 3},
    {28, "LITERAL_SUFFIX", 3},
    {29, "LOCAL_TYPE_NAME", 3},
    {16, "DESC_SCHEMA_NAME", 3},
    {15, "TABLE_NAME", 3},
    {14, "TYPE_NAME", 3},
    {21, "ARRAY_STATUS_PTR", 2},
    {34, "ROWS_PROCESSED_PTR", 2},
    {1010, "DATA_PTR", 2},
    {1009, "INDICATOR_PTR", 2},
    {1004, "OCTET_LENGTH_PTR", 2},
    {24, "BIND_OFFSET_PTR", 2},
    {0, nullptr, 0},
};

namespace {

constexpr char unknown_stmt_attr[] = "Unknown Statement attribute";
// Takes the place of the value when no row was found, because without a kind nothing tells whether
// the value may be read through.
constexpr char not_determined[] = "non-determined-value-type";

const char *text_or_empty(const void *p)
{
    // Passing a null pointer to %s is undefined, so a null value is logged as an empty string.
    return p ? static_cast<const char *>(p) : "";
}

unsigned long as_number(SQLPOINTER value)
{
    // A pointer cannot be cast straight to an integer type too narrow for it, hence the step
    // through uintptr_t.
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(value));
}

}  // namespace

const odbc_function_name *find_function_name(int id)
{
    // Narrowing makes the argument comparable with the int16 rows, so only its low 16 bits count:
    // 65537 becomes 1 and finds SQLALLOCCONNECT.
    const auto key = static_cast<std::int16_t>(id);
    for (const odbc_function_name *f = odbc_function_names; f->name; ++f)
        if (f->id == key)
            return f;
    return nullptr;
}

const odbc_name *find_odbc_name(const odbc_name *table, long id)
{
    const auto key = static_cast<std::int16_t>(id);
    for (const odbc_name *n = table; n && n->name; ++n)
        if (n->id == key)
            return n;
    return nullptr;
}

void log_get_functions(int function_id, const SQLUSMALLINT *supported)
{
    if (!supported)
        return;
    // The shape of supported depends on function_id, so the right branch must be chosen before it
    // is indexed: a bitmap, an array of words, or a single word.
    if (function_id == SQL_API_ODBC3_ALL_FUNCTIONS) {
        log_msg("\tSupported\t\t!Supported\n");
        for (const odbc_function_name *f = odbc_function_names; f->name; ++f) {
            // Going through uint16 turns a negative identifier into a large one, which the size
            // test then rejects instead of indexing before the array.
            const int id = static_cast<std::uint16_t>(f->id);
            // Each word holds 16 functions. SQLALLOCHANDLE, 1001, is word 62 (1001 >> 4) and bit 9
            // (1001 & 15). The size test must come first, since it guards the read.
            const bool on = id < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16 && ((supported[id >> 4] >> (id & 0xF)) & 1);
            log_msg(on ? "\t%s\n" : "\t\t\t\t%s\n", f->name);
        }
    } else if (function_id == SQL_API_ALL_FUNCTIONS) {
        log_msg("\tSupported\t\t!Supported");
        for (const odbc_function_name *f = odbc_function_names; f->name; ++f) {
            // This array has one element per identifier and stops at 99, so rows such as
            // SQLALLOCHANDLE (1001) would be read past its end.
            if (f->id < 0 || f->id >= 100)
                continue;
            log_msg(supported[f->id] ? "\t%s\n" : "\t\t\t\t%s\n", f->name);
        }
    } else {
        const odbc_function_name *f = find_function_name(function_id);
        log_msg("\t%s %s Supported\n", f ? f->name : "UNKNOWN", supported[0] ? "" : "NOT");
    }
}

void log_set_connect_option(int option, SQLULEN value)
{
    const odbc_name *n = find_odbc_name(odbc2_connect_option_names, option);
    if (!n) {
        log_msg("\tUNKNOWN Connection attribute - perhaps a STMT option\t%s\n", not_determined);
        return;
    }
    // No line feed yet: the branch for the kind ends the line with the value.
    log_msg("\t%s", n->name);
    if (n->kind == 1)
        log_msg("\t0x%lx\n", static_cast<unsigned long>(value));
    else if (n->kind == 0)
        log_msg("\t%s\n", text_or_empty(reinterpret_cast<const void *>(value)));
    else
        log_msg("\t<UNKNOWN value type>\n");
}

void log_col_attribute(unsigned column, int field, const char *text, const SQLLEN *number)
{
    log_msg("\tColumn: %u ", column);
    const odbc_name *n = find_odbc_name(column_attribute_names, field);
    if (!n) {
        log_msg("\tUNKNOWN\t%s\n", not_determined);
        return;
    }
    log_msg("\t%s", n->name);
    // A null number is logged as 0x0, and a negative one as its unsigned bit pattern.
    if (n->kind == 1)
        log_msg("\t0x%lx\n", static_cast<unsigned long>(number ? *number : 0));
    else
        log_msg("\t%s\n", text_or_empty(text));
}

void log_connect_attr(long attribute, SQLPOINTER value, int flags)
{
    const odbc_name *n = find_odbc_name(connection_attribute_names, attribute);
    if (!n) {
        log_msg("\tUNKNOWN\t%s\n", not_determined);
        return;
    }
    // Bit 0 matters for numbers and pointers only; text is taken from the address in both cases.
    const bool direct = (flags & 1) != 0;
    log_msg("\t%s\t", n->name);
    switch (n->kind) {
    case 1: {
        // Integer connection attributes are 32-bit: read no more than that.
        SQLUINTEGER v = 0;
        // A direct number sits in the pointer argument itself and is cut to 32 bits. Otherwise
        // value is an address, and a null one leaves v at 0.
        if (direct)
            v = static_cast<SQLUINTEGER>(as_number(value));
        else if (value)
            v = *static_cast<const SQLUINTEGER *>(value);
        log_msg("0x%lx\n", static_cast<unsigned long>(v));
        break;
    }
    case 0: log_msg("\t%s\n", text_or_empty(value)); break;
    case 2: log_msg("Read-Only attribute\n"); break;
    default: {
        // Without the direct flag, value holds the address of a pointer and is followed once; a
        // null address is logged as a null pointer.
        void *p = direct ? value : (value ? *static_cast<void *const *>(value) : nullptr);
        log_msg("\t%p\n", p);
        break;
    }
    }
}

namespace {

// Shared by the statement and descriptor routines: `pointer_kind` is the kind
// shown with %p, `text_kind` the one shown as text (-1: none).
const char *log_named_value(const odbc_name *table, long id, SQLPOINTER value, int mode, int pointer_kind,
                            int text_kind)
{
    const odbc_name *n = find_odbc_name(table, id);
    // Set even when the lookup fails, since the caller gets a name back in every mode.
    const char *name = n ? n->name : unknown_stmt_attr;
    if (mode == 2)
        return name;
    if (mode != 1) {
        log_msg("\t%s\n", name);
        return name;
    }
    log_msg("\t%s\t", name);
    // The null test must stay first, because the later branches read n->kind.
    if (!n)
        log_msg("UNKNOWN\t%s\n", not_determined);
    else if (n->kind == pointer_kind)
        log_msg("%p\n", value);
    else if (n->kind == text_kind)
        log_msg("%s\n", text_or_empty(value));
    else
        log_msg("0x%lx\n", as_number(value));
    return name;
}

}  // namespace

const char *log_stmt_attr(long attribute, SQLPOINTER value, int mode)
{
    // Kind 1 is the pointer kind; no row has kind -1, so a statement value is never followed as
    // text.
    return log_named_value(statement_attribute_names, attribute, value, mode, 1, -1);
}

const char *log_descriptor_field(long field, SQLPOINTER value, int mode)
{
    // Kind 3 values are followed as text and must point at a terminated string; kind 2 values are
    // printed as addresses only.
    return log_named_value(descriptor_field_names, field, value, mode, 2, 3);
}
