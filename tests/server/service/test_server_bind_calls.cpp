// Bound columns, bound parameters and statement attributes against SQLite
// and PostgreSQL: the sizes of the server's own buffers, which attributes
// reach the driver and which buffers they make or free, and the ownership
// order through growth, failed binds and fetches (run under ASan, a driver
// write into a freed or short buffer fails the test).
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "odbc_types.h"
#include "service/server_bind_calls.h"
#include "service/server_desc_calls.h"
#include "settings/server_settings.h"
#include "settings/server_flags.h"
#include "server_odbc_fixture.h"
#include "test_dm_seam.h"

namespace {

using qmtest::PG;
using qmtest::SQLITE;

// Runs each test once per data source, on a connection and a statement of its own. The accessors
// look the statement up by its id at every call and read its descriptor pointers afresh, so a test
// sees a descriptor that was swapped or a buffer that moved during the call before. The usual
// pattern is to clear the driver call counts, make one server call, then compare the descriptor
// records with what the driver was told.
class BindCalls : public qmtest::ServerOdbc, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        qmtest::ServerOdbc::SetUp();
        // A skip in the base class only returns from the base class's SetUp, so it has to be
        // tested here before a connection is opened.
        if (IsSkipped())
            return;
        dbc_ = connected(GetParam());
        stmt_ = alloc(SQL_HANDLE_STMT, dbc_);
        // Connecting and allocating may reach the driver too. Clearing the counts last lets a test
        // expect exact numbers from its first call on.
        test_dm_reset();
    }
    server_stmt *stmt() { return lookup_stmt(stmt_); }
    server_desc *ard() { return static_cast<server_desc *>(stmt()->ard); }
    server_desc *apd() { return static_cast<server_desc *>(stmt()->apd); }
    server_desc *ipd() { return static_cast<server_desc *>(stmt()->ipd); }
    server_desc *ird() { return static_cast<server_desc *>(stmt()->ird); }
    // For pointer attributes the value is only a yes or no: 1 asks the server to make a buffer of
    // its own, 0 to drop it. No address of the caller's is meant.
    SQLRETURN set_attr(SQLINTEGER attribute, SQLLEN value)
    {
        return s_sql_set_stmt_attr_integer(stmt_, attribute, value, 0);
    }
    std::string diag() { return first_diag(SQL_HANDLE_STMT, stmt_); }
    // Reads the first diagnostic record directly; a statement without records, or a record without
    // an origin, gives an empty string.
    std::string class_origin()
    {
        const diag_record *first = stmt()->diag.records;
        return first && first->class_origin ? first->class_origin : "";
    }
    std::uint32_t dbc_ = 0, stmt_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Sources, BindCalls, ::testing::Values(SQLITE, PG));

// ---- buffer sizes --------------------------------------------------------------

struct column_case {
    // One bind and the record it must leave. data_bytes is the size of the whole buffer over the
    // expected rows, not of one value.
    SQLSMALLINT c_type;
    SQLLEN buffer_length;
    SQLULEN array_size, rowset_size;  // as the ARD keeps them
    std::size_t data_bytes;
    SQLULEN rows;
};

