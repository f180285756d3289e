// ODBC type rules, the statement record and the name tables, checked against
// the constants of the driver manager's headers.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "kiv_names.h"
#include "kivlog.h"
#include "odbc_types.h"
#include "stmt.h"

namespace {

// Unknown SQL types write a log line whatever the mask: keep it out of the
// test's working directory.
struct LogToTemp : ::testing::Environment {
    // Kept from SetUp so that TearDown can delete the same file.
    std::string path;
    void SetUp() override
    {
        char tmpl[] = "/tmp/qm-types-log-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        // mkstemp is used only to reserve a unique name; the log is given the path, not this
        // descriptor.
        close(fd);
        path = tmpl;
        log_set_file(path.c_str());
    }
    void TearDown() override
    {
        // Close the log before its file is removed, so that the log does not go on holding a
        // deleted file.
        log_close();
        std::remove(path.c_str());
    }
};
// Environments must be registered before the tests run, and a namespace-scope initializer does
// that without a main of its own. The framework takes ownership of the object, so nothing here
// deletes it.
[[maybe_unused]] auto *const log_env = ::testing::AddGlobalTestEnvironment(new LogToTemp);

// A fixed-length C type is as long as its structure or integer in the
// driver manager's headers, whether or not a length is given.
TEST(GetTypeLen, FixedLengthsAreTheHeadersSizes)
{
    const struct {
        SQLSMALLINT type;
        std::size_t size;
    } cases[] = {
        {SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT)},
        {SQL_C_DATE, sizeof(SQL_DATE_STRUCT)},
        {SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT)},
        {SQL_C_TIME, sizeof(SQL_TIME_STRUCT)},
        {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)},
        {SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
        {SQL_C_INTERVAL_DAY, sizeof(SQL_INTERVAL_STRUCT)},
        {SQL_C_INTERVAL_MINUTE_TO_SECOND, sizeof(SQL_INTERVAL_STRUCT)},
        {SQL_C_GUID, sizeof(SQLGUID)},
        {SQL_C_SBIGINT, sizeof(SQLBIGINT)},
        {SQL_C_UBIGINT, sizeof(SQLUBIGINT)},
        {SQL_C_LONG, sizeof(SQLINTEGER)},
        {SQL_C_ULONG, sizeof(SQLUINTEGER)},
        {SQL_C_SHORT, sizeof(SQLSMALLINT)},
        {SQL_C_USHORT, sizeof(SQLUSMALLINT)},
        {SQL_C_FLOAT, sizeof(SQLREAL)},
        {SQL_C_DOUBLE, sizeof(SQLDOUBLE)},
        {SQL_C_TINYINT, sizeof(SQLSCHAR)},
        {SQL_C_UTINYINT, sizeof(SQLCHAR)},
        {SQL_C_BIT, sizeof(SQLCHAR)},
    };
    // The length 77 matches none of the sizes above, so a result taken from the argument instead
    // of the type would fail. Both flag values must give the same answer.
    for (const auto &c : cases)
        for (unsigned long flags : {0UL, TYPE_LEN_GIVEN})
            EXPECT_EQ(get_type_len(c.type, 77, flags), static_cast<SQLLEN>(c.size))
                << "type " << c.type << " flags " << flags;
}

