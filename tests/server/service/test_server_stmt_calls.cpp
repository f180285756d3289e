// The statement handlers against the real drivers: statement texts and
// their lengths, describing and counting, output blocks cut to what the
// client allowed, the free options and the buffers they let go, the refusals
// that never reach the driver, the failing-SQL log, more results, the fetch
// kinds, cursor names, statement attributes and the ODBC 2 connection
// option, and dead handles.
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "rpc_output.h"
#include "service/server_desc_calls.h"
#include "service/server_stmt_calls.h"
#include "settings/server_flags.h"
#include "server_odbc_fixture.h"

namespace {

// A file that can't be opened gives an empty string, so a log that was never written shows up as a
// failed comparison and not as an exception.
std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A record of the server's own as first_diag shows it: "SQLSTATE native
// [component]text".
std::string own(const std::string &state_native_text)
{
    // Finds the place just after the second space. In "07009 0 Invalid descriptor index" the
    // spaces are at 5 and 7, so at is 8 and the component goes between "07009 0 " and the text.
    const std::size_t at = state_native_text.find(' ', state_native_text.find(' ') + 1) + 1;
    return state_native_text.substr(0, at) + "[Quillmar ODBC (Server)]" + state_native_text.substr(at);
}

// An output block as the runtime hands it: zeroed, inside its guard and slack.
struct out_block {
    // length goes to the handlers by address and works both ways: on entry it is the room in the
    // block, on return the number of bytes that go back to the client. That is why it starts equal
    // to capacity.
    explicit out_block(std::int32_t capacity) : capacity(capacity), length(capacity)
    {
        data = static_cast<char *>(rpc_output_alloc(static_cast<std::size_t>(capacity)));
    }
    // The release is given capacity and not length, because the handlers change length while the
    // allocation keeps its first size.
    ~out_block() { rpc_output_free(data, static_cast<std::size_t>(capacity), true); }
    // The block owns data and frees it in the destructor, so a copy would free the same memory
    // twice.
    out_block(const out_block &) = delete;
    out_block &operator=(const out_block &) = delete;
    std::int32_t capacity;
    std::int32_t length;
    char *data;
};

// A client text block of exactly its bytes on the heap, so that a read past
// it is caught under ASan.
struct in_block {
    // size is exactly the bytes given, with no terminator added. A test that wants one puts the
    // NUL into the string itself.
    explicit in_block(const std::string &bytes) : size(static_cast<std::int32_t>(bytes.size()))
    {
        // An empty text still gets one byte, since malloc(0) may return null. A test that wants a
        // null block has to pass nullptr itself.
        data = static_cast<char *>(std::malloc(bytes.size() ? bytes.size() : 1));
        std::memcpy(data, bytes.data(), bytes.size());
    }
    ~in_block() { std::free(data); }
    in_block(const in_block &) = delete;
    in_block &operator=(const in_block &) = delete;
    std::int32_t size;
    char *data;
};

// Holds one connection and one statement by their handle numbers and drives the handlers through
// them. open() must come first, because the accessors below look the statement up by stmt_ and
// dereference what they find.
class StmtCallsBase : public qmtest::ServerOdbc {
protected:
    void open(const char *dsn)
    {
        dsn_ = dsn;
        dbc_ = connected(dsn);
        stmt_ = alloc(SQL_HANDLE_STMT, dbc_);
    }
    // The statement is looked up afresh on each use, so no pointer is held across a call that
    // might drop it. ard(), apd() and ird() need a live statement.
    server_stmt *stmt() { return lookup_stmt(stmt_); }
    server_desc *ard() { return static_cast<server_desc *>(stmt()->ard); }
    server_desc *apd() { return static_cast<server_desc *>(stmt()->apd); }
    server_desc *ird() { return static_cast<server_desc *>(stmt()->ird); }
    std::string diag() { return first_diag(SQL_HANDLE_STMT, stmt_); }
    // The SQLSTATE is the first five characters of the record's text.
    std::string state() { return diag().substr(0, 5); }

    SQLRETURN exec(const std::string &sql)
    {
        // The NUL is part of the block and counted in its size: "SELECT 1" arrives as 9 bytes.
        in_block b(sql + '\0');
        return s_sql_exec_direct(stmt_, b.size, b.data);
    }
    // length is the client's TextLength and is separate from the block size. The block ends in a
    // NUL, so the default SQL_NTS finds its terminator inside it.
    SQLRETURN prepare(const std::string &sql, SQLINTEGER length = SQL_NTS)
    {
        in_block b(sql + '\0');
        return s_sql_prepare(stmt_, b.size, b.data, length);
    }
    // The name of column n and the length of its block, in a block of room bytes.
    SQLRETURN describe(SQLSMALLINT n, std::int32_t room, std::string *name, std::int32_t *block_length,
                       SQLSMALLINT *name_length = nullptr, SQLSMALLINT *type = nullptr)
    {
        out_block b(room);
        // The name length starts at -7, a value no name can have, so a call that leaves it unset
        // can be told from one that reports 0.
        SQLSMALLINT length = -7, t = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        // With room 0 the handler gets a null block and a length of 0, the form of a client that
        // wants only the lengths and types.
        const SQLRETURN rc = s_sql_describe_col(stmt_, n, &b.length, room ? b.data : nullptr,
                                                static_cast<SQLSMALLINT>(room), &length, &t, &size, &digits, &nullable);
        *name = std::string(b.data, static_cast<std::size_t>(b.length));
        *block_length = b.length;
        // The optional results are written whatever rc is, so a caller must look at the return
        // code before trusting them.
        if (name_length)
            *name_length = length;
        if (type)
            *type = t;
        return rc;
    }
    // A bound character buffer on record rec of one of the statement's
    // descriptors through the descriptor handlers.
    void bind_through_desc(server_desc *desc, SQLSMALLINT rec)
    {
        const std::uint32_t id = desc->id;
        // Type and octet length are set before the data pointer, so the size of the buffer is
        // known by then. The pointer fields get plain numbers, not addresses; the tests afterwards
        // find memory of the server's own in data_buffer. A failed ASSERT leaves only this helper,
        // not the test that called it.
        ASSERT_EQ(s_sql_set_desc_field_smallint(id, rec, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR, 0), SQL_SUCCESS);
        ASSERT_EQ(s_sql_set_desc_field_integer(id, rec, SQL_DESC_OCTET_LENGTH, 16, 0), SQL_SUCCESS);
        ASSERT_EQ(s_sql_set_desc_field_integer(id, rec, SQL_DESC_DATA_PTR, 1, 0), SQL_SUCCESS);
        ASSERT_EQ(s_sql_set_desc_field_integer(id, rec, SQL_DESC_OCTET_LENGTH_PTR, 1, 0), SQL_SUCCESS);
        ASSERT_EQ(s_sql_set_desc_field_integer(id, rec, SQL_DESC_INDICATOR_PTR, 2, 0), SQL_SUCCESS);
    }