// The buffer is the bytes of one value times the larger of array and rowset size, with 1 as the
// least. Text takes one byte more per row, so SQL_C_CHAR of 10 with sizes 3 and 5 gives 11 * 5 =
// 55, and SQL_C_WCHAR of 8 over 2 rows gives 9 * 2 = 18. Binary adds nothing: 7 * 2 = 14. Fixed
// types ignore BufferLength: a timestamp is 16 bytes, so 4 rows take 64.
TEST_P(BindCalls, BoundColumnBuffersHoldTheTypeForEveryRow)
{
    const column_case cases[] = {
        {SQL_C_LONG, 0, 10, 1, 40, 10},
        {SQL_C_LONG, 0, 0, 0, 4, 1},  // no rows count as one
        {SQL_C_CHAR, 10, 1, 1, 11, 1},
        {SQL_C_CHAR, 10, 3, 5, 55, 5},  // the larger of array and rowset size
        {SQL_C_WCHAR, 8, 2, 1, 18, 2},
        {SQL_C_BINARY, 7, 2, 1, 14, 2},
        {SQL_C_TYPE_TIMESTAMP, 0, 4, 1, 64, 4},
        {SQL_C_NUMERIC, 0, 2, 1, 38, 2},
    };
    for (const column_case &c : cases) {
        if (c.c_type == SQL_C_NUMERIC && std::string(GetParam()) == SQLITE)
            continue;  // the SQLite driver binds no SQL_C_NUMERIC
        SCOPED_TRACE("C type " + std::to_string(c.c_type) + " BufferLength " + std::to_string(c.buffer_length));
        ard()->array_size = c.array_size;
        ard()->rowset_size = c.rowset_size;
        // The fourth and the last argument say whether the caller has a data buffer and a length
        // array. Every case binds column 1 again over the bind before it, which is why the count
        // stays 1.
        ASSERT_TRUE(SQL_SUCCEEDED(s_sql_bind_col(stmt_, 1, c.c_type, 1, c.buffer_length, 1))) << diag();
        const server_desc_record &r = ard()->records[1];
        EXPECT_EQ(r.bytes_allocated, c.data_bytes);
        EXPECT_EQ(r.rows_sized_for, c.rows);
        EXPECT_NE(r.data_buffer, nullptr);
        EXPECT_NE(r.octet_length_array, nullptr);
        // Length and indicator share one array, so a record has one allocation for both.
        EXPECT_EQ(r.indicator_array, r.octet_length_array);
        EXPECT_EQ(r.octet_length, c.buffer_length);
        EXPECT_EQ(ard()->count, 1);
    }
    // The last case of the table left its row count in the ARD; the binds below are meant for one
    // row.
    ard()->array_size = ard()->rowset_size = 1;
    // A length only, then nothing: the column ends unbound and the count falls.
    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_bind_col(stmt_, 3, SQL_C_LONG, 1, 0, 0)));
    // The count is the highest bound column, not how many are bound: column 3 makes it 3 although
    // column 2 was never bound, and unbinding column 3 takes it back to 1.
    EXPECT_EQ(ard()->count, 3);
    EXPECT_EQ(ard()->records[3].octet_length_array, nullptr);
    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_bind_col(stmt_, 3, SQL_C_LONG, 0, 0, 1)));
    EXPECT_EQ(ard()->records[3].data_buffer, nullptr);
    EXPECT_NE(ard()->records[3].octet_length_array, nullptr);
    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_bind_col(stmt_, 3, SQL_C_LONG, 0, 0, 0)));
    EXPECT_EQ(ard()->records[3].octet_length_array, nullptr);
    EXPECT_EQ(ard()->count, 1);
    // An unbind of type 0, before any result set.
    EXPECT_TRUE(SQL_SUCCEEDED(s_sql_bind_col(stmt_, 1, 0, 0, 0, 0))) << diag();
    EXPECT_EQ(ard()->count, 0);
}

// SQL_C_DEFAULT has no size of its own. Once the query has described the column, the bind takes
// the C type from the IRD record and stores that type in the ARD, so the buffer can be sized like
// any other.
TEST_P(BindCalls, DefaultTypeOfADescribedColumnSizesItsBuffer)
{
    static constexpr char QUERY[] = "SELECT CAST('2020-01-02 03:04:05' AS timestamp), 7";
    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_exec_direct(stmt_, sizeof QUERY, QUERY))) << diag();
    ard()->array_size = 3;
    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_bind_col(stmt_, 1, SQL_C_DEFAULT, 1, 0, 1))) << diag();
    const server_desc_record &r = ard()->records[1];
    const SQLSMALLINT described = static_cast<server_desc *>(stmt()->ird)->records[1].c_type;
    EXPECT_EQ(r.type, described);
    EXPECT_EQ(r.bytes_allocated, 3u * static_cast<std::size_t>(get_type_len(described, 0, TYPE_LEN_GIVEN)));
    if (std::string(GetParam()) == PG) {
        EXPECT_EQ(r.bytes_allocated, 3u * 16u) << "room for the timestamp the driver writes";
    }
    // The row count was set in the ARD alone, so the driver still fetches one row; the buffer has
    // room for three.
    ard()->array_size = 1;
    // Fetching on the driver's own handle makes the driver write into the server's buffer, which
    // puts the computed size to a real test.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt()->peer.driver)));
    SQLFreeStmt(stmt()->peer.driver, SQL_CLOSE);
}

// A refusal must leave neither a driver call nor a record behind. Nothing resets the counts
// between the binds, so the two checks at the end cover the whole test.
TEST_P(BindCalls, ColumnRefusalsComeBeforeTheDriver)
{
    // 32767 and above (65535 arrives as -1) is past the last record.
    for (SQLSMALLINT column : {SQLSMALLINT{32767}, SQLSMALLINT{-1}}) {
        EXPECT_EQ(s_sql_bind_col(stmt_, column, SQL_C_LONG, 1, 0, 1), SQL_ERROR);
        EXPECT_EQ(diag().substr(0, 8), "07009 0 ");
        EXPECT_NE(diag().find("Invalid descriptor index"), std::string::npos);
    }
    EXPECT_EQ(s_sql_bind_col(stmt_, 1, 1234, 1, 0, 1), SQL_ERROR);
    EXPECT_NE(diag().find("Cannot determine length of datatype 1234, OctetLength=0 (sql_bind_col)"),
              std::string::npos);
    // SQL_C_DEFAULT before the column is described: its size is unknown.
    EXPECT_EQ(s_sql_bind_col(stmt_, 1, SQL_C_DEFAULT, 1, 0, 1), SQL_ERROR);
    EXPECT_NE(diag().find("Cannot determine length of datatype 99"), std::string::npos);
    // A text too large for any buffer.
    EXPECT_EQ(s_sql_bind_col(stmt_, 1, SQL_C_CHAR, 1, 0x7FFFFFFF, 1), SQL_ERROR);
    EXPECT_EQ(diag().substr(0, 5), "HY001");
    EXPECT_EQ(test_dm_calls(TEST_DM_BIND_COL), 0);
    EXPECT_EQ(ard()->count, 0);
}