TEST(GetTypeLen, VariableLengthTypes)
{
    // With flag 1 the given length counts. Character types add one for a terminator, so 10 becomes
    // 11, for wide text too, while binary stays at 10. Lengths of zero or less give 0, and so does
    // a missing flag. 2147483646 still gains its one, but 2147483647 stays as it is. SQL_C_DEFAULT
    // turns 0 into 4 and keeps 33. The result -1 stands for an unknown type, or for SQL_C_DEFAULT
    // without the flag.
    const struct {
        SQLSMALLINT type;
        SQLLEN length;
        unsigned long flags;
        SQLLEN expect;
    } cases[] = {
        {SQL_C_CHAR, 10, 1, 11},
        {SQL_C_CHAR, 10, 0, 0},
        {SQL_C_CHAR, 0, 1, 0},
        {SQL_C_CHAR, -3, 1, 0},
        {SQL_C_CHAR, 2147483647, 1, 2147483647},
        {SQL_C_CHAR, 2147483646, 1, 2147483647},
        {SQL_C_WCHAR, 10, 1, 11},
        {SQL_C_BINARY, 10, 1, 10},
        {SQL_C_BINARY, 10, 0, 0},
        {SQL_C_BINARY, -1, 1, 0},
        {SQL_C_DEFAULT, 0, 1, 4},
        {SQL_C_DEFAULT, 33, 1, 33},
        {SQL_C_DEFAULT, 33, 0, -1},
        {0, 5, 1, -1},
        {SQL_C_TYPE_TIMESTAMP + 1, 5, 1, -1},
        {114, 5, 1, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(get_type_len(c.type, c.length, c.flags), c.expect)
            << "type " << c.type << " length " << c.length << " flags " << c.flags;
}

TEST(GetTypeLen, CharOfTheLargestLengthDoesNotOverflow)
{
    // Adding one for the terminator would overflow a signed 64-bit value, which is undefined
    // behaviour, so the largest length must come back unchanged.
    EXPECT_EQ(get_type_len(SQL_C_CHAR, SQLLEN{0x7fffffffffffffff}, 1), SQLLEN{0x7fffffffffffffff});
}

// Golden cases of the default C type, among them the ones an application
// would not guess: wide and decimal columns travel as narrow text.
TEST(SqlType2CType, DefaultCTypes)
{
    // SQL_DECIMAL and SQL_NUMERIC part ways here: the first travels as text, the second as a
    // numeric structure. The old interval codes are not in the order of the new ones: -80 gives
    // 101 and -92 gives 113, but -86 gives 106 and not 107, so a fixed offset cannot replace the
    // mapping.
    const struct {
        SQLSMALLINT sql;
        SQLSMALLINT c;
    } cases[] = {
        {SQL_CHAR, SQL_C_CHAR},
        {SQL_WVARCHAR, SQL_C_CHAR},
        {SQL_DECIMAL, SQL_C_CHAR},
        {-150, SQL_C_CHAR},  // a driver-specific variant column
        {SQL_NUMERIC, SQL_C_NUMERIC},
        {SQL_INTEGER, SQL_C_LONG},
        {SQL_FLOAT, SQL_C_DOUBLE},
        {SQL_REAL, SQL_C_FLOAT},
        {SQL_BIGINT, SQL_C_SBIGINT},
        {SQL_LONGVARBINARY, SQL_C_BINARY},
        {SQL_TIMESTAMP, SQL_C_TIMESTAMP},  // datetime and interval types are their own C type
        {SQL_TYPE_DATE, SQL_C_TYPE_DATE},
        {SQL_INTERVAL_MINUTE_TO_SECOND, SQL_C_INTERVAL_MINUTE_TO_SECOND},
        // unixODBC's headers keep no names for the ODBC 2 interval codes; the
        // first, a middle and the last, as the driver managers define them.
        {-80, SQL_C_INTERVAL_YEAR},
        {-86, SQL_C_INTERVAL_SECOND},
        {-92, SQL_C_INTERVAL_MINUTE_TO_SECOND},
    };
    for (const auto &c : cases) {
        // 12345 is not among the expected codes, so a call that returns 0 without writing its
        // output is caught.
        SQLSMALLINT out = 12345;
        ASSERT_EQ(sqltype2ctype(c.sql, &out), 0) << c.sql;
        EXPECT_EQ(out, c.c) << "sql type " << c.sql;
    }
}

TEST(SqlType2CType, UnknownTypesFailAndLeaveOutputAlone)
{
    // Apart from the unknown type 0, these lie just outside known codes: -79 and -93 around the
    // old intervals, 94 after the datetime types, 114 after the new intervals. -151 has no default
    // C type although valid_sql_type accepts -150 and -155 on either side of it.
    for (SQLSMALLINT t : {SQLSMALLINT{SQL_UNKNOWN_TYPE}, SQLSMALLINT{-79}, SQLSMALLINT{-93}, SQLSMALLINT{94},
                          SQLSMALLINT{114}, SQLSMALLINT{-151}}) {
        SQLSMALLINT out = 777;
        EXPECT_EQ(sqltype2ctype(t, &out), -1) << t;
        // A caller may preset a fallback type, because a failed call does not overwrite it.
        EXPECT_EQ(out, 777);
    }
}

TEST(ValidTypes, CTypes)
{
    // The validity functions answer 0 for a good type and -1 for a bad one, so their result must
    // not be used as a truth value.
    for (int t :
         {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY, SQL_C_DEFAULT, SQL_C_NUMERIC, SQL_C_SBIGINT, SQL_C_UTINYINT, SQL_C_BIT,
          SQL_C_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, SQL_C_INTERVAL_YEAR, SQL_C_INTERVAL_MINUTE_TO_SECOND})
        EXPECT_EQ(valid_c_type(static_cast<SQLSMALLINT>(t)), 0) << t;
    // SQL type codes that are no C type, codes beside the accepted ranges,
    // and SQL_C_GUID, which this system does not take.
    for (int t :
         {0, SQL_DECIMAL, SQL_FLOAT, SQL_VARCHAR, SQL_LONGVARCHAR, SQL_VARBINARY, 100, 114, -29, -19, SQL_C_GUID})
        EXPECT_EQ(valid_c_type(static_cast<SQLSMALLINT>(t)), -1) << t;
}

TEST(ValidTypes, SqlTypes)
{
    // The accepted codes form several separate ranges. The rejected ones below mark their edges:
    // 13 follows SQL_VARCHAR (12), -12 follows SQL_GUID (-11), 90 and 94 enclose the datetime
    // types, 100 and 114 the intervals, -79 and -93 the old intervals, -149 and -156 the
    // driver-specific types.
    for (int t : {SQL_CHAR,
                  SQL_VARCHAR,
                  SQL_LONGVARCHAR,
                  SQL_WCHAR,
                  SQL_WVARCHAR,
                  SQL_WLONGVARCHAR,
                  SQL_DECIMAL,
                  SQL_NUMERIC,
                  SQL_SMALLINT,
                  SQL_INTEGER,
                  SQL_REAL,
                  SQL_FLOAT,
                  SQL_DOUBLE,
                  SQL_BIT,
                  SQL_TINYINT,
                  SQL_BIGINT,
                  SQL_BINARY,
                  SQL_VARBINARY,
                  SQL_LONGVARBINARY,
                  SQL_DATE,
                  SQL_TYPE_DATE,
                  SQL_TYPE_TIME,
                  SQL_TYPE_TIMESTAMP,
                  SQL_GUID,
                  SQL_INTERVAL_YEAR,
                  SQL_INTERVAL_DAY_TO_SECOND,
                  -80,
                  -92,
                  -150,
                  -155})
        EXPECT_EQ(valid_sql_type(static_cast<SQLSMALLINT>(t)), 0) << t;
    // Codes just beside each accepted range.
    for (int t : {0, 13, 90, 94, 100, 114, -12, -79, -93, -149, -156})
        EXPECT_EQ(valid_sql_type(static_cast<SQLSMALLINT>(t)), -1) << t;
}

TEST(TypeTests, DateTimeIntervalAndNumberClasses)
{
    // The sweep compares every code from -200 to 200 with the rule written out below, so a type
    // accepted by mistake fails as surely as one that is missed.
    for (int t = -200; t <= 200; ++t) {
        const auto s = static_cast<SQLSMALLINT>(t);
        // Dates and times have two sets of codes, 9 to 11 from ODBC 2 and 91 to 93 from ODBC 3,
        // and both count on the C side as well as the SQL side.
        const bool dt = t == 9 || t == 10 || t == 11 || t == 91 || t == 92 || t == 93;
        EXPECT_EQ(is_c_dt_type(s), dt ? 1 : 0) << t;
        EXPECT_EQ(is_sql_dt_type(s), dt ? 1 : 0) << t;
        EXPECT_EQ(is_c_interval_type(s), (t >= 101 && t <= 113) ? 1 : 0) << t;
        // Only the SQL test knows the old interval codes -92 to -80; as C types they are no
        // intervals, so the two functions are not interchangeable.
        EXPECT_EQ(is_sql_interval_type(s), ((t >= 101 && t <= 113) || (t >= -92 && t <= -80)) ? 1 : 0) << t;
    }
    for (SQLSMALLINT t : {SQL_NUMERIC, SQL_DECIMAL, SQL_FLOAT, SQL_REAL, SQL_DOUBLE})
        EXPECT_EQ(is_sql_number_type(t), 1) << t;
    // Integer types do not count as numbers here: the test holds for the decimal and floating
    // types only.
    for (SQLSMALLINT t : {SQL_INTEGER, SQL_SMALLINT, SQL_BIGINT, SQL_TINYINT, SQL_CHAR})
        EXPECT_EQ(is_sql_number_type(t), 0) << t;
    // The same 4 that get_type_len gives for SQL_C_DEFAULT with length 0.
    EXPECT_EQ(max_c_type_len(), 4);
}

TEST(DescriptorCodes, DateTimeSubCodes)
{
    // The sub-code is written with flags 1, 2 or 3, but not with 0 or 4, and only for a datetime
    // type. Old and new codes share one sub-code: SQL_DATE and SQL_TYPE_DATE both give
    // SQL_CODE_DATE.
    const struct {
        SQLSMALLINT type;
        unsigned long flags;
        SQLSMALLINT sub;
    } cases[] = {
        {SQL_DATE, 1, SQL_CODE_DATE},
        {SQL_TYPE_DATE, 2, SQL_CODE_DATE},
        {SQL_TIME, 1, SQL_CODE_TIME},
        {SQL_TYPE_TIME, 3, SQL_CODE_TIME},
        {SQL_TIMESTAMP, 1, SQL_CODE_TIMESTAMP},
        {SQL_TYPE_TIMESTAMP, 1, SQL_CODE_TIMESTAMP},
        {SQL_TYPE_DATE, 0, 99},
        {SQL_INTEGER, 1, 99},
        {SQL_TYPE_DATE, 4, 99},
    };
    for (const auto &c : cases) {
        // 99 is no sub-code used here, so finding it afterwards proves that the call left the
        // field alone.
        SQLSMALLINT verbose = 0, concise = 0, sub = 99;
        set_dt_codes_from_a_type(c.type, &verbose, &concise, &sub, c.flags);
        // The verbose type becomes SQL_DATETIME even for SQL_INTEGER: the function does not check
        // the class of the type, so callers have to pick the right one of the two functions first.
        EXPECT_EQ(verbose, SQL_DATETIME);
        // The concise type is stored as given; SQL_DATE is not changed into SQL_TYPE_DATE.
        EXPECT_EQ(concise, c.type);
        EXPECT_EQ(sub, c.sub) << "type " << c.type << " flags " << c.flags;
    }
}

TEST(DescriptorCodes, IntervalSubCodes)
{
    // For the new interval codes the sub-code is the type less 100, so
    // SQL_INTERVAL_MINUTE_TO_SECOND, 113, gives 13. The old code -86 gets no sub-code even with
    // flag 1, although sqltype2ctype can map it.
    const struct {
        SQLSMALLINT type;
        unsigned long flags;
        SQLSMALLINT sub;
    } cases[] = {
        {SQL_INTERVAL_MINUTE_TO_SECOND, 1, SQL_CODE_MINUTE_TO_SECOND},
        {SQL_INTERVAL_YEAR, 2, SQL_CODE_YEAR},
        {SQL_INTERVAL_DAY_TO_SECOND, 1, SQL_CODE_DAY_TO_SECOND},
        {SQL_INTERVAL_MINUTE_TO_SECOND, 0, 99},
        {-86, 1, 99},
    };
    for (const auto &c : cases) {
        SQLSMALLINT verbose = 0, concise = 0, sub = 99;
        set_interval_codes_from_a_type(c.type, &verbose, &concise, &sub, c.flags);
        EXPECT_EQ(verbose, SQL_INTERVAL);
        EXPECT_EQ(concise, c.type);
        EXPECT_EQ(sub, c.sub) << "type " << c.type << " flags " << c.flags;
    }
}

TEST(StatementRecord, FreshRecordIsTaggedAndEmpty)
{
    // Only the address matters: the record keeps the pointer, and the test compares it without
    // looking behind it.
    int conn = 0;
    stmt_record *s = allocate_statement(&conn);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(stmt_tag_ok(s));
    // The length is given because the tag is compared as four characters, without relying on a
    // terminator after them.
    EXPECT_EQ(std::string(s->tag, 4), "STMT");
    EXPECT_EQ(s->connection, &conn);
    // These two fields start at -1, so filling a new record with zeros is not enough to make it
    // ready.
    EXPECT_EQ(s->dae_param, -1);
    EXPECT_EQ(s->diag.error_remaining, -1);
    EXPECT_EQ(s->diag.records, nullptr);
    EXPECT_EQ(s->diag.record_count, 0);
    EXPECT_EQ(s->next, nullptr);
    EXPECT_EQ(s->previous, nullptr);
    // A fresh record has no descriptors, neither implicit nor current ones, so code must attach
    // them before it follows any of these pointers.
    for (void *d : {s->implicit_apd, s->implicit_ard, s->implicit_ipd, s->implicit_ird, s->apd, s->ard, s->ipd, s->ird})
        EXPECT_EQ(d, nullptr);
    EXPECT_EQ(s->flags, 0u);
    EXPECT_EQ(s->last_sql, nullptr);
    for (SQLULEN w : s->attr_cache)
        EXPECT_EQ(w, 0u);
    free_statement(s);
}

TEST(StatementRecord, HandleAndPointerWordsHoldNativeValues)
{
    stmt_record *s = allocate_statement(nullptr);
    ASSERT_NE(s, nullptr);
    // Both words must be as wide as a pointer: a 32-bit field would cut off the upper half of an
    // address on a 64-bit system. Checked at compile time, so a change of type stops the build.
    static_assert(sizeof(s->peer.driver) == sizeof(void *));
    static_assert(sizeof(s->attr_cache[0]) == sizeof(void *));
    int target = 0;
    s->peer.driver = reinterpret_cast<SQLHSTMT>(&target);
    // An attribute may be a number or an address, so the cache keeps both in the same integer
    // word, and the cast back must give the same pointer.
    s->attr_cache[5] = reinterpret_cast<SQLULEN>(&target);
    EXPECT_EQ(reinterpret_cast<int *>(s->peer.driver), &target);
    EXPECT_EQ(reinterpret_cast<int *>(s->attr_cache[5]), &target);
    free_statement(s);
}

TEST(StatementRecord, FreeReleasesDiagnosticsAndSqlText)
{
    stmt_record *s = allocate_statement(nullptr);
    ASSERT_NE(s, nullptr);
    // Gives the record a diagnostic to own, so that the release has more to free than the record
    // itself.
    post_error(&s->diag, DIAG_FROM_SERVER, 1, 0, nullptr, nullptr, 0, 0, nullptr, "HY000", "x");
    // The text is allocated with strdup because free_statement releases it; last_sql must not
    // point to a literal or to a buffer of the caller.
    s->last_sql = strdup("select 1");
    free_statement(s);  // the leak checker of the sanitizer build catches a miss
    // A null record is accepted, so cleanup code need not test for it.
    free_statement(nullptr);
}

// ---- name tables

TEST(NameTables, FunctionIdsMatchHeaderConstants)
{
    // Every function name is the header's SQL_API_ constant spelt in capitals.
    const struct {
        // The macro F makes both members from one word: F(SQLFETCH) gives SQL_API_SQLFETCH and
        // "SQLFETCH", so number and name cannot drift apart in this list.
        int id;
        const char *name;
    } cases[] = {
#define F(n) {SQL_API_##n, #n}
        F(SQLALLOCCONNECT),   F(SQLALLOCENV),         F(SQLALLOCSTMT),        F(SQLERROR),
        F(SQLFREEENV),        F(SQLFREECONNECT),      F(SQLGETCONNECTOPTION), F(SQLGETSTMTOPTION),
        F(SQLPARAMOPTIONS),   F(SQLSETSTMTOPTION),    F(SQLTRANSACT),         F(SQLEXTENDEDFETCH),
        F(SQLALLOCHANDLE),    F(SQLALLOCHANDLESTD),   F(SQLBINDCOL),          F(SQLCANCEL),
        F(SQLCLOSECURSOR),    F(SQLCOLATTRIBUTE),     F(SQLCONNECT),          F(SQLCOPYDESC),
        F(SQLDATASOURCES),    F(SQLDESCRIBECOL),      F(SQLDISCONNECT),       F(SQLDRIVERS),
        F(SQLENDTRAN),        F(SQLEXECDIRECT),       F(SQLEXECUTE),          F(SQLFETCH),
        F(SQLFETCHSCROLL),    F(SQLFREEHANDLE),       F(SQLFREESTMT),         F(SQLGETCONNECTATTR),
        F(SQLGETCURSORNAME),  F(SQLGETDATA),          F(SQLGETDESCFIELD),     F(SQLGETDESCREC),
        F(SQLGETDIAGFIELD),   F(SQLGETDIAGREC),       F(SQLGETENVATTR),       F(SQLGETFUNCTIONS),
        F(SQLGETINFO),        F(SQLGETSTMTATTR),      F(SQLGETTYPEINFO),      F(SQLNUMRESULTCOLS),
        F(SQLPARAMDATA),      F(SQLPREPARE),          F(SQLPUTDATA),          F(SQLROWCOUNT),
        F(SQLSETCONNECTATTR), F(SQLSETCONNECTOPTION), F(SQLSETCURSORNAME),    F(SQLSETDESCFIELD),
        F(SQLSETDESCREC),     F(SQLSETENVATTR),       F(SQLSETSCROLLOPTIONS), F(SQLSETSTMTATTR),
        F(SQLCOLUMNS),        F(SQLSPECIALCOLUMNS),   F(SQLSTATISTICS),       F(SQLTABLES),
        F(SQLBINDPARAMETER),  F(SQLBROWSECONNECT),    F(SQLBULKOPERATIONS),   F(SQLCOLUMNPRIVILEGES),
        F(SQLDESCRIBEPARAM),  F(SQLDRIVERCONNECT),    F(SQLFOREIGNKEYS),      F(SQLMORERESULTS),
        F(SQLNATIVESQL),      F(SQLNUMPARAMS),        F(SQLPRIMARYKEYS),      F(SQLPROCEDURECOLUMNS),
        F(SQLPROCEDURES),     F(SQLSETPOS),           F(SQLTABLEPRIVILEGES),
#undef F
    };
    for (const auto &c : cases) {
        const odbc_function_name *f = find_function_name(c.id);
        // Has to be an ASSERT: the next line reads through the pointer.
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_STREQ(f->name, c.name);
    }
}

// One expected row of a name table: the header's number, the name to be logged and the kind stored
// beside it.
struct NamedId {
    long id;
    const char *name;
    // Kinds must be compared table by table: QUIET_MODE has kind 1 among the ODBC 2 connect
    // options but 3 among the connection attributes.
    int kind;
};

// A missing identifier ends only this call, because a failed ASSERT returns from the helper; the
// calling test goes on to its next table.
void expect_table(const odbc_name *table, std::initializer_list<NamedId> cases)
{
    for (const NamedId &c : cases) {
        const odbc_name *n = find_odbc_name(table, c.id);
        ASSERT_NE(n, nullptr) << c.name;
        EXPECT_STREQ(n->name, c.name);
        EXPECT_EQ(n->kind, c.kind) << c.name;
    }
}

TEST(NameTables, AttributeIdsMatchHeaderConstants)
{
    // Names are stored without the SQL_ prefix here, and in the tables below mostly without
    // SQL_ATTR_ or SQL_DESC_ as well.
    expect_table(odbc2_connect_option_names, {{SQL_ACCESS_MODE, "ACCESS_MODE", 1},
                                              {SQL_CURRENT_QUALIFIER, "CURRENT_QUALIFIER", 0},
                                              {SQL_OPT_TRACEFILE, "OPT_TRACEFILE", 0},
                                              {SQL_TXN_ISOLATION, "TXN_ISOLATION", 1},
                                              {SQL_TRANSLATE_DLL, "TRANSLATE_DLL", 0},
                                              {SQL_QUIET_MODE, "QUIET_MODE", 1}});
    // This table holds ODBC 2 and ODBC 3 identifiers side by side. SQL_COLUMN_NAME and
    // SQL_DESC_NAME are different numbers, so each has its own row, and the older one keeps
    // COLUMN_ in its name.
    expect_table(column_attribute_names, {{SQL_DESC_AUTO_UNIQUE_VALUE, "AUTO_UNIQUE_VALUE", 1},
                                          {SQL_DESC_COUNT, "COUNT", 1},
                                          {SQL_COLUMN_PRECISION, "COLUMN_PRECISION", 1},
                                          {SQL_DESC_NAME, "NAME", 0},
                                          {SQL_COLUMN_NAME, "COLUMN_NAME", 0},
                                          {SQL_DESC_BASE_TABLE_NAME, "BASE_TABLE_NAME", 0},
                                          {SQL_DESC_OCTET_LENGTH, "OCTET_LENGTH", 1}});
    expect_table(connection_attribute_names, {{SQL_ATTR_CONNECTION_DEAD, "CONNECTION_DEAD", 1},
                                              {SQL_ATTR_AUTO_IPD, "AUTO_IPD", 2},
                                              {SQL_ATTR_CURRENT_CATALOG, "CURRENT_CATALOG", 0},
                                              {SQL_ATTR_QUIET_MODE, "QUIET_MODE", 3},
                                              {SQL_ATTR_METADATA_ID, "METADATA_ID", 1},
                                              {SQL_ATTR_CONNECTION_TIMEOUT, "CONNECTION_TIMEOUT", 1}});
    // In these rows kind 1 goes with descriptor handles and pointers, and 0 with plain numbers.
    // The driver-specific 1232 is found like a standard attribute.
    expect_table(statement_attribute_names, {{SQL_ATTR_APP_PARAM_DESC, "APP_PARAM_DESC", 1},
                                             {SQL_ATTR_CURSOR_SCROLLABLE, "CURSOR_SCROLLABLE", 0},
                                             {SQL_ATTR_CURSOR_SENSITIVITY, "CURSOR_SENSITIVITY", 0},
                                             {SQL_ATTR_QUERY_TIMEOUT, "QUERY_TIMEOUT", 0},
                                             {SQL_ATTR_ROW_STATUS_PTR, "ROW_STATUS_PTR", 1},
                                             {SQL_ATTR_ROW_ARRAY_SIZE, "ROW_ARRAY_SIZE", 0},
                                             {SQL_ROWSET_SIZE, "ROWSET_SIZE", 0},
                                             {SQL_ATTR_FETCH_BOOKMARK_PTR, "FETCH_BOOKMARK_PTR", 1},
                                             {1232, "SOPT_SS_DEFER_PREPARE", 0}});
    // SQL_DESC_SCHEMA_NAME is the exception among these rows: its stored name keeps DESC_, so
    // names cannot be derived from the constants by a fixed rule.
    expect_table(descriptor_field_names, {{SQL_DESC_ARRAY_SIZE, "ARRAY_SIZE", 0},
                                          {SQL_DESC_ALLOC_TYPE, "ALLOC_TYPE", 1},
                                          {SQL_DESC_SCHEMA_NAME, "DESC_SCHEMA_NAME", 3},
                                          {SQL_DESC_DATA_PTR, "DATA_PTR", 2},
                                          {SQL_DESC_DATETIME_INTERVAL_CODE, "DATETIME_INTERVAL_CODE", 1},
                                          {SQL_DESC_BIND_OFFSET_PTR, "BIND_OFFSET_PTR", 2}});
}

TEST(NameTables, IdentifiersAreUniqueWithinEachTable)
{
    // A lookup by number can return just one row, so a repeated number would leave the other row
    // unreachable.
    for (const odbc_name *table : {odbc2_connect_option_names, column_attribute_names, connection_attribute_names,
                                   statement_attribute_names, descriptor_field_names}) {
        // Starts empty for each table, since the same number may well appear in two of them:
        // uniqueness is needed only within one.
        std::set<int> seen;
        // A row with a null name ends the table; without it this loop would run past the array.
        for (const odbc_name *n = table; n->name; ++n)
            EXPECT_TRUE(seen.insert(n->id).second) << n->name;
    }
    // Function names have a row type of their own, so they are walked separately, by the same end
    // rule.
    std::set<int> seen;
    for (const odbc_function_name *f = odbc_function_names; f->name; ++f)
        EXPECT_TRUE(seen.insert(f->id).second) << f->name;
}

TEST(NameTables, UnknownIdentifiers)
{
    // The find functions answer null for an unknown number, so their callers must test the result.
    EXPECT_EQ(find_function_name(4242), nullptr);
    EXPECT_EQ(find_odbc_name(connection_attribute_names, 4242), nullptr);
    // The log function gives a fixed text instead of null, so its result can go straight into a
    // log line.
    EXPECT_STREQ(log_stmt_attr(4242, nullptr, 2), "Unknown Statement attribute");
    EXPECT_STREQ(log_stmt_attr(SQL_ATTR_ROW_ARRAY_SIZE, nullptr, 2), "ROW_ARRAY_SIZE");
    EXPECT_STREQ(log_descriptor_field(SQL_DESC_INDICATOR_PTR, nullptr, 2), "INDICATOR_PTR");
}

}  // namespace