    // LogFailingSQL on, LogDir a fresh directory.
    void log_failing_sql_to_temp()
    {
        // mkdtemp replaces the six X's in place, so log_dir_ holds the real path only after the
        // call. The directory is copied to ini_log_dir before the flag is set, so logging is not
        // switched on without a place to write.
        std::snprintf(log_dir_, sizeof log_dir_, "/tmp/qm_stmtlog_XXXXXX");
        ASSERT_NE(mkdtemp(log_dir_), nullptr);
        std::snprintf(ini_log_dir, sizeof ini_log_dir, "%s", log_dir_);
        ini_flags |= KIVS_FLAG_LOG_FAILING_SQL;
    }
    std::string failing_log() { return slurp(std::string(log_dir_) + "/kiv_sql.log"); }
    void TearDown() override
    {
        // An empty log_dir_ means the test never switched logging on, and then there is no
        // directory to delete and no setting to put back.
        if (log_dir_[0]) {
            std::system((std::string("rm -rf ") + log_dir_).c_str());
            ini_log_dir[0] = '\0';
        }
        qmtest::ServerOdbc::TearDown();
    }

    // Only the pointer is kept, so the name must outlive the fixture. The log test builds its
    // expected line from it.
    const char *dsn_ = "";
    std::uint32_t dbc_ = 0, stmt_ = 0;
    // Zeroed so that its first byte tells TearDown whether a directory was made.
    char log_dir_[64] = {};
};

// Cases that hold on both drivers.
class StmtCalls : public StmtCallsBase, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        StmtCallsBase::SetUp();
        // A skip in the base SetUp returns only from that function. Without this check the set-up
        // would go on to connect to a source that is not there.
        if (IsSkipped())
            return;
        open(GetParam());
        // The temporary table belongs to this test's connection, so each case starts with an empty
        // one. The primary key lets a test provoke a failure by inserting a duplicate, and
        // VARCHAR(20) is the column length checked later.
        ASSERT_EQ(exec("CREATE TEMP TABLE stmt_t (a INTEGER PRIMARY KEY, b VARCHAR(20))"), SQL_SUCCESS) << diag();
    }
};

// Cases that need what only PostgreSQL offers (batches, explicit prepares
// of several statements).
class StmtCallsPg : public StmtCallsBase {
protected:
    void SetUp() override
    {
        StmtCallsBase::SetUp();
        if (IsSkipped())
            return;
        open(qmtest::PG);
    }
};

}  // namespace