// The driver may still hold the address of a column's old buffer when a new bind fails. The server
// therefore unbinds the column in the driver first and frees the buffers afterwards; the other way
// round, a later fetch would write into freed memory.
TEST_P(BindCalls, FailedBindUnbindsTheColumnBeforeItsBuffersGo)
{
    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_bind_col(stmt_, 1, SQL_C_LONG, 1, 0, 1)));
    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_bind_col(stmt_, 2, SQL_C_LONG, 1, 0, 1)));
    test_dm_reset();
    test_dm_fail(TEST_DM_BIND_COL);
    EXPECT_EQ(s_sql_bind_col(stmt_, 2, SQL_C_CHAR, 1, 30, 1), SQL_ERROR);
    EXPECT_EQ(test_dm_calls(TEST_DM_BIND_COL), 2) << "the failed bind, then the unbind";
    EXPECT_EQ(ard()->records[2].data_buffer, nullptr);
    EXPECT_EQ(ard()->records[2].octet_length_array, nullptr);
    // Column 2 was the highest bound one, so losing it lowers the count to column 1.
    EXPECT_EQ(ard()->count, 1);
    // An unbind the driver refuses keeps the buffers it may still hold.
    test_dm_fail(TEST_DM_BIND_COL);
    EXPECT_EQ(s_sql_bind_col(stmt_, 1, SQL_C_LONG, 0, 0, 0), SQL_ERROR);
    // Freeing here would leave the driver with a dangling address, so the failed unbind changes
    // nothing.
    EXPECT_NE(ard()->records[1].data_buffer, nullptr);
}

// One parameter bind. data_bytes is the buffer over the whole parameter set; octet_length is what
// the APD record keeps, which need not match the size the buffer was made with.
struct parameter_case {
    SQLSMALLINT c_type, sql_type;
    SQLULEN column_size;
    SQLULEN buffer_length;  // as the wire carries it
    SQLULEN paramset;
    std::size_t data_bytes;
    SQLLEN octet_length;
};

// For text the length L comes from ColumnSize, is at least 64, and gets one byte for the
// terminator: ColumnSize 10 gives 65, 1000 gives 1001. A ColumnSize as large as 0x3F000000 is not
// taken as a size to allocate, and BufferLength 100 gives 101 instead. Fixed types take their own
// size per set: three SQL_C_LONG are 12 bytes.
TEST_P(BindCalls, BoundParameterBuffersFollowTheLengthRule)
{
    const parameter_case cases[] = {
        {SQL_C_CHAR, SQL_VARCHAR, 10, 11, 1, 65, 11},           // L of 64 at least
        {SQL_C_CHAR, SQL_VARCHAR, 1000, 11, 1, 1001, 11},       // ColumnSize the larger
        {SQL_C_CHAR, SQL_VARCHAR, 0x3F000000, 100, 1, 101, 100},  // a huge size means BufferLength
        {SQL_C_CHAR, SQL_VARCHAR, 0x80000000, 100, 1, 65, 100},   // reads negative: 64
        {SQL_C_LONG, SQL_INTEGER, 0, 0, 3, 12, 0},
        {SQL_C_DEFAULT, SQL_INTEGER, 0, 0, 2, 8, 0},            // sized as the SQL type's C type
        {SQL_C_CHAR, SQL_VARCHAR, 10, 0xFFFFFFFF, 1, 65, 0},    // -1: SQLSetParam, octet length 0
    };
    for (const parameter_case &c : cases) {
        SCOPED_TRACE("column size " + std::to_string(c.column_size) + " BufferLength " +
                     std::to_string(c.buffer_length));
        // The number of parameter sets is read from the APD at bind time, so it has to be there
        // before the bind.
        apd()->array_size = c.paramset;
        test_dm_reset();
        ASSERT_TRUE(SQL_SUCCEEDED(s_sql_bind_parameter(stmt_, 1, SQL_PARAM_INPUT, c.c_type, c.sql_type, 1,
                                                       c.column_size, 0, c.buffer_length, 1)))
            << diag();
        // 0xFFFFFFFF on the wire is -1 as a signed 32-bit number. It sends the bind through
        // SQLSetParam, so exactly one of the two driver entries may be counted in each case.
        const bool set_param = c.buffer_length == 0xFFFFFFFF;
        EXPECT_EQ(test_dm_calls(TEST_DM_SET_PARAM), set_param ? 1 : 0);
        EXPECT_EQ(test_dm_calls(TEST_DM_BIND_PARAMETER), set_param ? 0 : 1);
        const server_desc_record &a = apd()->records[1];
        EXPECT_EQ(a.bytes_allocated, c.data_bytes);
        EXPECT_EQ(a.rows_sized_for, c.paramset);
        EXPECT_EQ(a.octet_length, c.octet_length);
        EXPECT_NE(a.octet_length_array, nullptr);
        // The IPD keeps ColumnSize as it was sent, even where the buffer was sized from another
        // figure.
        EXPECT_EQ(ipd()->records[1].length, c.column_size);
        EXPECT_EQ(ipd()->records[1].parameter_type, SQL_PARAM_INPUT);
        EXPECT_EQ(apd()->count, 1);
    }
}

// One bad call and the SQLSTATE it must post. value and length say whether the caller has a data
// buffer and a length array.
struct parameter_refusal {
    SQLSMALLINT number, io_type, c_type, sql_type;
    SQLINTEGER value, length;
    const char *state;
};

// The first and third rows hold several faults at once and so fix the order: the parameter number
// is judged before everything else, then the input/output type, ahead of the missing buffers and
// the bad types. The other rows have a single fault each.
TEST_P(BindCalls, ParameterRefusalsInTheirOrder)
{
    const parameter_refusal cases[] = {
        {0, 3, 1234, 0, 0, 0, "07009"},  // the number first
        {-32768, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 1, 1, "07009"},
        {1, 3, 1234, 0, 0, 0, "HY105"},
        {1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 0, 0, "HY009"},
        {1, SQL_PARAM_INPUT, SQL_C_GUID, SQL_CHAR, 1, 1, "HY003"},
        {1, SQL_PARAM_INPUT, SQL_C_CHAR, 0, 1, 1, "HY004"},
    };
    for (const parameter_refusal &c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(s_sql_bind_parameter(stmt_, c.number, c.io_type, c.c_type, c.sql_type, c.value, 10, 0, 10,
                                       c.length),
                  SQL_ERROR);
        EXPECT_EQ(diag().substr(0, 5), c.state);
        EXPECT_EQ(class_origin(), std::string(c.state) == "HY105" ? "ODBC 3.0" : "ISO 9075");
    }
    EXPECT_EQ(test_dm_calls(TEST_DM_BIND_PARAMETER) + test_dm_calls(TEST_DM_SET_PARAM), 0);
    // A failed driver bind leaves the parameter without buffers.
    test_dm_fail(TEST_DM_BIND_PARAMETER);
    // Parameter 2 is the only one tried here, so once its bind is undone the count has to fall to
    // 0 and not stay at 2.
    EXPECT_EQ(s_sql_bind_parameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 10, 0, 11, 1), SQL_ERROR);
    EXPECT_EQ(apd()->records[2].data_buffer, nullptr);
    EXPECT_EQ(apd()->count, 0);
}

// ---- the attribute table ----------------------------------------------------------

struct attribute_case {
    // One attribute, its value and the outcome. driver_called tells an attribute the server keeps
    // to itself from one it passes on; both kinds may succeed.
    SQLINTEGER attribute;
    SQLLEN value;
    SQLRETURN rc;
    bool driver_called;
    const char *state;  // the posted refusal, or ""
};