TEST_P(StmtCalls, PreparedStatementExecutesDescribesAndCounts)
{
    ASSERT_EQ(prepare("INSERT INTO stmt_t VALUES (1, 'a'), (2, 'b'), (3, 'c')"), SQL_SUCCESS) << diag();
    ASSERT_EQ(s_sql_execute(stmt_), SQL_SUCCESS) << diag();
    SQLLEN rows = -9;
    EXPECT_EQ(s_sql_row_count(stmt_, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 3);
    // Of the rows 1, 2 and 3 the condition matches 2 and 3, so the count must move from 3 to 2.
    // This shows that the second statement's count is told and not the first one's.
    ASSERT_EQ(exec("UPDATE stmt_t SET b = 'z' WHERE a > 1"), SQL_SUCCESS) << diag();
    EXPECT_EQ(s_sql_row_count(stmt_, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 2);

    ASSERT_EQ(prepare("SELECT a AS answer, b FROM stmt_t ORDER BY a"), SQL_SUCCESS) << diag();
    // The flag says that the IRD matches the current statement. Prepare must drop it, or execute
    // would keep the columns of the statement before.
    EXPECT_FALSE(stmt()->flags & STMT_SERVER_DESCRIBED) << "prepare clears the description";
    ASSERT_EQ(s_sql_execute(stmt_), SQL_SUCCESS) << diag();
    EXPECT_TRUE(stmt()->flags & STMT_SERVER_DESCRIBED);
    EXPECT_STREQ(ird()->records[1].name, "answer");
    SQLSMALLINT columns = 0;
    EXPECT_EQ(s_sql_num_result_cols(stmt_, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 2);

    // The name of 6 characters goes back as 7 bytes; in a block of 3 it is
    // cut to the block while the driver tells its whole length.
    std::string name;
    std::int32_t block = 0;
    SQLSMALLINT length = 0, type = 0;
    EXPECT_EQ(describe(1, 64, &name, &block, &length, &type), SQL_SUCCESS);
    EXPECT_EQ(name, std::string("answer\0", 7));
    EXPECT_EQ(block, 7);
    EXPECT_EQ(type, SQL_INTEGER);
    // Three bytes hold two characters and the terminator, so "answer" becomes "an".
    const SQLRETURN cut = describe(1, 3, &name, &block, &length);
    EXPECT_EQ(block, 3);
    EXPECT_EQ(name, std::string("an\0", 3));
    // This compares pointers and not texts. It works because the suite is instantiated with these
    // same constants.
    if (GetParam() == qmtest::PG) {
        // The SQLite driver tells only what it copied, and no truncation.
        EXPECT_EQ(cut, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(length, 6);
    }
    // No block: the driver tells the length, nothing goes back.
    EXPECT_EQ(describe(1, 0, &name, &block, &length), SQL_SUCCESS);
    EXPECT_EQ(block, 0);
    EXPECT_EQ(length, 6);

    // Column attributes: a text in its block, a number in SQLLEN.
    out_block text(32);
    SQLSMALLINT text_length = 0;
    SQLLEN number = -1;
    // The text result uses the block and its length, so "b" goes back as 2 bytes with its
    // terminator.
    EXPECT_EQ(s_sql_col_attribute(stmt_, 2, SQL_DESC_NAME, &text.length, text.data, 32, &text_length, &number),
              SQL_SUCCESS);
    EXPECT_STREQ(text.data, "b");
    EXPECT_EQ(text.length, 2);
    out_block none(0);
    // A numeric field needs no block. The 20 comes from VARCHAR(20), and a block length of 0 stays
    // 0.
    EXPECT_EQ(s_sql_col_attribute(stmt_, 2, SQL_DESC_LENGTH, &none.length, nullptr, 0, &text_length, &number),
              SQL_SUCCESS);
    EXPECT_EQ(number, 20);
    EXPECT_EQ(none.length, 0);

    EXPECT_EQ(s_sql_fetch(stmt_), SQL_SUCCESS);
    // last_fetch_call records which handler fetched last: 1 here for fetch, while the fetch kinds
    // test finds 2 after an extended fetch and 3 after a scrolling one.
    EXPECT_EQ(stmt()->last_fetch_call, 1);
    // The cursor must be closed before the next execute, since ODBC refuses to execute a statement
    // whose cursor is still open. The prepared text survives the close.
    EXPECT_EQ(s_sql_close_cursor(stmt_), SQL_SUCCESS);
    // A re-execution keeps the description made after the first.
    std::strcpy(ird()->records[1].name, "kept");
    // The name planted in the IRD serves as a marker: if this execution described the columns
    // again, "answer" would overwrite it.
    ASSERT_EQ(s_sql_execute(stmt_), SQL_SUCCESS);
    EXPECT_STREQ(ird()->records[1].name, "kept");
}

TEST_P(StmtCalls, ColumnAndParameterNumbersPastTheLastRecordAreInvalidIndexes)
{
    ASSERT_EQ(prepare("SELECT a FROM stmt_t WHERE a = ?"), SQL_SUCCESS) << diag();
    std::string name;
    std::int32_t block = 0;
    // One number is the largest an SQLSMALLINT can hold, the other lies below zero, so both ends
    // of the range are tried on each handler that takes an index.
    for (const SQLSMALLINT n : {SQLSMALLINT(32767), SQLSMALLINT(-1)}) {
        EXPECT_EQ(describe(n, 16, &name, &block), SQL_ERROR);
        EXPECT_EQ(diag(), own("07009 0 Invalid descriptor index")) << n;
        // The block is made anew in each round because the handler rewrites its length.
        out_block text(16);
        SQLSMALLINT length = 0;
        SQLLEN number = 0;
        EXPECT_EQ(s_sql_col_attribute(stmt_, n, SQL_DESC_NAME, &text.length, text.data, 16, &length, &number),
                  SQL_ERROR);
        EXPECT_EQ(state(), "07009");
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        EXPECT_EQ(s_sql_describe_param(stmt_, n, &type, &size, &digits, &nullable), SQL_ERROR);
        EXPECT_EQ(state(), "07009");
    }
    SQLSMALLINT params = 0;
    EXPECT_EQ(s_sql_num_params(stmt_, &params), SQL_SUCCESS);
    // The refused indexes leave the prepared statement usable, and its single marker is still
    // counted.
    EXPECT_EQ(params, 1);
}

TEST_P(StmtCalls, StatementTextsAreCheckedAgainstTheirBlocks)
{
    struct text_case {
        const char *what;
        std::string bytes;  // the block as it arrived; empty: none
        SQLINTEGER length;  // prepare's TextLength
        const char *state;  // null: the driver ran it
    };
    // "SELECT 1" is 8 bytes without its terminator, so a count of 8 fits exactly and 9 runs one
    // byte past. In "SELECT 12" a count of 8 selects "SELECT 1". A count of 0 fits the block, so
    // it is the driver that turns the empty statement down.
    const text_case cases[] = {
        {"terminated, SQL_NTS", std::string("SELECT 1\0", 9), SQL_NTS, nullptr},
        {"counted within the block", "SELECT 1", 8, nullptr},
        {"a shorter count", "SELECT 12", 8, nullptr},
        {"zero length", "SELECT 1", 0, "driver"},
        {"count past the block", "SELECT 1", 9, "HY090"},
        {"SQL_NTS without a NUL", "SELECT 1", SQL_NTS, "HY090"},
        {"negative count", "SELECT 1", -5, "HY090"},
        {"no block", "", SQL_NTS, "HY009"},
    };
    for (const text_case &c : cases) {
        in_block b(c.bytes);
        // in_block always has memory behind it, even for an empty text, so the case without a
        // block passes nullptr explicitly.
        const SQLRETURN rc = s_sql_prepare(stmt_, b.size, c.bytes.empty() ? nullptr : b.data, c.length);
        if (!c.state) {
            EXPECT_EQ(rc, SQL_SUCCESS) << c.what << ": " << diag();
        } else if (std::strcmp(c.state, "driver") == 0) {
            EXPECT_EQ(rc, SQL_ERROR) << c.what;
            // Records made by the server carry its component name, so its absence shows that the
            // text passed the server's checks and the error came from the driver.
            EXPECT_EQ(diag().find("Quillmar"), std::string::npos) << "the driver refuses it: " << diag();
        } else {
            EXPECT_EQ(rc, SQL_ERROR) << c.what;
            EXPECT_EQ(state(), c.state) << c.what;
        }
    }
    // Execute directly: the terminator that came is not handed on.
    const struct {
        std::string bytes;
        SQLRETURN rc;
    } direct[] = {{std::string("SELECT 1\0", 9), SQL_SUCCESS}, {"SELECT 1", SQL_SUCCESS}};
    for (const auto &d : direct) {
        in_block b(d.bytes);
        EXPECT_EQ(s_sql_exec_direct(stmt_, b.size, b.data), d.rc) << diag();
        // A successful SELECT leaves a cursor open, which would make the next execution fail.
        s_sql_free_stmt(stmt_, SQL_CLOSE);
    }
    // A missing block and a negative size give different states: null is reported as HY009, while
    // -1 with a valid pointer is HY090.
    EXPECT_EQ(s_sql_exec_direct(stmt_, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(diag(), own("HY009 0 Invalid use of null pointer"));
    EXPECT_EQ(s_sql_exec_direct(stmt_, -1, "SELECT 1"), SQL_ERROR);
    EXPECT_EQ(diag(), own("HY090 0 Invalid string or buffer length"));
}

TEST_F(StmtCallsPg, UnbindAndResetParamsFreeTheServersBuffers)
{
    // Both descriptors get a buffer so that each free option can be seen to touch its own side.
    bind_through_desc(ard(), 1);
    bind_through_desc(apd(), 1);
    ASSERT_NE(ard()->records[1].data_buffer, nullptr);
    ASSERT_NE(apd()->records[1].data_buffer, nullptr);

    EXPECT_EQ(s_sql_free_stmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_NE(ard()->records[1].data_buffer, nullptr) << "closing keeps the bindings";

    EXPECT_EQ(s_sql_free_stmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
    // The reference stays valid because unbinding clears the record but keeps the array it lies
    // in. Resetting the parameters below goes further and releases the APD's whole array.
    const server_desc_record &column = ard()->records[1];
    EXPECT_EQ(column.data_buffer, nullptr);
    EXPECT_EQ(column.octet_length_array, nullptr);
    EXPECT_EQ(column.indicator_array, nullptr);
    EXPECT_EQ(column.octet_length, 0);
    EXPECT_EQ(ard()->count, 0);
    EXPECT_GE(ard()->records_allocated, 2) << "the record array stays";

    EXPECT_EQ(s_sql_free_stmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(apd()->records, nullptr);
    EXPECT_EQ(apd()->records_allocated, 0);
    EXPECT_EQ(apd()->count, 0);

    // The driver refuses an option it does not know; nothing changed here.
    EXPECT_EQ(s_sql_free_stmt(stmt_, 9), SQL_ERROR);
    EXPECT_NE(lookup_stmt(stmt_), nullptr);
}

TEST_P(StmtCalls, DroppedStatementIsGoneForEveryCall)
{
    // Counted before the drop, since the test compares differences and other handles, such as the
    // connection, stay live.
    const std::size_t live = handle_live_count();
    // The id has to be read now: once the statement is dropped, ird() would have nothing to
    // dereference.
    const std::uint32_t ird_id = ird()->id;
    ASSERT_EQ(s_sql_free_stmt(stmt_, SQL_DROP), SQL_SUCCESS);
    // One statement and four descriptors make 5.
    EXPECT_EQ(handle_live_count(), live - 5) << "the statement and its four implicit descriptors";
    EXPECT_EQ(lookup_desc(ird_id), nullptr);

    const std::uint32_t h = stmt_;
    SQLSMALLINT s16 = 0;
    SQLLEN len = 0;
    SQLULEN ulen = 0;
    SQLINTEGER i32 = 0;
    std::int32_t block_length = 8;
    // The block gets the output slack behind its 8 bytes, like the blocks the runtime hands over.
    char block[8 + RPC_OUTPUT_SLACK] = {};
    // Only the return code matters here, so the calls share their output variables. The last two
    // give the connection handler first the old statement number and then a number well past the
    // live connection's.
    const std::function<SQLRETURN()> calls[] = {
        [&] { return s_sql_free_stmt(h, SQL_DROP); },
        [&] { return s_sql_close_cursor(h); },
        [&] { return s_sql_prepare(h, 9, "SELECT 1", SQL_NTS); },
        [&] { return s_sql_execute(h); },
        [&] { return s_sql_exec_direct(h, 9, "SELECT 1"); },
        [&] { return s_sql_more_results(h); },
        [&] { return s_sql_fetch(h); },
        [&] { return s_sql_fetch_scroll(h, SQL_FETCH_NEXT, 0); },
        [&] { return s_sql_extended_fetch(h, SQL_FETCH_NEXT, 0, &ulen, &block_length, &s16); },
        [&] { return s_sql_setpos(h, 1, SQL_POSITION, 0); },
        [&] { return s_sql_bulk_operations(h, SQL_ADD); },
        [&] { return s_sql_param_data(h, &s16); },
        [&] { return s_sql_num_result_cols(h, &s16); },
        [&] { return s_sql_num_params(h, &s16); },
        [&] { return s_sql_row_count(h, &len); },
        [&] { return s_sql_describe_col(h, 1, &block_length, block, 8, &s16, &s16, &ulen, &s16, &s16); },
        [&] { return s_sql_describe_param(h, 1, &s16, &ulen, &s16, &s16); },
        [&] { return s_sql_col_attribute(h, 1, SQL_DESC_NAME, &block_length, block, 8, &s16, &len); },
        [&] { return s_sql_set_cursor_name(h, 3, "cu"); },
        [&] { return s_sql_get_cursor_name(h, &block_length, block, 8, &s16); },
        [&] { return s_sql_get_stmt_attr_integer(h, SQL_ATTR_CONCURRENCY, &len); },
        [&] { return s_sql_get_stmt_attr_string(h, 1, &block_length, block, 8, &i32); },
        [&] { return s_sql_get_stmt_attr_binary(h, 1, &block_length, block, 8, &i32); },
        [&] { return s_sql_set_connect_option_integer(h, SQL_ACCESS_MODE, 0); },
        [&] { return s_sql_set_connect_option_integer(dbc_ + 1000, SQL_ACCESS_MODE, 0); },
    };
    int k = 0;
    for (const auto &call : calls)
        EXPECT_EQ(call(), SQL_INVALID_HANDLE) << "call " << k++;
}

TEST_P(StmtCalls, FailingStatementsAreWrittenToTheFailingSqlLog)
{
    // Without the bit nothing is written, and nothing is kept at prepare.
    ASSERT_EQ(prepare("SELECT 1"), SQL_SUCCESS);
    EXPECT_EQ(stmt()->last_sql, nullptr);

    // Logging must be on before the prepares that follow, because the text is kept at prepare and
    // only while the bit is set.
    log_failing_sql_to_temp();
    EXPECT_EQ(exec("SELECT * FROM no_such_table_s1"), SQL_ERROR);
    EXPECT_EQ(stmt()->failing_sql_pending, 1);
    std::string log = failing_log();
    // The entry starts with a date that changes from run to run, so only its end is compared: the
    // quoted source name, a space, the text and a CRLF. The terminator that exec() sends does not
    // appear in it.
    const std::string line = std::string("\"") + dsn_ + "\" SELECT * FROM no_such_table_s1\r\n";
    ASSERT_GE(log.size(), line.size()) << log;
    EXPECT_EQ(log.substr(log.size() - line.size()), line);
    // With a two-digit day at 0 and 1, the separator falls at index 2.
    EXPECT_EQ(log[2], '-') << "the entry opens with the day and month: " << log;

    // A prepared statement that fails at execution is logged with its kept text.
    ASSERT_EQ(exec("INSERT INTO stmt_t VALUES (1, 'a')"), SQL_SUCCESS) << diag();
    // Key 1 is already in the table, so this text prepares without trouble and fails only when
    // run. At that point the handler has no text from the client, and the log entry depends on
    // last_sql.
    ASSERT_EQ(prepare("INSERT INTO stmt_t VALUES (1, 'again')"), SQL_SUCCESS) << diag();
    ASSERT_NE(stmt()->last_sql, nullptr);
    EXPECT_STREQ(stmt()->last_sql, "INSERT INTO stmt_t VALUES (1, 'again')");
    EXPECT_EQ(s_sql_execute(stmt_), SQL_ERROR);
    log = failing_log();
    EXPECT_NE(log.find("\" INSERT INTO stmt_t VALUES (1, 'again')\r\n"), std::string::npos) << log;

    // A prepare the driver refuses at once (the SQLite driver compiles the
    // text there) is logged with its block as it came, terminator included.
    if (GetParam() == qmtest::SQLITE) {
        EXPECT_EQ(prepare("SELECT * FROM no_such_table_s2"), SQL_ERROR);
        // The length 34 is given because a plain C string would end at the embedded NUL: 31
        // characters, the NUL, then CR and LF.
        EXPECT_NE(failing_log().find(std::string(" SELECT * FROM no_such_table_s2\0\r\n", 34)), std::string::npos);
    }

    // A text longer than the kept room keeps its first 1023 bytes.
    const std::string long_text = "SELECT 1 -- " + std::string(5000 - 12, 'x');
    // The head is 12 characters, so the text is 5000 in all. The x's stand in an SQL comment and
    // the driver accepts the statement whole; the cut affects only the kept copy.
    ASSERT_EQ(prepare(long_text), SQL_SUCCESS) << diag();
    ASSERT_NE(stmt()->last_sql, nullptr);
    EXPECT_EQ(std::strlen(stmt()->last_sql), 1023u);
}

// The suite names drop the first three characters of the source name, so "qm_pg" becomes "pg".
INSTANTIATE_TEST_SUITE_P(Drivers, StmtCalls, ::testing::Values(qmtest::SQLITE, qmtest::PG),
                         [](const auto &info) { return std::string(info.param + 3); });

TEST_F(StmtCallsPg, AnUpdateOfNoRowIsLoggedAsWithoutEffect)
{
    ASSERT_EQ(exec("CREATE TEMP TABLE stmt_n (a INTEGER)"), SQL_SUCCESS) << diag();
    log_failing_sql_to_temp();
    // An update that matches no row gives SQL_NO_DATA and not an error, yet it is logged too, with
    // a mark between the source name and the text.
    EXPECT_EQ(exec("UPDATE stmt_n SET a = 2 WHERE a = 1"), SQL_NO_DATA);
    EXPECT_NE(failing_log().find("\"qm_pg\" <NULL EFFECT> UPDATE stmt_n SET a = 2 WHERE a = 1\r\n"), std::string::npos)
        << failing_log();
}

TEST_F(StmtCallsPg, MoreResultsDescribesEachResultSetAndExecuteDescribesAgainAfterIt)
{
    // One text with two statements gives two result sets. Executing describes the first, and each
    // move to the next must replace the IRD.
    ASSERT_EQ(exec("SELECT 1 AS one; SELECT 'two' AS two"), SQL_SUCCESS) << diag();
    EXPECT_STREQ(ird()->records[1].name, "one");
    ASSERT_EQ(s_sql_more_results(stmt_), SQL_SUCCESS) << diag();
    EXPECT_STREQ(ird()->records[1].name, "two");
    EXPECT_EQ(s_sql_more_results(stmt_), SQL_NO_DATA);

    ASSERT_EQ(prepare("SELECT 1 AS one; SELECT 'two' AS two"), SQL_SUCCESS) << diag();
    ASSERT_EQ(s_sql_execute(stmt_), SQL_SUCCESS) << diag();
    EXPECT_STREQ(ird()->records[1].name, "one");
    ASSERT_EQ(s_sql_more_results(stmt_), SQL_SUCCESS);
    EXPECT_STREQ(ird()->records[1].name, "two");
    // Closing discards what is left of the batch, so the statement can be executed again.
    ASSERT_EQ(s_sql_free_stmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(s_sql_execute(stmt_), SQL_SUCCESS) << diag();
    // Here execute cannot keep the description as it does for a single result set: the IRD still
    // holds "two" from the second set and would be wrong for the first.
    EXPECT_STREQ(ird()->records[1].name, "one") << "the IRD follows the first result set again";
}

TEST_F(StmtCallsPg, FetchKindsAndTheExtendedFetchStatusBlock)
{
    ASSERT_EQ(exec("SELECT * FROM generate_series(1, 3)"), SQL_SUCCESS) << diag();
    SQLULEN count = 0;
    // The slack is counted in bytes and a status takes two, hence the division.
    SQLSMALLINT statuses[4 + RPC_OUTPUT_SLACK / 2] = {};
    // The block must hold one status per row of the rowset (1 here).
    std::int32_t status_length = 4;
    // 4 bytes are room for 2 statuses while the rowset has 1 row, so the sizes 2 and 1 in the
    // message disagree. The match must be exact; a larger block is refused as well.
    EXPECT_EQ(s_sql_extended_fetch(stmt_, SQL_FETCH_NEXT, 0, &count, &status_length, statuses), SQL_ERROR);
    EXPECT_EQ(diag(), own("HY000 19 General error: Internal server error (sql_extended_fetch - ArraySize mismatch 2 "
                          "and 1)\n"));
    EXPECT_EQ(status_length, 0);
    // The refusal set the length to 0, so it has to be restored before each further call.
    status_length = 2;
    // 7 is not a fetch kind. The refusal comes before the driver is asked, so the cursor does not
    // move and the next fetch still gets the first row.
    EXPECT_EQ(s_sql_extended_fetch(stmt_, 7, 0, &count, &status_length, statuses), SQL_ERROR);
    EXPECT_EQ(diag(), own("HY106 0 Fetch type out of range"));
    EXPECT_STREQ(diag_get_record(&stmt()->diag, 1)->class_origin, "ODBC 3.0");

    status_length = 2;
    // 77 is not a row status, so finding SQL_ROW_SUCCESS afterwards proves that the block was
    // written.
    statuses[0] = 77;
    ASSERT_EQ(s_sql_extended_fetch(stmt_, SQL_FETCH_NEXT, 0, &count, &status_length, statuses), SQL_SUCCESS) << diag();
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(status_length, 2);
    EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(stmt()->last_fetch_call, 2);
    // No status block: the statuses stay on the server.
    status_length = 0;
    EXPECT_EQ(s_sql_extended_fetch(stmt_, SQL_FETCH_NEXT, 0, &count, &status_length, nullptr), SQL_SUCCESS);
    EXPECT_EQ(status_length, 0);
    EXPECT_EQ(count, 1u);

    // ODBC does not allow an extended fetch to be mixed with the other fetch calls on one open
    // cursor, so the cursor is closed and the query run again. SQLFetchScroll and SQLFetch may be
    // mixed, as below.
    ASSERT_EQ(s_sql_free_stmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(exec("SELECT * FROM generate_series(1, 3)"), SQL_SUCCESS);
    EXPECT_EQ(s_sql_fetch_scroll(stmt_, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    EXPECT_EQ(stmt()->last_fetch_call, 3);
    EXPECT_EQ(s_sql_fetch(stmt_), SQL_SUCCESS);
    EXPECT_EQ(stmt()->last_fetch_call, 1);
}

TEST_F(StmtCallsPg, PositionedAndBulkOperationsOutOfRangeNeverReachTheDriver)
{
    struct pos_case {
        SQLSMALLINT row, operation, lock;
        const char *diag;
        const char *origin;
    };
    // The operations run from SQL_POSITION, 0, to SQL_ADD, 4, and the locks from 0 to 2, so 5, -1
    // and 3 lie just outside. Row 0 means the whole rowset, which cannot be positioned on.
    const pos_case cases[] = {
        {1, 5, SQL_LOCK_NO_CHANGE, "HY092 0 Option type out of range", "ISO 9075"},
        {1, -1, SQL_LOCK_NO_CHANGE, "HY092 0 Option type out of range", "ISO 9075"},
        {1, SQL_POSITION, 3, "HY092 0 Option type out of range", "ISO 9075"},
        {0, SQL_POSITION, SQL_LOCK_NO_CHANGE, "HY109 0 Invalid cursor position", "ODBC 3.0"},
    };
    for (const pos_case &c : cases) {
        EXPECT_EQ(s_sql_setpos(stmt_, c.row, c.operation, c.lock), SQL_ERROR);
        EXPECT_EQ(diag(), own(c.diag)) << c.row << " " << c.operation << " " << c.lock;
        EXPECT_STREQ(diag_get_record(&stmt()->diag, 1)->class_origin, c.origin);
        // The statement has no cursor, so a call that reached the driver would leave records of
        // its own beside this one.
        EXPECT_EQ(stmt()->diag.record_count, 1) << "no record of the driver's";
    }
    // The bulk operations run from SQL_ADD, 4, to SQL_FETCH_BY_BOOKMARK, 7; 3 and 8 are their
    // neighbours on either side.
    for (const SQLSMALLINT op : {SQLSMALLINT(3), SQLSMALLINT(8)}) {
        EXPECT_EQ(s_sql_bulk_operations(stmt_, op), SQL_ERROR);
        EXPECT_EQ(diag(), own("HY092 0 Option type out of range"));
    }
}

TEST_F(StmtCallsPg, CursorNamesTravelCutToTheirBlocks)
{
    EXPECT_EQ(s_sql_set_cursor_name(stmt_, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(diag(), own("HY009 0 Invalid use of null pointer"));
    in_block name(std::string("mycursor\0", 9));
    // The name travels with its terminator as 9 bytes. Reading it back gives 9 as the block length
    // and 8 as the name length, which leaves the NUL out.
    ASSERT_EQ(s_sql_set_cursor_name(stmt_, name.size, name.data), SQL_SUCCESS) << diag();
    out_block whole(32);
    SQLSMALLINT length = 0;
    ASSERT_EQ(s_sql_get_cursor_name(stmt_, &whole.length, whole.data, 32, &length), SQL_SUCCESS);
    EXPECT_STREQ(whole.data, "mycursor");
    EXPECT_EQ(whole.length, 9);
    EXPECT_EQ(length, 8);
    out_block cut(4);
    // A block of 4 takes three characters and the terminator. The name length still tells the full
    // 8, so the client can see how much room it needs.
    EXPECT_EQ(s_sql_get_cursor_name(stmt_, &cut.length, cut.data, 4, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(cut.length, 4);
    EXPECT_EQ(length, 8);
    out_block refused(4);
    // A negative size is refused, and the block length drops to 0 so that none of the block goes
    // back.
    EXPECT_EQ(s_sql_get_cursor_name(stmt_, &refused.length, refused.data, -1, &length), SQL_ERROR);
    EXPECT_EQ(refused.length, 0);
    EXPECT_EQ(state(), "HY090");
}

TEST_F(StmtCallsPg, StatementAttributesAnswerNumbersButNeverTheServersAddresses)
{
    SQLLEN value = -1;
    EXPECT_EQ(s_sql_get_stmt_attr_integer(stmt_, SQL_ATTR_CONCURRENCY, &value), SQL_SUCCESS);
    EXPECT_EQ(value, SQL_CONCUR_READ_ONLY);
    EXPECT_EQ(s_sql_get_stmt_attr_integer(stmt_, SQL_ATTR_MAX_ROWS, &value), SQL_SUCCESS);
    EXPECT_EQ(value, 0);
    // The values of these attributes are handles or pointers in the server's process. The 12345
    // must survive, which shows that nothing was written to the result before the refusal, and the
    // binary route is closed for them too.
    for (const SQLINTEGER attribute : {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_IMP_PARAM_DESC, SQL_ATTR_ROW_STATUS_PTR,
                                       SQL_ATTR_ROWS_FETCHED_PTR, SQL_ATTR_FETCH_BOOKMARK_PTR}) {
        value = 12345;
        EXPECT_EQ(s_sql_get_stmt_attr_integer(stmt_, attribute, &value), SQL_ERROR) << attribute;
        EXPECT_EQ(value, 12345);
        EXPECT_EQ(state(), "HY092");
        out_block b(16);
        SQLINTEGER length = 0;
        EXPECT_EQ(s_sql_get_stmt_attr_binary(stmt_, attribute, &b.length, b.data, 16, &length), SQL_ERROR);
        EXPECT_EQ(b.length, 0);
    }
    // A binary value keeps the block the client asked for; a negative size is refused.
    out_block b(8);
    SQLINTEGER length = 0;
    // The timeout is a number, so the driver reports no text length that could shorten the block;
    // all 8 bytes go back.
    ASSERT_EQ(s_sql_get_stmt_attr_binary(stmt_, SQL_ATTR_QUERY_TIMEOUT, &b.length, b.data, 8, &length), SQL_SUCCESS);
    EXPECT_EQ(b.length, 8);
    out_block negative(8);
    EXPECT_EQ(s_sql_get_stmt_attr_string(stmt_, SQL_ATTR_QUERY_TIMEOUT, &negative.length, negative.data, -2, &length),
              SQL_ERROR);
    EXPECT_EQ(state(), "HY090");
    EXPECT_EQ(negative.length, 0);
    // Binary data asked in ODBC's binary form, -(bytes + 100), reaches the
    // driver so, held to the block: 8 bytes asked give 8, 1000 give the
    // block's 8.
    for (const SQLINTEGER asked : {SQL_LEN_BINARY_ATTR(8), SQL_LEN_BINARY_ATTR(1000)}) {
        out_block form(8);
        ASSERT_EQ(s_sql_get_stmt_attr_binary(stmt_, SQL_ATTR_QUERY_TIMEOUT, &form.length, form.data, asked, &length),
                  SQL_SUCCESS)
            << asked;
        EXPECT_EQ(form.length, 8) << asked;
    }
}

TEST_F(StmtCallsPg, ConnectOptionsThatWouldTraceOrCarryAnAddressAreRefused)
{
    struct option_case {
        SQLSMALLINT option;
        SQLLEN value;
        SQLRETURN rc;
    };
    // 0x1000 plays the part of an address in the client's process, which means nothing in the
    // server's. Quiet mode is the one option tried both ways: a window handle is refused, but 0
    // names no window and passes.
    const option_case cases[] = {
        {SQL_OPT_TRACE, SQL_OPT_TRACE_ON, SQL_ERROR},
        {SQL_OPT_TRACEFILE, 0x1000, SQL_ERROR},
        {SQL_ATTR_ENLIST_IN_DTC, 0x1000, SQL_ERROR},
        {SQL_TRANSLATE_DLL, 0x1000, SQL_ERROR},
        {SQL_CURRENT_QUALIFIER, 0x1000, SQL_ERROR},
        {SQL_QUIET_MODE, 0x1000, SQL_ERROR},
        {SQL_QUIET_MODE, 0, SQL_SUCCESS},
        {SQL_ACCESS_MODE, SQL_MODE_READ_WRITE, SQL_SUCCESS},
    };
    for (const option_case &c : cases) {
        EXPECT_EQ(s_sql_set_connect_option_integer(dbc_, c.option, c.value), c.rc) << c.option;
        if (c.rc == SQL_ERROR) {
            EXPECT_EQ(first_diag(SQL_HANDLE_DBC, dbc_), own("HY024 0 Invalid attribute value")) << c.option;
        }
    }
    // Starts at 7 so that the 0 must come from the call. It also shows that the refused 0x1000 was
    // not kept.
    SQLLEN quiet = 7;
    EXPECT_EQ(s_sql_get_connect_attr_integer(dbc_, SQL_ATTR_QUIET_MODE, &quiet), SQL_SUCCESS);
    EXPECT_EQ(quiet, 0);
}

TEST_F(StmtCallsPg, ParamDataNamesTheParameterWhoseServerBufferTheDriverAsksFor)
{
    ASSERT_EQ(exec("CREATE TEMP TABLE stmt_dae (a VARCHAR(20), b VARCHAR(20))"), SQL_SUCCESS) << diag();
    // Two parameters in buffers of the server's own; the second's value
    // comes at execution.
    bind_through_desc(apd(), 1);
    bind_through_desc(apd(), 2);
    for (SQLUSMALLINT k = 1; k <= 2; ++k) {
        server_desc_record &r = apd()->records[k];
        std::strcpy(static_cast<char *>(r.data_buffer), "v");
        // The length lies in the server's own array and is read by the driver at execution, so the
        // value set here decides how the parameter is sent.
        auto *length = static_cast<SQLLEN *>(r.octet_length_array);
        *length = k == 2 ? SQL_DATA_AT_EXEC : SQL_NTS;
        // Bound on the driver's handle directly, with data_buffer as the value pointer.
        // SQLParamData hands that pointer back as its token, and the handler has to turn it into a
        // parameter number, since the address means nothing to the client.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt()->peer.driver, k, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20,
                                                   0, r.data_buffer, 16, length)));
    }
    ASSERT_EQ(prepare("INSERT INTO stmt_dae VALUES (?, ?)"), SQL_SUCCESS) << diag();
    // The driver stops because the second length is SQL_DATA_AT_EXEC; the first value, "v", is
    // already in its buffer.
    ASSERT_EQ(s_sql_execute(stmt_), SQL_NEED_DATA) << diag();
    EXPECT_EQ(stmt()->dae_origin, 1);
    SQLSMALLINT number = 0;
    // The first call asks which value is wanted and gets 2. The later one, after the data was put,
    // finds nothing more to ask for and completes the insert.
    ASSERT_EQ(s_sql_param_data(stmt_, &number), SQL_NEED_DATA) << diag();
    EXPECT_EQ(number, 2);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPutData(stmt()->peer.driver, (SQLPOINTER) "late", SQL_NTS)));
    EXPECT_EQ(s_sql_param_data(stmt_, &number), SQL_SUCCESS) << diag();

    // A token that is no buffer of the statement's: the server says so.
    ASSERT_EQ(s_sql_execute(stmt_), SQL_NEED_DATA) << diag();
    // With the count cut to 1, record 2 no longer belongs to the descriptor, although the driver
    // still holds its buffer. The token then matches no parameter and no number can be given.
    apd()->count = 1;
    EXPECT_EQ(s_sql_param_data(stmt_, &number), SQL_ERROR);
    EXPECT_EQ(diag(), own("HY000 18 General error: Parameter not bound (ParamData)"));
}