// The counts are cleared for every row, so each expects exactly one driver call or none. A
// row-wise bind type of 40 succeeds without reaching the driver, while 0, binding by column, is
// passed on.
TEST_P(BindCalls, AttributesReachTheDriverOnlyAsTheTableSays)
{
    const attribute_case cases[] = {
        {SQL_ATTR_ROW_BIND_TYPE, 40, SQL_SUCCESS, false, ""},
        {SQL_ATTR_ROW_BIND_TYPE, 0, SQL_SUCCESS, true, ""},
        {SQL_ATTR_PARAM_BIND_TYPE, 8, SQL_SUCCESS, false, ""},
        {SQL_ATTR_ROW_NUMBER, 0, SQL_ERROR, false, "HY017"},
        {SQL_ATTR_PARAM_BIND_OFFSET_PTR, 1, SQL_SUCCESS, false, ""},
        {SQL_ATTR_ROW_BIND_OFFSET_PTR, 1, SQL_SUCCESS, false, ""},
        {SQL_ATTR_APP_ROW_DESC, 1, SQL_ERROR, false, "HY092"},
        {SQL_ATTR_IMP_PARAM_DESC, 1, SQL_ERROR, false, "HY092"},
        {SQL_ATTR_ASYNC_STMT_EVENT, 1, SQL_ERROR, false, "HY092"},
        {SQL_ATTR_FETCH_BOOKMARK_PTR, 1, SQL_ERROR, false, "HY000"},  // no bookmark size yet
        {SQL_ATTR_MAX_ROWS, 5, SQL_SUCCESS, true, ""},
    };
    for (const attribute_case &c : cases) {
        SCOPED_TRACE("attribute " + std::to_string(c.attribute) + " value " + std::to_string(c.value));
        test_dm_reset();
        const SQLRETURN rc = set_attr(c.attribute, c.value);
        if (c.rc == SQL_SUCCESS) {
            // A driver may accept a value with a warning, so success with information counts as
            // success too.
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag();
        } else {
            EXPECT_EQ(rc, c.rc);
        }
        EXPECT_EQ(test_dm_calls(TEST_DM_SET_STMT_ATTR), c.driver_called ? 1 : 0);
        if (*c.state) {
            EXPECT_EQ(diag().substr(0, 5), c.state);
        }
    }
    // The accepted bind type of 40 has left no trace: the server's buffers stay one per column.
    EXPECT_EQ(ard()->bind_type, SQL_BIND_BY_COLUMN);
    EXPECT_EQ(stmt()->attr_cache[kivs_attr_cache_word(SQL_ATTR_MAX_ROWS)], 5u);
    // Concurrency and data retrieval were not set by this test; their cache words must hold the
    // defaults already.
    EXPECT_EQ(stmt()->attr_cache[kivs_attr_cache_word(SQL_ATTR_CONCURRENCY)], SQLULEN{SQL_CONCUR_READ_ONLY});
    EXPECT_EQ(stmt()->attr_cache[kivs_attr_cache_word(SQL_ATTR_RETRIEVE_DATA)], SQLULEN{SQL_RD_ON});
}

// Each pointer attribute gets memory the server owns, and the driver is given that address. The
// steps follow one status array through its life: made, replaced without success, then freed. The
// old array has to outlive a failed replacement because the driver goes on using it.
TEST_P(BindCalls, PointerAttributesGetBuffersOfTheServer)
{
    // Status array: 2 bytes per row of the ARD's array size; the driver has it.
    ASSERT_TRUE(SQL_SUCCEEDED(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 6)));
    ASSERT_TRUE(SQL_SUCCEEDED(set_attr(SQL_ATTR_ROW_STATUS_PTR, 1))) << diag();
    ASSERT_NE(ird()->status_array, nullptr);
    EXPECT_EQ(ird()->status_rows, 6u);
    EXPECT_EQ(test_dm_last_stmt_attr().value, ird()->status_array);
    // A driver that refuses a new one keeps, and is given back, the old one.
    void *kept = ird()->status_array;
    test_dm_fail(TEST_DM_SET_STMT_ATTR);
    EXPECT_EQ(set_attr(SQL_ATTR_ROW_STATUS_PTR, 1), SQL_ERROR);
    EXPECT_EQ(ird()->status_array, kept);
    EXPECT_EQ(test_dm_last_stmt_attr().value, kept);
    // Null frees it, and the driver hears null.
    ASSERT_TRUE(SQL_SUCCEEDED(set_attr(SQL_ATTR_ROW_STATUS_PTR, 0)));
    EXPECT_EQ(ird()->status_array, nullptr);
    EXPECT_EQ(test_dm_last_stmt_attr().value, nullptr);

    ASSERT_TRUE(SQL_SUCCEEDED(set_attr(SQL_ATTR_ROWS_FETCHED_PTR, 1)));
    EXPECT_NE(ird()->rows_processed, nullptr);
    EXPECT_EQ(test_dm_last_stmt_attr().value, ird()->rows_processed);

    // An array size of 0 refuses a status array before the driver.
    ard()->array_size = 0;
    test_dm_reset();
    EXPECT_EQ(set_attr(SQL_ATTR_ROW_OPERATION_PTR, 1), SQL_ERROR);
    EXPECT_EQ(diag().substr(0, 9), "HY000 19 ");
    EXPECT_NE(diag().find("General error: Negative ArraySize (sql_set_stmt_attr_integer)"), std::string::npos);
    EXPECT_EQ(test_dm_calls(TEST_DM_SET_STMT_ATTR), 0);
    // Puts back the row count that was zeroed for the refusal.
    ard()->array_size = 6;

    // The fetch bookmark: the connection's maximum size, kept beside it.
    ASSERT_EQ(s_set_config_param(dbc_, 2, 10, 0, nullptr), SQL_SUCCESS);
    const SQLRETURN rc = set_attr(SQL_ATTR_FETCH_BOOKMARK_PTR, 1);
    // Drivers differ in whether they take this attribute. Either way the cache must agree with the
    // answer: an address and its 10 bytes if accepted, 0 if refused.
    if (SQL_SUCCEEDED(rc)) {
        EXPECT_NE(stmt()->attr_cache[KIVS_CACHE_FETCH_BOOKMARK], 0u);
        EXPECT_EQ(stmt()->fetch_bookmark_bytes, 10u);
    } else {
        EXPECT_EQ(stmt()->attr_cache[KIVS_CACHE_FETCH_BOOKMARK], 0u) << "a refused buffer is not kept";
    }
}

// With the flag set, a second request for the parameter status array is answered with success at
// once: no new buffer, no driver call, and the first array stays where the driver knows it.
TEST_P(BindCalls, NoStatusArrayResizeKeepsTheFirstParameterStatusArray)
{
    ini_flags |= KIVS_FLAG_NO_STATUS_ARRAY_RESIZE;
    ASSERT_TRUE(SQL_SUCCEEDED(set_attr(SQL_ATTR_PARAM_STATUS_PTR, 1))) << diag();
    void *first = ipd()->status_array;
    ASSERT_NE(first, nullptr);
    test_dm_reset();
    EXPECT_EQ(set_attr(SQL_ATTR_PARAM_STATUS_PTR, 1), SQL_SUCCESS);
    EXPECT_EQ(test_dm_calls(TEST_DM_SET_STMT_ATTR), 0);
    EXPECT_EQ(ipd()->status_array, first);
}

// ---- rowset sizes through fetches ---------------------------------------------------

TEST_P(BindCalls, RowArraySizeOneTenFiveWithFetchesAFailedRebindAndGrowth)
{
    // A temporary table belongs to its connection, so it is made on the same one the statement
    // uses. Twelve rows fill a rowset of 10 and also two rowsets of 5.
    exec_direct(dbc_, "CREATE TEMP TABLE bind_rows (i integer, s varchar(20))");
    for (int k = 1; k <= 12; ++k)
        exec_direct(dbc_, ("INSERT INTO bind_rows VALUES (" + std::to_string(k) + ", 'row" + std::to_string(k) + "')")
                              .c_str());
    static constexpr char QUERY[] = "SELECT i, s FROM bind_rows ORDER BY i";
    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_bind_col(stmt_, 1, SQL_C_LONG, 1, 0, 1)));
    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_bind_col(stmt_, 2, SQL_C_CHAR, 1, 20, 1)));
    EXPECT_EQ(ard()->records[2].bytes_allocated, 21u);

    // 10: the buffers grow before the driver hears of the size.
    test_dm_reset();
    // Growing moves the buffers, so each bound column is bound again at its new address before the
    // driver learns that it may write ten rows: 4 * 10 = 40 bytes for the integers and 21 * 10 =
    // 210 for the text.
    ASSERT_TRUE(SQL_SUCCEEDED(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 10))) << diag();
    EXPECT_EQ(test_dm_calls(TEST_DM_BIND_COL), 2) << "both columns bound again";
    EXPECT_EQ(test_dm_last_stmt_attr().attribute, SQL_ATTR_ROW_ARRAY_SIZE);
    EXPECT_EQ(ard()->array_size, 10u);
    EXPECT_EQ(ird()->array_size, 10u);
    EXPECT_EQ(ard()->records[1].bytes_allocated, 40u);
    EXPECT_EQ(ard()->records[2].bytes_allocated, 210u);
    ASSERT_TRUE(SQL_SUCCEEDED(set_attr(SQL_ATTR_ROWS_FETCHED_PTR, 1)));
    ASSERT_TRUE(SQL_SUCCEEDED(set_attr(SQL_ATTR_ROW_STATUS_PTR, 1)));

    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_exec_direct(stmt_, sizeof QUERY, QUERY))) << diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt()->peer.driver)));
    EXPECT_EQ(*static_cast<SQLULEN *>(ird()->rows_processed), 10u);
    const auto *ints = static_cast<const SQLINTEGER *>(ard()->records[1].data_buffer);
    const auto *texts = static_cast<const char *>(ard()->records[2].data_buffer);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(ints[k], k + 1);
        // Rows of text lie BufferLength apart.
        EXPECT_EQ(std::string(texts + 20 * k), "row" + std::to_string(k + 1));
        // The length array has one entry per row and leaves out the terminator: 4 for "row1", 5
        // for "row10".
        EXPECT_EQ(static_cast<const SQLLEN *>(ard()->records[2].octet_length_array)[k],
                  static_cast<SQLLEN>(("row" + std::to_string(k + 1)).size()));
    }
    // The cursor must be closed before the same statement can run its query again.
    SQLFreeStmt(stmt()->peer.driver, SQL_CLOSE);

    // 20 with a rebind the driver refuses: the size stays, the driver is not
    // told, and the record it refused holds no buffers.
    test_dm_reset();
    // Lets one bind through and fails the next, so column 1 has already grown when column 2 is
    // refused.
    test_dm_fail(TEST_DM_BIND_COL, 1, 1);
    EXPECT_EQ(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 20), SQL_ERROR);
    EXPECT_EQ(test_dm_calls(TEST_DM_SET_STMT_ATTR), 0);
    EXPECT_EQ(ard()->array_size, 10u);
    // Column 1 keeps its larger buffer although the size is still 10. Room for more rows than the
    // driver writes does no harm, so it need not be undone.
    EXPECT_EQ(ard()->records[1].rows_sized_for, 20u);
    EXPECT_EQ(ard()->records[2].data_buffer, nullptr);
    // The driver let go of it: a fetch writes only into column 1.
    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_exec_direct(stmt_, sizeof QUERY, QUERY))) << diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt()->peer.driver)));
    EXPECT_EQ(static_cast<const SQLINTEGER *>(ard()->records[1].data_buffer)[9], 10);
    SQLFreeStmt(stmt()->peer.driver, SQL_CLOSE);

    // 5: nothing shrinks; a new bind is sized for 5.
    ASSERT_TRUE(SQL_SUCCEEDED(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 5))) << diag();
    // Still the 4 * 20 bytes from the failed growth, while the new bind of column 2 below is made
    // for 21 * 5 = 105.
    EXPECT_EQ(ard()->records[1].bytes_allocated, 80u);
    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_bind_col(stmt_, 2, SQL_C_CHAR, 1, 20, 1)));
    EXPECT_EQ(ard()->records[2].bytes_allocated, 105u);
    EXPECT_EQ(ard()->records[2].rows_sized_for, 5u);
    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_exec_direct(stmt_, sizeof QUERY, QUERY))) << diag();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt()->peer.driver)));
    // The first fetch reads rows 1 to 5 and this one rows 6 to 10 into the same buffers, hence k +
    // 6 below.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt()->peer.driver)));
    EXPECT_EQ(*static_cast<SQLULEN *>(ird()->rows_processed), 5u);
    // The growth and the new bind replaced both buffers, so the pointers taken earlier have to be
    // read again.
    texts = static_cast<const char *>(ard()->records[2].data_buffer);
    ints = static_cast<const SQLINTEGER *>(ard()->records[1].data_buffer);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(ints[k], k + 6);
        EXPECT_EQ(std::string(texts + 20 * k), "row" + std::to_string(k + 6));
    }
    SQLFreeStmt(stmt()->peer.driver, SQL_CLOSE);
}

// Setting the parameter set size resizes what hangs on it: the bound buffer goes to 4 * 4 = 16
// bytes, and the status array, asked for earlier, to four entries without a second request. APD
// and IPD both keep the size.
TEST_P(BindCalls, ParamsetSizeGrowsBoundParameters)
{
    ASSERT_TRUE(SQL_SUCCEEDED(
        s_sql_bind_parameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 1, 0, 0, 0, 1)));
    ASSERT_TRUE(SQL_SUCCEEDED(set_attr(SQL_ATTR_PARAM_STATUS_PTR, 1)));
    ASSERT_TRUE(SQL_SUCCEEDED(set_attr(SQL_ATTR_PARAMSET_SIZE, 4))) << diag();
    EXPECT_EQ(apd()->array_size, 4u);
    EXPECT_EQ(ipd()->array_size, 4u);
    EXPECT_EQ(apd()->records[1].bytes_allocated, 16u);
    EXPECT_EQ(ipd()->status_rows, 4u);
}

// ---- descriptor handles and driver-specific values ----------------------------------------

TEST_P(BindCalls, DescriptorHandlesAreCheckedBeforeTheDriver)
{
    std::uint32_t got = 0;
    // Descriptors cross the wire as ids; the server turns them back into its own objects and gives
    // the driver the matching handle.
    ASSERT_EQ(s_sql_get_stmt_attr_handle(stmt_, SQL_ATTR_APP_ROW_DESC, &got), SQL_SUCCESS);
    EXPECT_EQ(got, ard()->id);
    ASSERT_EQ(s_sql_get_stmt_attr_handle(stmt_, SQL_ATTR_IMP_PARAM_DESC, &got), SQL_SUCCESS);
    EXPECT_EQ(got, ipd()->id);

    // Not a descriptor, and another statement's implicit one: -1, no diagnostic.
    const std::uint32_t other = alloc(SQL_HANDLE_STMT, dbc_);
    test_dm_reset();
    EXPECT_EQ(s_sql_set_stmt_attr_handle(stmt_, SQL_ATTR_APP_ROW_DESC, 0x7777, 0), SQL_ERROR);
    EXPECT_EQ(s_sql_set_stmt_attr_handle(stmt_, SQL_ATTR_APP_ROW_DESC,
                                         static_cast<server_desc *>(lookup_stmt(other)->ard)->id, 0),
              SQL_ERROR);
    EXPECT_EQ(test_dm_calls(TEST_DM_SET_STMT_ATTR), 0);
    EXPECT_EQ(stmt()->diag.records, nullptr);
    // The id is good here but the attribute does not take a descriptor, which, unlike a bad id,
    // does post a diagnostic.
    EXPECT_EQ(s_sql_set_stmt_attr_handle(stmt_, SQL_ATTR_QUERY_TIMEOUT, ard()->id, 0), SQL_ERROR);
    EXPECT_EQ(diag().substr(0, 5), "HY092");

    if (std::string(GetParam()) == SQLITE)
        return;  // the SQLite driver has no descriptors to set
    {
        const std::uint32_t explicit_ard = alloc(SQL_HANDLE_DESC, dbc_);
        ASSERT_TRUE(SQL_SUCCEEDED(s_sql_set_stmt_attr_handle(stmt_, SQL_ATTR_APP_ROW_DESC, explicit_ard, 0)));
        // Compared by address: the statement uses the explicit descriptor itself, not a copy of
        // its fields.
        EXPECT_EQ(ard(), lookup_desc(explicit_ard));
    }
    // 0 restores the implicit one, in the driver too.
    ASSERT_TRUE(SQL_SUCCEEDED(s_sql_set_stmt_attr_handle(stmt_, SQL_ATTR_APP_ROW_DESC, 0, 0)));
    EXPECT_EQ(stmt()->ard, stmt()->implicit_ard);
    EXPECT_EQ(test_dm_last_stmt_attr().value, nullptr);
}

// The arguments after the attribute are the count of bytes sent, the bytes, and the length the
// caller states. The stated length is checked against the count before the driver sees anything,
// since a driver that trusted it would read past the bytes received.
TEST_P(BindCalls, DriverSpecificValuesLiveInTheStatement)
{
    const char value[] = "abc";
    // Standard attributes never take bytes.
    EXPECT_EQ(s_sql_set_stmt_attr_strbin(stmt_, SQL_ATTR_ROW_STATUS_PTR, 4, value, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(diag().substr(0, 5), "HY092");
    EXPECT_EQ(s_sql_set_stmt_attr_strbin(stmt_, 1300, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(diag().substr(0, 5), "HY009");
    // SQL_NTS tells the driver to read up to a NUL, and the first three bytes of "abc" hold none.
    EXPECT_EQ(s_sql_set_stmt_attr_strbin(stmt_, 1300, 3, value, SQL_NTS), SQL_ERROR) << "no NUL inside";
    EXPECT_EQ(diag().substr(0, 5), "HY090");
    EXPECT_EQ(s_sql_set_stmt_attr_strbin(stmt_, 1300, 4, value, 5), SQL_ERROR);
    // The macro stores a binary length as a negative number, so it has to be decoded before it is
    // compared: 5 is more than the 4 bytes sent.
    EXPECT_EQ(s_sql_set_stmt_attr_strbin(stmt_, 1300, 4, value, SQL_LEN_BINARY_ATTR(5)), SQL_ERROR);
    EXPECT_EQ(test_dm_calls(TEST_DM_SET_STMT_ATTR), 0);

    const SQLRETURN rc = s_sql_set_stmt_attr_strbin(stmt_, 1300, 4, value, 3);
    EXPECT_EQ(test_dm_calls(TEST_DM_SET_STMT_ATTR), 1);
    // The driver may keep the address after the call, while the request's bytes last only as long
    // as the request. It must therefore be given the server's copy.
    EXPECT_NE(test_dm_last_stmt_attr().value, static_cast<const void *>(value));
    const auto *kept = static_cast<const kivs_attr_value *>(stmt()->driver_attr_values);
    if (SQL_SUCCEEDED(rc)) {
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(test_dm_last_stmt_attr().value, kept->bytes);
        EXPECT_STREQ(kept->bytes, "abc");
    } else {
        // A refused value is not left in the statement.
        EXPECT_EQ(kept, nullptr);
    }
}

}  // namespace
