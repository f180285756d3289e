// The block transfers end to end, in the sandbox: the program started with
// the method standalone, a client of the generated stubs in this process
// over TCP, items laid out by the shared builder (tests/transfer). What
// travels must equal what the driver manager gives or takes directly, on
// the PostgreSQL data source: every C type of a bound column fetched for
// rowsets of 1, 3 and 100 rows (a value, NULL, a truncated value, an empty
// one), parameter arrays of every input C type inserted and read back,
// output parameters of a function, and the refusals with their texts.
#include "bound_items.h"
#include "logon_scramble.h"
#include "qmrpc.h"
#include "rpc_call.h"
#include "rpc_client_calls.h"
#include "server_process_util.h"
#include "wire_arrays.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <unistd.h>

namespace {

// The settings file, the server's command line and the client's connect all take the port from
// here, so they cannot disagree. Each test starts its own server on this one port, so the server
// of the test before must have ended first, and two runs of this program on one machine would meet
// on it.
constexpr int port = 9421;
constexpr char interface_id[] = "1999-1014-0000000001";
// Both connections open this same data source, the served one through the server and the other
// through the driver manager in this process. A difference between their results then comes from
// the transfer and not from another driver or database.
constexpr char dsn[] = "qm_pg";

// ---- the test's own connection, beside the served one --------------------------

struct direct_connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    // Holds the outcome of SQLDriverConnect. The handle calls before it are not checked one by
    // one, because a failure there leaves a null handle and the connect then fails too. SetUp
    // asserts this flag, and the destructor disconnects only when it is set.
    bool connected = false;
    direct_connection()
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        // The version has to be declared before a connection handle is allocated: the driver
        // manager refuses SQLAllocHandle for SQL_HANDLE_DBC on an environment without one.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const std::string text = std::string("DSN=") + dsn;
        connected = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT));
    }
    ~direct_connection()
    {
        if (connected)
            SQLDisconnect(dbc);
        // ODBC wants children released before their parents: the session is closed above, then the
        // connection handle goes, then the environment. The reverse order would make the free
        // calls fail and leave the handles allocated.
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // Runs one statement on a handle of its own and reports success only, since the diagnostics go
    // with the handle. The connection is in ODBC's default autocommit mode, so a table or function
    // made here can be used by the served session at once.
    bool exec(const std::string &sql)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        // SQL_NO_DATA counts as success because ODBC 3 returns it for an UPDATE or DELETE that
        // touches no row.
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    }
    // One column of `rows` rows fetched into the application's arrays.
    SQLRETURN fetch(const std::string &query, const qmtest::bound_spec &b, SQLULEN rows, qmtest::app_values *out)
    {
        // The number of bytes one row takes in the data array. The driver places row i at i times
        // this step, and row_bytes reads it back by the same step, so with an element of 8 bytes
        // row 2 starts at byte 16.
        const std::size_t element = qmtest::element_bytes(b.c_type, b.octet_length);
        out->lengths.assign(rows, 0);
        out->indicators.assign(rows, 0);
        // At least one byte per row is allocated even for an element of zero bytes, so that data()
        // is not null. SQLBindCol with a null target would unbind the column instead of binding
        // it.
        out->data.assign(rows * std::max<std::size_t>(element, 1), 0);
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        // The row count is passed by value inside the pointer argument, as ODBC does for integer
        // attributes. It has to be set before SQLFetch, which then fills all rows of the rowset in
        // one call.
        SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
        SQLBindCol(s, 1, b.c_type, out->data.data(), b.octet_length, out->lengths.data());
        SQLRETURN rc = SQLExecDirect(s, (SQLCHAR *)query.c_str(), SQL_NTS);
        if (SQL_SUCCEEDED(rc))
            rc = SQLFetch(s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        // SQLBindCol was given one array for both purposes, so a NULL row shows as SQL_NULL_DATA
        // among the lengths. The copy gives the caller the two arrays that app_values holds, with
        // equal contents.
        out->indicators = out->lengths;
        return rc;
    }
};

// ---- the served client ----------------------------------------------------------

class BlockCalls : public ::testing::Test {
protected:
    // Brings up the server, then the RPC session, the logon, the environment, the connection and
    // the data source, each step needing the one before. A skip or a failed assertion here keeps
    // the test body from running, but googletest still calls TearDown, which has to cope with
    // whatever was reached.
    void SetUp() override
    {
        if (!std::getenv("ODBCINI"))
            GTEST_SKIP() << "run with the test cluster (qm_use_pg)";
        ::mkdir("/tmp/qmlogs", 0700);
        qmtest::write_settings("Flags=0x8005\nPort=" + std::to_string(port) + "\nLogDir=/tmp/qmlogs\n");
        qmtest::spawn_args s;
        s.argv = {qmtest::server_program(), "standalone", std::to_string(port)};
        // In a build with AddressSanitizer this turns off the leak check at exit. A leak report
        // would change the exit status, which TearDown compares with an exact value.
        s.env = {"ASAN_OPTIONS=detect_leaks=0"};
        // The server's error output goes to a file so that the assertion after the connect loop
        // can print it. The file is opened for appending, so it also holds what earlier tests
        // wrote. The descriptor is closed in this process right after the spawn, as only the child
        // needs it.
        const int err = ::open("/tmp/qmlogs/server.err", O_WRONLY | O_CREAT | O_APPEND, 0600);
        s.err = err;
        server_ = qmtest::spawn(s);
        ::close(err);
        ASSERT_GT(server_, 0);
        // The server needs some time before it listens, so the connect is tried up to 50 times
        // with a tenth of a second between tries, about 5 seconds of waiting in all. The loop ends
        // at the first success.
        for (int attempt = 0; attempt < 50 && !rpc_; ++attempt) {
            rpc_ = connect_once();
            if (!rpc_)
                ::usleep(100 * 1000);
        }
        ASSERT_NE(rpc_, nullptr) << qmtest::read_file("/tmp/qmlogs/server.err");
        char secret[16] = "none";
        // The text is scrambled in place, so the buffer must be writable, and authenticate is
        // given the scrambled form.
        faze(secret, FAZE_SCRAMBLE_1);
        ASSERT_EQ(authenticate(rpc_, "nobody", secret), 0);
        ASSERT_EQ(sql_alloc_handle(rpc_, SQL_OV_ODBC3, SQL_HANDLE_ENV, 0, &env_), SQL_SUCCESS);
        // The same order as in direct_connection: the version is set on the environment before the
        // connection is allocated from it. The handles are numbers the server hands out, not
        // addresses in this process.
        ASSERT_EQ(sql_set_env_attr(rpc_, env_, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3), SQL_SUCCESS);
        ASSERT_EQ(sql_alloc_handle(rpc_, SQL_OV_ODBC3, SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
        // The buffer is zero filled because the length is later taken with strlen, after the
        // scrambling; the zeros behind the text are what ends it.
        std::vector<char> remote(256, '\0');
        const std::string text = std::string("DSN=") + dsn;
        std::memcpy(remote.data(), "xx", 2);
        std::memcpy(remote.data() + 2, text.data(), text.size());
        // Scrambling starts behind the two leading bytes, which travel as plain "xx". The text
        // "DSN=qm_pg" has 9 characters, so bytes 2 to 10 are scrambled and the first two are left
        // as they are.
        faze(remote.data() + 2, FAZE_SCRAMBLE_1);
        char completed[512];
        // The capacity of the output buffer goes in through this variable, and the call may change
        // it, so it is set right before use.
        std::int32_t completed_length = sizeof completed;
        ASSERT_TRUE(SQL_SUCCEEDED(sql_driver_connect(rpc_, dbc_, static_cast<std::int32_t>(std::strlen(remote.data())),
                                                     remote.data(), &completed_length, completed, sizeof completed,
                                                     SQL_DRIVER_NOPROMPT)));
        ASSERT_TRUE(direct_.connected);
    }
    void TearDown() override
    {
        // The served handles are released from the inside out, and the RPC session is closed last
        // because the calls before it travel over it. When SetUp skipped or never connected, rpc_
        // is null and the whole block is passed over.
        if (rpc_) {
            sql_disconnect(rpc_, dbc_);
            sql_free_handle(rpc_, SQL_HANDLE_DBC, dbc_);
            sql_free_handle(rpc_, SQL_HANDLE_ENV, env_);
            RPCDisconnect(rpc_);
            RPCTerminate(rpc_);
            RPCFreeHandle(rpc_);
        }
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            // The server must end on SIGTERM with exactly status 5, so a crash or another exit
            // path fails the test. Waiting also ensures the port is given up before the next test
            // starts its server. This is an EXPECT, so the settings are removed even when it
            // fails.
            EXPECT_EQ(qmtest::wait_exit(server_, 30), 5);
        }
        qmtest::remove_settings();
    }

    // Makes one attempt with a fresh handle. The && chain stops at the first step that does not
    // return 0; the handle is then freed and null returned, which is what the loop in SetUp tests.
    // On success the handle belongs to the fixture, and TearDown frees it.
    static RpcHandle *connect_once()
    {
        RpcHandle *rpc = RPCAllocHandle();
        const std::string p = std::to_string(port);
        if (RPCInitialise(rpc, RPC_MODE_CLIENT, 0) == 0 &&
            RPCSetTransportOpts(rpc, 1, "127.0.0.1", p.c_str(), nullptr, nullptr, nullptr, nullptr, "5") == 0 &&
            RPCConnect(rpc, interface_id, 1, 0) == 0)
            return rpc;
        RPCFreeHandle(rpc);
        return nullptr;
    }

    std::uint32_t statement()
    {
        std::uint32_t stmt = 0;
        // EXPECT and not ASSERT, because googletest's fatal assertions can only be used in
        // functions returning void. After a failure the caller gets the number left in stmt, and
        // its own next assertion stops the test. The caller frees the statement.
        EXPECT_EQ(sql_alloc_handle(rpc_, SQL_OV_ODBC3, SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
        return stmt;
    }
    SQLRETURN exec(std::uint32_t stmt, const std::string &sql)
    {
        // The length is sent beside the text, so the server is told the size and does not depend
        // on a terminator.
        return sql_exec_direct(rpc_, stmt, static_cast<std::int32_t>(sql.size()), sql.c_str());
    }
    SQLRETURN set_attr(std::uint32_t stmt, SQLINTEGER attribute, SQLLEN value)
    {
        return sql_set_stmt_attr_integer(rpc_, stmt, attribute, value, 0);
    }
    // "STATE NATIVE TEXT" of the statement's first record.
    std::string diag(std::uint32_t stmt)
    {
        char state[6] = {};
        char message[1024] = {};
        // Goes in as the size of the message buffer. The zeroed buffers keep the state and the
        // message readable as C strings when they are joined into one text, such as "HY000 11 "
        // followed by the message.
        std::int32_t length = sizeof message;
        SQLINTEGER native = 0;
        SQLSMALLINT text_length = 0;
        if (!SQL_SUCCEEDED(sql_get_diag_rec(rpc_, SQL_HANDLE_STMT, stmt, 1, state, &native, &length, message,
                                            sizeof message, &text_length)))
            return "(none)";
        return std::string(state) + " " + std::to_string(native) + " " + message;
    }

    // One column fetched through the server into the application's arrays.
    SQLRETURN fetch(const std::string &query, const qmtest::bound_spec &b, SQLULEN rows, qmtest::app_values *out,
                    std::string *why)
    {
        // The served counterpart of direct_connection::fetch, with one step more. There the driver
        // writes straight into the application's arrays; here the rows land in buffers on the
        // server and are brought over by fetch_bound_colswv. Both return the code of the execute
        // or the fetch, so the results can be compared directly.
        const std::uint32_t stmt = statement();
        EXPECT_EQ(set_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, static_cast<SQLLEN>(rows)), SQL_SUCCESS);
        // No address of this process is passed, only the type and the length per row.
        EXPECT_EQ(sql_bind_col(rpc_, stmt, 1, b.c_type, 1, static_cast<SQLULEN>(b.octet_length), 1), SQL_SUCCESS);
        SQLRETURN rc = exec(stmt, query);
        if (SQL_SUCCEEDED(rc))
            rc = sql_fetch(rpc_, stmt);
        if (SQL_SUCCEEDED(rc)) {
            // The records are indexed by column number, so an empty entry fills position 0, and
            // column 1 is read back from position 1.
            const std::vector<qmtest::bound_spec> records = {{}, b};
            qmtest::wv_items items = qmtest::colswv_items(records, rows);
            const SQLRETURN moved = fetch_bound_colswv(rpc_, stmt, items.count(), items.data());
            // The transfer has to return plain SQL_SUCCESS, and its items have to unpack into the
            // arrays; otherwise the result becomes SQL_ERROR. The fetch's own code is left alone,
            // so a truncation warning still reaches the caller as SQL_SUCCESS_WITH_INFO. The
            // diagnostics are read here because they go with the statement freed below.
            if (moved != SQL_SUCCESS || !qmtest::colswv_values(items, records, 1, rows, out)) {
                *why = "fetch_bound_colswv " + std::to_string(moved) + ": " + diag(stmt);
                rc = SQL_ERROR;
            }
        } else {
            *why = diag(stmt);
        }
        sql_free_handle(rpc_, SQL_HANDLE_STMT, stmt);
        return rc;
    }

    // The value TearDown takes to mean that no server was started, as when SetUp skipped.
    pid_t server_ = -1;
    RpcHandle *rpc_ = nullptr;
    std::uint32_t env_ = 0, dbc_ = 0;
    // Built with the fixture, so the direct connection is attempted anew for every test, before
    // SetUp runs and before the server exists. Its result is looked at only at the end of SetUp.
    direct_connection direct_;
};

// ---- every C type of a bound column ----------------------------------------------

struct column_case {
    SQLSMALLINT c_type;
    // The bytes of one row's buffer, a terminator included for text. For the types of fixed size
    // it equals the size of the C structure or number, such as 19 for SQL_NUMERIC_STRUCT and 28
    // for SQL_INTERVAL_STRUCT.
    SQLLEN octet_length;
    const char *value;      // SQL expressions of a value, a truncated (or other) one, an empty one
    const char *truncated;
    const char *empty;
};

// The three text and binary rows are sized so that the long value cannot fit: 14 characters
// against 7 and a terminator in 8 bytes, the same 14 against 7 two-byte characters and a
// terminator in 16 bytes, and 11 bytes of binary against 8. In the other rows the second
// expression is simply another value, often large or negative.
const column_case column_cases[] = {
    {SQL_C_CHAR, 8, "'abc'", "'abcdefghijklmn'", "''"},
    {SQL_C_WCHAR, 16, "'abc'", "'abcdefghijklmn'", "''"},
    {SQL_C_BINARY, 8, "'\\x010203'::bytea", "'\\x0102030405060708090a0b'::bytea", "''::bytea"},
    {SQL_C_BIT, 1, "true", "false", "false"},
    {SQL_C_TINYINT, 1, "7", "100", "0"},
    {SQL_C_STINYINT, 1, "-7", "100", "0"},
    {SQL_C_UTINYINT, 1, "7", "200", "0"},
    {SQL_C_SHORT, 2, "1234::smallint", "-30000::smallint", "0::smallint"},
    {SQL_C_SSHORT, 2, "-1234::smallint", "30000::smallint", "0::smallint"},
    {SQL_C_USHORT, 2, "1234::smallint", "30000::smallint", "0::smallint"},
    {SQL_C_LONG, 4, "123456", "-2000000000", "0"},
    {SQL_C_SLONG, 4, "-123456", "2000000000", "0"},
    {SQL_C_ULONG, 4, "123456", "2000000000", "0"},
    {SQL_C_SBIGINT, 8, "1234567890123::bigint", "-9000000000000000000::bigint", "0::bigint"},
    {SQL_C_UBIGINT, 8, "1234567890123::bigint", "9000000000000000000::bigint", "0::bigint"},
    {SQL_C_FLOAT, 4, "1.5::real", "-3.25e10::real", "0::real"},
    {SQL_C_DOUBLE, 8, "2.718281828459045::float8", "-1e300::float8", "0::float8"},
    {SQL_C_NUMERIC, 19, "123.45::numeric(10,2)", "-99999999.99::numeric(10,2)", "0::numeric(10,2)"},
    {SQL_C_DATE, 6, "DATE '2024-02-29'", "DATE '1999-12-31'", "DATE '1970-01-01'"},
    {SQL_C_TYPE_DATE, 6, "DATE '2024-02-29'", "DATE '1999-12-31'", "DATE '1970-01-01'"},
    {SQL_C_TIME, 6, "TIME '13:14:15'", "TIME '23:59:59'", "TIME '00:00:00'"},
    {SQL_C_TYPE_TIME, 6, "TIME '13:14:15'", "TIME '23:59:59'", "TIME '00:00:00'"},
    {SQL_C_TIMESTAMP, 16, "TIMESTAMP '2024-02-29 13:14:15.123456'", "TIMESTAMP '1999-12-31 23:59:59'",
     "TIMESTAMP '1970-01-01 00:00:00'"},
    {SQL_C_TYPE_TIMESTAMP, 16, "TIMESTAMP '2024-02-29 13:14:15.123456'", "TIMESTAMP '1999-12-31 23:59:59'",
     "TIMESTAMP '1970-01-01 00:00:00'"},
    {SQL_C_GUID, 16, "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid", "'ffffffff-ffff-ffff-ffff-ffffffffffff'::uuid",
     "'00000000-0000-0000-0000-000000000000'::uuid"},
    {SQL_C_INTERVAL_YEAR, 28, "INTERVAL '3 years'", "INTERVAL '-40 years'", "INTERVAL '0'"},
    {SQL_C_INTERVAL_MONTH, 28, "INTERVAL '5 months'", "INTERVAL '-7 months'", "INTERVAL '0'"},
    {SQL_C_INTERVAL_DAY, 28, "INTERVAL '4 days'", "INTERVAL '-400 days'", "INTERVAL '0'"},
    {SQL_C_INTERVAL_HOUR, 28, "INTERVAL '7 hours'", "INTERVAL '-30 hours'", "INTERVAL '0'"},
    {SQL_C_INTERVAL_MINUTE, 28, "INTERVAL '9 minutes'", "INTERVAL '-90 minutes'", "INTERVAL '0'"},
    {SQL_C_INTERVAL_SECOND, 28, "INTERVAL '11 seconds'", "INTERVAL '-100 seconds'", "INTERVAL '0'"},
    {SQL_C_INTERVAL_YEAR_TO_MONTH, 28, "INTERVAL '1 year 2 months'", "INTERVAL '-3 years -4 months'",
     "INTERVAL '0'"},
    {SQL_C_INTERVAL_DAY_TO_HOUR, 28, "INTERVAL '1 day 2 hours'", "INTERVAL '-3 days -4 hours'", "INTERVAL '0'"},
    {SQL_C_INTERVAL_DAY_TO_MINUTE, 28, "INTERVAL '1 day 02:03'", "INTERVAL '-3 days -04:05'", "INTERVAL '0'"},
    {SQL_C_INTERVAL_DAY_TO_SECOND, 28, "INTERVAL '1 day 02:03:04'", "INTERVAL '-3 days -04:05:06'",
     "INTERVAL '0'"},
    {SQL_C_INTERVAL_HOUR_TO_MINUTE, 28, "INTERVAL '02:03'", "INTERVAL '-30:04'", "INTERVAL '0'"},
    {SQL_C_INTERVAL_HOUR_TO_SECOND, 28, "INTERVAL '02:03:04'", "INTERVAL '-30:04:05'", "INTERVAL '0'"},
    {SQL_C_INTERVAL_MINUTE_TO_SECOND, 28, "INTERVAL '00:03:04'", "INTERVAL '-00:50:06'", "INTERVAL '0'"},
};

// The types whose values vary in length, where only part of a row's buffer may hold data. Other
// types fill their element, so row_bytes compares them whole.
bool text_type(SQLSMALLINT t)
{
    return t == SQL_C_CHAR || t == SQL_C_WCHAR || t == SQL_C_BINARY;
}

// Row i's value as the application may read it: text and binary up to the
// length the driver gave (and what the buffer holds), every other type whole.
std::string row_bytes(const qmtest::app_values &v, const qmtest::bound_spec &b, std::size_t i)
{
    const std::size_t element = qmtest::element_bytes(b.c_type, b.octet_length);
    const SQLLEN length = v.lengths[i];
    // The buffer of a NULL row is not compared, only the fact that it is NULL.
    if (length == SQL_NULL_DATA)
        return "NULL";
    std::size_t n = element;
    // A negative length other than SQL_NULL_DATA, such as SQL_NO_TOTAL, says nothing about the
    // size, so the whole element is compared.
    if (text_type(b.c_type) && length >= 0) {
        const std::size_t term = b.c_type == SQL_C_CHAR ? 1 : b.c_type == SQL_C_WCHAR ? 2 : 0;
        // After a truncation the driver may report the full length, so it is capped by what the
        // buffer holds without its terminator. With 8 bytes of SQL_C_CHAR, a length of 14 gives
        // min(14, 7) = 7 and "abcdefg", while 'abc' gives 3. A 16-byte wide buffer caps at 14
        // bytes, a binary one at its full 8.
        n = std::min<std::size_t>(static_cast<std::size_t>(length), element - term);
    }
    std::string bytes(reinterpret_cast<const char *>(v.data.data() + i * element), n);
    // The driver leaves a zero interval's type unset; the server sends
    // every row with the bound C type's, as the client needs to unpack it.
    if (b.c_type >= SQL_C_INTERVAL_YEAR && b.c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        SQL_INTERVAL_STRUCT interval;
        std::memcpy(&interval, bytes.data(), sizeof interval);
        // Only an unset type is filled in, so a wrong type still shows as a difference. The C type
        // codes of intervals are 100 above the interval_type values: SQL_C_INTERVAL_YEAR is 101
        // and becomes 1, and SQL_C_INTERVAL_MINUTE_TO_SECOND is 113 and becomes 13.
        if (interval.interval_type == 0)
            interval.interval_type = static_cast<SQLINTERVAL>(b.c_type - 100);
        std::memcpy(bytes.data(), &interval, sizeof interval);
    }
    return bytes;
}

}  // namespace

TEST_F(BlockCalls, EveryColumnCTypeTravelsAsTheDriverGivesItDirectly)
{
    // Every C type is read with each rowset size and each starting phase, once directly and once
    // through the server, with the very same query text.
    for (const column_case &c : column_cases) {
        const qmtest::bound_spec b{c.c_type, c.octet_length};
        for (const SQLULEN rows : {SQLULEN{1}, SQLULEN{3}, SQLULEN{100}}) {
            // The start shifts which kind of value comes first. With a single row, starts 0 to 3
            // give the value, the NULL, the truncated one and the empty one in turn; with 3 rows
            // and start 2, g runs over 2, 3, 4 and gives truncated, empty, value. So each kind is
            // also tried in the first row.
            for (int start = 0; start < 4; ++start) {
                // The end of generate_series is inclusive, hence the minus one: start 3 with 100
                // rows runs from 3 to 102. ORDER BY is needed because rows are compared by
                // position.
                const std::string query = std::string("SELECT CASE g % 4 WHEN 0 THEN ") + c.value +
                                          " WHEN 1 THEN NULL WHEN 2 THEN " + c.truncated + " ELSE " + c.empty +
                                          " END FROM generate_series(" + std::to_string(start) + ", " +
                                          std::to_string(start + static_cast<int>(rows) - 1) + ") g ORDER BY g";
                SCOPED_TRACE("C type " + std::to_string(c.c_type) + ", " + std::to_string(rows) + " rows: " + query);
                qmtest::app_values direct, remote;
                const SQLRETURN direct_rc = direct_.fetch(query, b, rows, &direct);
                std::string why;
                const SQLRETURN remote_rc = fetch(query, b, rows, &remote, &why);
                // A conversion the driver refuses is refused alike.
                ASSERT_EQ(remote_rc, direct_rc) << why;
                // Both sides failed with the same code, so neither has values to compare.
                if (!SQL_SUCCEEDED(direct_rc))
                    continue;
                for (std::size_t i = 0; i < rows; ++i) {
                    // Compared apart from the bytes, because row_bytes caps the length: a driver's
                    // 14 and a wrong 7 would give the same 7 bytes of text.
                    EXPECT_EQ(remote.lengths[i], direct.lengths[i]) << "row " << i;
                    EXPECT_EQ(row_bytes(remote, b, i), row_bytes(direct, b, i)) << "row " << i;
                }
            }
        }
    }
}

// ---- parameter arrays of every input C type ------------------------------------------

namespace {

// One way to bind a parameter. The SQL type, size and digits describe the value to the database,
// the C type and octet length describe the buffer, and the column is what the test table is
// created with.
struct param_case {
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    SQLULEN column_size;
    SQLSMALLINT digits;
    // Room for one row's value, which for text includes the terminator: 20 characters need 21
    // bytes as SQL_C_CHAR and (20 + 1) * 2 = 42 as SQL_C_WCHAR. Binary has no terminator and stays
    // at 20.
    SQLLEN octet_length;
    const char *column;  // the table column's type
};

// Every C type a parameter may be bound with (the server's bind refuses
// SQL_C_GUID as it refuses any type outside its list).
const param_case param_cases[] = {
    {SQL_C_CHAR, SQL_VARCHAR, 20, 0, 21, "varchar(20)"},
    {SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, 42, "varchar(20)"},
    {SQL_C_BINARY, SQL_VARBINARY, 20, 0, 20, "bytea"},
    {SQL_C_BIT, SQL_BIT, 1, 0, 1, "boolean"},
    {SQL_C_TINYINT, SQL_SMALLINT, 5, 0, 1, "smallint"},
    {SQL_C_STINYINT, SQL_SMALLINT, 5, 0, 1, "smallint"},
    {SQL_C_UTINYINT, SQL_SMALLINT, 5, 0, 1, "smallint"},
    {SQL_C_SHORT, SQL_SMALLINT, 5, 0, 2, "smallint"},
    {SQL_C_SSHORT, SQL_SMALLINT, 5, 0, 2, "smallint"},
    {SQL_C_USHORT, SQL_SMALLINT, 5, 0, 2, "smallint"},
    {SQL_C_LONG, SQL_INTEGER, 10, 0, 4, "integer"},
    {SQL_C_SLONG, SQL_INTEGER, 10, 0, 4, "integer"},
    {SQL_C_ULONG, SQL_INTEGER, 10, 0, 4, "integer"},
    {SQL_C_SBIGINT, SQL_BIGINT, 19, 0, 8, "bigint"},
    {SQL_C_UBIGINT, SQL_BIGINT, 19, 0, 8, "bigint"},
    {SQL_C_FLOAT, SQL_REAL, 7, 0, 4, "real"},
    {SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, 8, "float8"},
    {SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, 19, "numeric(10,2)"},
    {SQL_C_DATE, SQL_TYPE_DATE, 10, 0, 6, "date"},
    {SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, 6, "date"},
    {SQL_C_TIME, SQL_TYPE_TIME, 8, 0, 6, "time"},
    {SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, 6, "time"},
    {SQL_C_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, 16, "timestamp"},
    {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, 16, "timestamp"},
    {SQL_C_INTERVAL_YEAR, SQL_INTERVAL_YEAR, 4, 0, 28, "interval"},
    {SQL_C_INTERVAL_MONTH, SQL_INTERVAL_MONTH, 4, 0, 28, "interval"},
    {SQL_C_INTERVAL_DAY, SQL_INTERVAL_DAY, 4, 0, 28, "interval"},
    {SQL_C_INTERVAL_HOUR, SQL_INTERVAL_HOUR, 4, 0, 28, "interval"},
    {SQL_C_INTERVAL_MINUTE, SQL_INTERVAL_MINUTE, 4, 0, 28, "interval"},
    {SQL_C_INTERVAL_SECOND, SQL_INTERVAL_SECOND, 4, 0, 28, "interval"},
    {SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_YEAR_TO_MONTH, 4, 0, 28, "interval"},
    {SQL_C_INTERVAL_DAY_TO_HOUR, SQL_INTERVAL_DAY_TO_HOUR, 4, 0, 28, "interval"},
    {SQL_C_INTERVAL_DAY_TO_MINUTE, SQL_INTERVAL_DAY_TO_MINUTE, 4, 0, 28, "interval"},
    {SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, 4, 6, 28, "interval"},
    {SQL_C_INTERVAL_HOUR_TO_MINUTE, SQL_INTERVAL_HOUR_TO_MINUTE, 4, 0, 28, "interval"},
    {SQL_C_INTERVAL_HOUR_TO_SECOND, SQL_INTERVAL_HOUR_TO_SECOND, 4, 6, 28, "interval"},
    {SQL_C_INTERVAL_MINUTE_TO_SECOND, SQL_INTERVAL_MINUTE_TO_SECOND, 4, 6, 28, "interval"},
};

// Row i's value of a parameter of that C type, and its length.
void fill_row(SQLSMALLINT t, std::size_t i, unsigned char *at, SQLLEN *length)
{
    // The row number goes into the value so that rows in the wrong order or place are noticed. The
    // tests here use at most 5 rows, and some branches rely on small numbers: one digit for wide
    // text, a valid day of the month, a valid second.
    const auto n = static_cast<int>(i);
    *length = 0;
    switch (t) {
    // The length is left to the terminator with SQL_NTS, so this form of length goes through the
    // transfer too. The limit of 21 is the buffer size the SQL_C_CHAR rows are bound with; a
    // shorter element would be overrun only by a longer text than "v" and the number.
    case SQL_C_CHAR: std::snprintf(reinterpret_cast<char *>(at), 21, "v%d", n), *length = SQL_NTS; return;
    case SQL_C_WCHAR: {
        // Three two-byte units are copied, 6 bytes with the terminator, but the length counts
        // bytes without it, so it is 4.
        const char16_t text[] = {u'w', static_cast<char16_t>(u'0' + n), 0};
        std::memcpy(at, text, sizeof text);
        *length = 4;
        return;
    }
    // In row 0 the third byte is zero, so the value survives only if its length of 3 is honoured
    // and the data is not cut at a zero byte.
    case SQL_C_BINARY: at[0] = 1, at[1] = 2, at[2] = static_cast<unsigned char>(n), *length = 3; return;
    case SQL_C_BIT: *at = static_cast<unsigned char>(n % 2); return;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    // Small positive values have the same byte in the signed and the unsigned types, so the three
    // share one branch. The 16, 32 and 64 bit integers below are shared for the same reason.
    case SQL_C_UTINYINT: *at = static_cast<unsigned char>(n + 1); return;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: {
        const std::int16_t v = static_cast<std::int16_t>(100 + n);
        std::memcpy(at, &v, sizeof v);
        return;
    }
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG: {
        const std::int32_t v = 100000 + n;
        std::memcpy(at, &v, sizeof v);
        return;
    }
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: {
        // Larger than 32 bits can hold, so a transfer that narrowed the value would be noticed.
        const std::int64_t v = 1000000000000LL + n;
        std::memcpy(at, &v, sizeof v);
        return;
    }
    case SQL_C_FLOAT: {
        // 1.5 plus a small whole number has an exact binary form, as has 2.25 below, so no
        // rounding enters the comparison of the bytes.
        const float v = 1.5f + static_cast<float>(n);
        std::memcpy(at, &v, sizeof v);
        return;
    }
    case SQL_C_DOUBLE: {
        const double v = 2.25 + n;
        std::memcpy(at, &v, sizeof v);
        return;
    }
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT v{};
        v.precision = 10, v.scale = 2, v.sign = 1;
        // The value is stored as a scaled integer, low byte first. Row 0 has 12345, which is
        // 0x3039, so val[0] is 0x39 and val[1] is 0x30, and a scale of 2 makes it 123.45. Two
        // bytes are enough up to 65535; a sign of 1 means positive.
        const unsigned value = 12345u + static_cast<unsigned>(n);
        v.val[0] = static_cast<SQLCHAR>(value & 0xff), v.val[1] = static_cast<SQLCHAR>(value >> 8);
        std::memcpy(at, &v, sizeof v);
        return;
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
        // Days start at 1, since a day of 0 is no valid date; row 4 is 5 February 2024.
        const SQL_DATE_STRUCT v{2024, 2, static_cast<SQLUSMALLINT>(1 + n)};
        std::memcpy(at, &v, sizeof v);
        return;
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
        const SQL_TIME_STRUCT v{13, 14, static_cast<SQLUSMALLINT>(n)};
        std::memcpy(at, &v, sizeof v);
        return;
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
        // The fraction counts billionths of a second, so 123456000 is .123456. That fits the 6
        // digits the parameter is bound with and the microseconds PostgreSQL keeps.
        const SQL_TIMESTAMP_STRUCT v{2024, 2, static_cast<SQLUSMALLINT>(1 + n), 13, 14, 15, 123456000};
        std::memcpy(at, &v, sizeof v);
        return;
    }
    case SQL_C_GUID: {
        const SQLGUID v{0x01020304u + static_cast<unsigned>(n), 5, 6, {7, 8, 9, 10, 11, 12, 13, 14}};
        std::memcpy(at, &v, sizeof v);
        return;
    }
    default: {
        SQL_INTERVAL_STRUCT v{};
        // Any type not named above is taken for an interval, so a new C type needs its own branch.
        // The interval_type is the C type less 100, as in row_bytes, and the zeroed sign means a
        // positive interval.
        v.interval_type = static_cast<SQLINTERVAL>(t - 100);
        // The structure holds a union, and the type decides which half is filled.
        // SQL_C_INTERVAL_YEAR_TO_MONTH in row 1 becomes 2 years and 2 months;
        // SQL_C_INTERVAL_DAY_TO_SECOND in row 0 becomes 1 day 02:03:04. The row number goes into
        // the first field, the year or the day.
        if (t == SQL_C_INTERVAL_YEAR || t == SQL_C_INTERVAL_MONTH || t == SQL_C_INTERVAL_YEAR_TO_MONTH)
            v.intval.year_month = {static_cast<SQLUINTEGER>(1 + n), 2};
        else
            v.intval.day_second = {static_cast<SQLUINTEGER>(1 + n), 2, 3, 4, 0};
        std::memcpy(at, &v, sizeof v);
        return;
    }
    }
}

// Builds the array of one parameter, row i at i times the element size. Give a null_row equal to
// rows, or above it, for an array without a NULL.
qmtest::app_values param_values(const qmtest::bound_spec &b, SQLULEN rows, std::size_t null_row)
{
    qmtest::app_values v;
    const std::size_t element = qmtest::element_bytes(b.c_type, b.octet_length);
    v.data.assign(rows * element, 0);
    v.lengths.assign(rows, 0);
    for (std::size_t i = 0; i < rows; ++i) {
        fill_row(b.c_type, i, v.data.data() + i * element, &v.lengths[i]);
        // Only the length marks the NULL; the value written before stays in the buffer. It must
        // not reach the table, which the tests see when they read the row back.
        if (i == null_row)
            v.lengths[i] = SQL_NULL_DATA;
    }
    v.indicators = v.lengths;
    return v;
}

// The row numbers from 0 as 32-bit integers, used as the key by which rows are read back in order.
// The lengths stay 0, since ODBC needs none for a type of fixed size and only SQL_NULL_DATA would
// matter.
qmtest::app_values ids(SQLULEN rows)
{
    qmtest::app_values v;
    v.data.assign(rows * 4, 0);
    v.lengths.assign(rows, 0);
    for (std::size_t i = 0; i < rows; ++i) {
        const auto id = static_cast<std::int32_t>(i);
        std::memcpy(v.data.data() + i * 4, &id, 4);
    }
    v.indicators = v.lengths;
    return v;
}

constexpr qmtest::bound_spec id_spec{SQL_C_LONG, 4};

}  // namespace

TEST_F(BlockCalls, ParameterArraysOfEveryInputCTypeAreInsertedAsTheDriverInsertsThemDirectly)
{
    for (const param_case &c : param_cases) {
        for (const SQLULEN rows : {SQLULEN{1}, SQLULEN{5}}) {
            SCOPED_TRACE("C type " + std::to_string(c.c_type) + ", " + std::to_string(rows) + " rows");
            const qmtest::bound_spec b{c.c_type, c.octet_length};
            // With 5 rows, row 2 is the NULL. With 1 row the index is 1, which no row has, so the
            // single row carries a value.
            qmtest::app_values values = param_values(b, rows, rows > 1 ? 2 : rows);
            qmtest::app_values id = ids(rows);
            for (const char *table : {"blk_params_served", "blk_params_direct"}) {
                // Both tables are made afresh for every case, because the type of column v changes
                // and rows of the case before must not be read back. The drop also clears what an
                // earlier run left behind if it stopped at an assertion.
                ASSERT_TRUE(direct_.exec(std::string("DROP TABLE IF EXISTS ") + table));
                ASSERT_TRUE(direct_.exec(std::string("CREATE TABLE ") + table + " (id integer, v " + c.column + ")"));
            }
            // Directly.
            SQLHSTMT s = SQL_NULL_HSTMT;
            SQLAllocHandle(SQL_HANDLE_STMT, direct_.dbc, &s);
            SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
            // Both parameters are bound as arrays by column, so the driver takes row i of the id
            // and row i of the value together. The same arrays are later packed for the served
            // side, so both inserts start from equal data.
            SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, id.data.data(), 4,
                             id.lengths.data());
            SQLBindParameter(s, 2, SQL_PARAM_INPUT, c.c_type, c.sql_type, c.column_size, c.digits, values.data.data(),
                             c.octet_length, values.lengths.data());
            const SQLRETURN direct_rc =
                SQLExecDirect(s, (SQLCHAR *)"INSERT INTO blk_params_direct (id, v) VALUES (?, ?)", SQL_NTS);
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            // Served: bound on the server, the values sent in one call.
            const std::uint32_t stmt = statement();
            ASSERT_EQ(set_attr(stmt, SQL_ATTR_PARAMSET_SIZE, static_cast<SQLLEN>(rows)), SQL_SUCCESS);
            // The served statement gets the same types, sizes and digits but no addresses. The
            // values follow separately, once each parameter has been bound and its buffer is known
            // to the server.
            ASSERT_EQ(sql_bind_parameter(rpc_, stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 1, 10, 0, 4, 1),
                      SQL_SUCCESS);
            ASSERT_EQ(sql_bind_parameter(rpc_, stmt, 2, SQL_PARAM_INPUT, c.c_type, c.sql_type, 1, c.column_size,
                                         c.digits, static_cast<SQLULEN>(c.octet_length), 1),
                      SQL_SUCCESS)
                << diag(stmt);
            qmtest::wv_items items;
            ASSERT_TRUE(qmtest::paramswv_items({id_spec, b}, {id, values}, rows, &items));
            const std::string insert = "INSERT INTO blk_params_served (id, v) VALUES (?, ?)";
            ASSERT_TRUE(SQL_SUCCEEDED(sql_prepare(rpc_, stmt, static_cast<std::int32_t>(insert.size()),
                                                  insert.c_str(), static_cast<SQLINTEGER>(insert.size()))));
            // The values must arrive before sql_execute, which carries none of its own and works
            // on the buffers filled here.
            ASSERT_EQ(synch_bound_paramswv(rpc_, stmt, items.count(), items.data()), SQL_SUCCESS) << diag(stmt);
            const SQLRETURN served_rc = sql_execute(rpc_, stmt);
            // A value the driver refuses has to be refused through the server with the same code.
            // In that case nothing is read back.
            EXPECT_EQ(served_rc, direct_rc) << diag(stmt);
            sql_free_handle(rpc_, SQL_HANDLE_STMT, stmt);
            if (!SQL_SUCCEEDED(direct_rc))
                continue;
            // Read back, both tables alike (numerics and intervals as text:
            // the fetch's own precision and scale would cut numerics, and
            // the driver fetches some interval types only as text).
            const bool as_text = c.c_type == SQL_C_NUMERIC || c.column == std::string("interval");
            const qmtest::bound_spec read = as_text ? qmtest::bound_spec{SQL_C_CHAR, 40} : b;
            qmtest::app_values served, direct;
            // Both tables are read over the direct connection, so a fault in the served fetch
            // cannot hide or imitate one in the served insert.
            ASSERT_TRUE(SQL_SUCCEEDED(direct_.fetch("SELECT v FROM blk_params_served ORDER BY id", read, rows, &served)));
            ASSERT_TRUE(SQL_SUCCEEDED(direct_.fetch("SELECT v FROM blk_params_direct ORDER BY id", read, rows, &direct)));
            for (std::size_t i = 0; i < rows; ++i) {
                EXPECT_EQ(served.lengths[i], direct.lengths[i]) << "row " << i;
                EXPECT_EQ(row_bytes(served, read, i), row_bytes(direct, read, i)) << "row " << i;
            }
            if (rows > 1) {
                // Comparing the tables would not notice a NULL lost on both sides, so row 2 is
                // checked against the known answer as well.
                EXPECT_EQ(served.lengths[2], SQL_NULL_DATA) << "the NULL row";
            }
        }
    }
    direct_.exec("DROP TABLE IF EXISTS blk_params_served");
    direct_.exec("DROP TABLE IF EXISTS blk_params_direct");
}

// Parameters 1 (input), 2 (output) and 3 (input): the output parameter
// takes no items, and the inputs land in their own buffers.
TEST_F(BlockCalls, AnOutputOnlyParameterTakesNoItems)
{
    const std::uint32_t stmt = statement();
    const SQLSMALLINT io[] = {SQL_PARAM_INPUT, SQL_PARAM_OUTPUT, SQL_PARAM_INPUT};
    for (SQLSMALLINT p = 1; p <= 3; ++p)
        ASSERT_EQ(sql_bind_parameter(rpc_, stmt, p, io[p - 1], SQL_C_LONG, SQL_INTEGER, 1, 10, 0, 4, 1), SQL_SUCCESS);
    // The specs and values keep one entry per parameter, the output one included, so that
    // positions still match parameter numbers. Marking the second spec as output is what makes the
    // builder leave it out of the items.
    std::vector<qmtest::bound_spec> specs(3, id_spec);
    specs[1].io_type = SQL_PARAM_OUTPUT;
    std::vector<qmtest::app_values> values(3, ids(1));
    // The integers are written as low byte first: 0x0b is 11 for parameter 1 and 0x21 is 33 for
    // parameter 3. They differ so that an exchange would be seen.
    std::memcpy(values[0].data.data(), "\x0b\0\0\0", 4);
    std::memcpy(values[2].data.data(), "\x21\0\0\0", 4);
    qmtest::wv_items items;
    ASSERT_TRUE(qmtest::paramswv_items(specs, values, 1, &items));
    // Each input parameter takes three items, its lengths, its indicators and its data, so two
    // inputs make 6. Nine would mean that the output parameter was counted.
    ASSERT_EQ(items.count(), 6) << "three items each for parameters 1 and 3";
    ASSERT_EQ(synch_bound_paramswv(rpc_, stmt, items.count(), items.data()), SQL_SUCCESS) << diag(stmt);
    // The statement is never executed, so the buffers show only what the transfer put there.
    // Parameter 2 must still be 0: had the items been handed out without skipping it, 33 would
    // stand there and parameter 3 would be without its value.
    for (const auto &[p, want] : {std::pair{1, 11}, {2, 0}, {3, 33}}) {
        // Starts at a value that is never expected, so a call that returns success without writing
        // anything is still noticed.
        SQLINTEGER value = -1;
        std::int32_t value_length = 4, octets_length = sizeof(SQLULEN), indicators_length = sizeof(SQLLEN);
        SQLULEN octet = 0;
        SQLLEN indicator = 0;
        ASSERT_EQ(fetch_bound_param_integer(rpc_, stmt, static_cast<SQLSMALLINT>(p), &value_length, &value,
                                            &octets_length, &octet, &indicators_length, &indicator),
                  SQL_SUCCESS)
            << diag(stmt);
        EXPECT_EQ(value, want) << "parameter " << p;
    }
    sql_free_handle(rpc_, SQL_HANDLE_STMT, stmt);
}

// ---- output parameters of a function ------------------------------------------------

namespace {

// One output parameter and the client call that brings it back. The first field is compared as
// text to choose the call, and the PostgreSQL type serves as the function's argument type, its
// return type and part of its name.
struct output_case {
    const char *variant;
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    SQLULEN column_size;
    SQLSMALLINT digits;
    SQLLEN octet_length;
    const char *pg_type;
};

const output_case output_cases[] = {
    {"fetch_bound_param", SQL_C_CHAR, SQL_VARCHAR, 20, 0, 21, "varchar"},
    {"fetch_bound_param_smallint", SQL_C_SHORT, SQL_SMALLINT, 5, 0, 2, "smallint"},
    {"fetch_bound_param_integer", SQL_C_LONG, SQL_INTEGER, 10, 0, 4, "integer"},
    {"fetch_bound_param_bigint", SQL_C_SBIGINT, SQL_BIGINT, 19, 0, 8, "bigint"},
    {"fetch_bound_param_numeric", SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, 19, "numeric"},
    {"fetch_bound_param_float", SQL_C_FLOAT, SQL_REAL, 7, 0, 4, "real"},
    {"fetch_bound_param_double", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, 8, "float8"},
    {"fetch_bound_param_dt", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, 6, "date"},
    {"fetch_bound_param_dt", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, 16, "timestamp"},
    {"fetch_bound_param_dt_int", SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_YEAR_TO_MONTH, 4, 0, 28, "interval"},
};

}  // namespace

TEST_F(BlockCalls, OutputParametersOfAFunctionComeBackThroughEachVariant)
{
    for (const output_case &c : output_cases) {
        SCOPED_TRACE(std::string(c.variant) + " " + c.pg_type);
        // Each type gets a function of its own, such as blk_echo_date. A type name with a space
        // could not be part of an unquoted function name, so "x" takes its place.
        const std::string function = std::string("blk_echo_") + (std::strchr(c.pg_type, ' ') ? "x" : c.pg_type);
        ASSERT_TRUE(direct_.exec("CREATE OR REPLACE FUNCTION " + function + "(x " + c.pg_type + ") RETURNS " +
                                 c.pg_type + " AS 'SELECT x' LANGUAGE sql"));
        // The ODBC escape for a function call: parameter 1 is the return value and parameter 2 the
        // argument. As the function returns its argument, the output should equal the input.
        const std::string call = "{? = call " + function + "(?)}";
        const qmtest::bound_spec b{c.c_type, c.octet_length};
        const std::size_t element = qmtest::element_bytes(c.c_type, c.octet_length);
        qmtest::app_values input = param_values(b, 1, 1);
        // Directly: the value the driver writes into an output buffer.
        std::vector<unsigned char> direct(element, 0);
        SQLLEN direct_length = 0;
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, direct_.dbc, &s);
        SQLBindParameter(s, 1, SQL_PARAM_OUTPUT, c.c_type, c.sql_type, c.column_size, c.digits, direct.data(),
                         c.octet_length, &direct_length);
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, c.c_type, c.sql_type, c.column_size, c.digits, input.data.data(),
                         c.octet_length, input.lengths.data());
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR *)call.c_str(), SQL_NTS))) << call;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        // Served.
        const std::uint32_t stmt = statement();
        ASSERT_EQ(sql_bind_parameter(rpc_, stmt, 1, SQL_PARAM_OUTPUT, c.c_type, c.sql_type, 1, c.column_size,
                                     c.digits, static_cast<SQLULEN>(c.octet_length), 1),
                  SQL_SUCCESS);
        ASSERT_EQ(sql_bind_parameter(rpc_, stmt, 2, SQL_PARAM_INPUT, c.c_type, c.sql_type, 1, c.column_size, c.digits,
                                     static_cast<SQLULEN>(c.octet_length), 1),
                  SQL_SUCCESS);
        qmtest::bound_spec out = b;
        out.io_type = SQL_PARAM_OUTPUT;
        qmtest::wv_items items;
        // The builder wants a set of values for each spec, so the input is given twice; for the
        // output spec it is only a placeholder and adds no items.
        ASSERT_TRUE(qmtest::paramswv_items({out, b}, {input, input}, 1, &items));
        ASSERT_EQ(synch_bound_paramswv(rpc_, stmt, items.count(), items.data()), SQL_SUCCESS) << diag(stmt);
        // Runs after the input has been sent and before any output is fetched: the call reads the
        // argument from one server buffer and leaves its result in the other.
        ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, call))) << diag(stmt);
        std::vector<unsigned char> served(element, 0);
        SQLULEN octet = 0;
        SQLLEN indicator = 0;
        std::int32_t octets_length = sizeof octet, indicators_length = sizeof indicator;
        // Starts as a failure, so the check after the branches cannot pass unless one of the calls
        // set it.
        SQLRETURN rc = SQL_ERROR;
        const std::string variant = c.variant;
        if (variant == "fetch_bound_param") {
            std::int32_t length = static_cast<std::int32_t>(element);
            rc = fetch_bound_param(rpc_, stmt, 1, &length, reinterpret_cast<char *>(served.data()), &octets_length,
                                   &octet, &indicators_length, &indicator);
            // The length goes in as the buffer's 21 bytes and comes back as the bytes delivered.
            // For "v0" the driver reports 2, so 3 are expected here.
            EXPECT_EQ(length, direct_length + 1) << "the value and its terminator";
        } else if (variant == "fetch_bound_param_smallint") {
            std::int32_t length = 2;
            rc = fetch_bound_param_smallint(rpc_, stmt, 1, &length, reinterpret_cast<SQLSMALLINT *>(served.data()),
                                            &octets_length, &octet, &indicators_length, &indicator);
        } else if (variant == "fetch_bound_param_integer") {
            std::int32_t length = 4;
            rc = fetch_bound_param_integer(rpc_, stmt, 1, &length, reinterpret_cast<SQLINTEGER *>(served.data()),
                                           &octets_length, &octet, &indicators_length, &indicator);
        } else if (variant == "fetch_bound_param_bigint") {
            std::int32_t length = 8;
            rc = fetch_bound_param_bigint(rpc_, stmt, 1, &length, reinterpret_cast<std::int64_t *>(served.data()),
                                          &octets_length, &octet, &indicators_length, &indicator);
        } else if (variant == "fetch_bound_param_numeric") {
            std::int32_t length = 19;
            rc = fetch_bound_param_numeric(rpc_, stmt, 1, &length, reinterpret_cast<char *>(served.data()),
                                           &octets_length, &octet, &indicators_length, &indicator);
        } else if (variant == "fetch_bound_param_float") {
            // The float and double calls count values, so one value is 1, while the integer and
            // numeric calls above count bytes.
            std::int32_t count = 1;
            rc = fetch_bound_param_float(rpc_, stmt, 1, &count, reinterpret_cast<float *>(served.data()),
                                         &octets_length, &octet, &indicators_length, &indicator);
        } else if (variant == "fetch_bound_param_double") {
            std::int32_t count = 1;
            rc = fetch_bound_param_double(rpc_, stmt, 1, &count, reinterpret_cast<double *>(served.data()),
                                          &octets_length, &octet, &indicators_length, &indicator);
        } else if (variant == "fetch_bound_param_dt") {
            SQLSMALLINT a[5] = {}, m[5] = {};
            SQLINTEGER f = 0;
            // The lengths are in bytes and add up to the structure: 2 + 4 = 6 for a date, and 2 +
            // 10 + 4 = 16 for a timestamp. A date has no fraction, so its third part is given no
            // room.
            std::int32_t la = 2, lm = c.c_type == SQL_C_TYPE_DATE ? 4 : 10, lf = c.c_type == SQL_C_TYPE_DATE ? 0 : 4;
            rc = fetch_bound_param_dt(rpc_, stmt, 1, c.c_type, 1, &la, a, &lm, m, &lf, &f, &octets_length, &octet,
                                      &indicators_length, &indicator);
            // The parts are put back together into the ODBC structure inside the served buffer, so
            // that the comparison below works on the same layout the driver wrote directly.
            if (c.c_type == SQL_C_TYPE_DATE)
                unpack_dates(nullptr, served.data(), 1, a, la, m, lm);
            else
                unpack_timestamps(nullptr, served.data(), 1, a, la, m, lm, &f, lf);
        } else {
            SQLSMALLINT pairs[2] = {};
            SQLINTEGER values[2] = {};
            // Again in bytes: two small integers make 4 and two 32-bit integers make 8. All three
            // of these arrays and lengths go to unpack_intervals, which rebuilds the 28-byte
            // structure.
            std::int32_t lp = 4, lv = 8;
            rc = fetch_bound_param_dt_int(rpc_, stmt, 1, c.c_type, 1, &lp, pairs, &lv, values, &octets_length, &octet,
                                          &indicators_length, &indicator);
            unpack_intervals(nullptr, served.data(), 1, pairs, lp, values, lv);
        }
        EXPECT_EQ(rc, SQL_SUCCESS) << diag(stmt);
        EXPECT_EQ(indicator, direct_length);
        // The whole element is compared, beyond the terminator of a short text too, which works
        // because both buffers started as zeros.
        EXPECT_EQ(std::string(served.begin(), served.end()), std::string(direct.begin(), direct.end()));
        sql_free_handle(rpc_, SQL_HANDLE_STMT, stmt);
        direct_.exec("DROP FUNCTION " + function + "(" + c.pg_type + ")");
    }
}

// ---- the refusals and their texts -----------------------------------------------------

namespace {

// One call the server must turn down, with the preparation it needs and the exact diagnostic
// expected. The preparation sits in the same function as the call, so each case can be read by
// itself.
struct refusal_case {
    const char *name;
    const char *query;    // executed and fetched first (none: nothing)
    // Set for both rows and parameters, so a case need not say which of the two its call looks at.
    SQLLEN array_size;    // ROW_ARRAY_SIZE and PARAMSET_SIZE
    // Binds and sets what the case needs, then makes the refused call.
    SQLRETURN (*call)(RpcHandle *rpc, std::uint32_t stmt);
    const char *text;     // "STATE NATIVE [component]message"
};

SQLRETURN bind_int(RpcHandle *rpc, std::uint32_t stmt, SQLSMALLINT column)
{
    return sql_bind_col(rpc, stmt, column, SQL_C_LONG, 1, 4, 1);
}

const refusal_case refusals[] = {
    {"a column above the bound ones", "SELECT 1", 1,
     [](RpcHandle *rpc, std::uint32_t stmt) {
         // The test itself binds column 1 for every case that has a query, so asking for column 2
         // goes past the last bound one.
         char block[19];
         std::int32_t length = sizeof block, ol = 0, il = 0;
         return fetch_bound_col_numeric(rpc, stmt, 2, &length, block, &ol, nullptr, &il, nullptr);
     },
     "HY000 11 [Quillmar ODBC (Server)]General error: Column 2 not bound"},
    {"a column in use with nothing bound", nullptr, 1,
     [](RpcHandle *rpc, std::uint32_t stmt) {
         // Binding column 2 alone makes the server keep records up to 2 while column 1 has no
         // buffer. That is why this text differs from the one for a column above the bound ones.
         bind_int(rpc, stmt, 2);
         char block[8];
         std::int32_t length = sizeof block, ol = 0, il = 0;
         return fetch_bound_col(rpc, stmt, 1, &length, block, &ol, nullptr, &il, nullptr);
     },
     "HY000 12 [Quillmar ODBC (Server)]General error: Column 1 has no bound data/length/indicators"},
    {"the row status without its array", "SELECT 1", 4,
     [](RpcHandle *rpc, std::uint32_t stmt) {
         // The length is right for 4 rows, so the only thing lacking is SQL_ATTR_ROW_STATUS_PTR,
         // which the later case on the wrong size does set.
         SQLSMALLINT status[4];
         std::int32_t length = sizeof status;
         return fetch_row_status(rpc, stmt, &length, status);
     },
     "HY000 13 [Quillmar ODBC (Server)]General error: IRD ArrayStatusPtr not set "},
    {"the parameter operations without their array", nullptr, 2,
     [](RpcHandle *rpc, std::uint32_t stmt) {
         const SQLSMALLINT ops[2] = {0, 1};
         return synch_parameter_operations_array(rpc, stmt, sizeof ops, ops);
     },
     "HY000 13 [Quillmar ODBC (Server)]General error: ArrayStatusPtr not set "},
    {"an integer block one value short", "SELECT g FROM generate_series(1, 10) g", 10,
     [](RpcHandle *rpc, std::uint32_t stmt) {
         // The server works out the row count from the byte length: 36 bytes of 4-byte integers
         // are 9 values, against 10 rows. The octet and indicator arrays have the full 10, so only
         // the values are at fault.
         SQLINTEGER values[9];
         SQLULEN octets[10];
         SQLLEN indicators[10];
         std::int32_t length = sizeof values, ol = sizeof octets, il = sizeof indicators;
         return fetch_bound_col_integer(rpc, stmt, 1, &length, values, &ol, octets, &il, indicators);
     },
     "HY000 19 [Quillmar ODBC (Server)]General error: Implied ArraySize 9, expected 10 (fetch_bound_col_integer)"},
    {"a row status output of the wrong size", "SELECT g FROM generate_series(1, 4) g", 4,
     [](RpcHandle *rpc, std::uint32_t stmt) {
         // The value 1 merely switches the array on; no address is sent. With the array present
         // the size is what gets refused: 3 small integers for 4 rows.
         sql_set_stmt_attr_integer(rpc, stmt, SQL_ATTR_ROW_STATUS_PTR, 1, 0);
         SQLSMALLINT status[3];
         std::int32_t length = sizeof status;
         return fetch_row_status(rpc, stmt, &length, status);
     },
     "HY000 24 [Quillmar ODBC (Server)]General error: IRD Inconsistent array size "},
    {"row operations of the wrong size", nullptr, 3,
     [](RpcHandle *rpc, std::uint32_t stmt) {
         // As with the row status, the array is switched on first, so that the 2 operations sent
         // for 3 rows are refused for their number and not for a missing array.
         sql_set_stmt_attr_integer(rpc, stmt, SQL_ATTR_ROW_OPERATION_PTR, 1, 0);
         const SQLSMALLINT ops[2] = {0, 1};
         return synch_row_operations_array(rpc, stmt, sizeof ops, ops);
     },
     "HY000 25 [Quillmar ODBC (Server)]General error: ARD Inconsistent array size "},
    {"a text parameter longer than its buffer", nullptr, 1,
     [](RpcHandle *rpc, std::uint32_t stmt) {
         // Bound with 11 bytes per value and then sent 66. The length given in the items agrees
         // with the data, so it is the bound buffer that the value does not fit.
         sql_bind_parameter(rpc, stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, 0, 11, 1);
         std::vector<char> text(66, 'a');
         SQLLEN length = 66;
         RpcWvItem items[3] = {{&length, sizeof length, static_cast<std::int32_t>(RPC_ARG_SQLULEN_ARRAY)},
                               {&length, sizeof length, static_cast<std::int32_t>(RPC_ARG_SQLLEN_ARRAY)},
                               {text.data(), 66, static_cast<std::int32_t>(RPC_ARG_BLOCK)}};
         return synch_bound_paramswv(rpc, stmt, 3, items);
     },
     "HY000 35 [Quillmar ODBC (Server)]General error: Internal server error, Parameter buffer too small (65/66)"},
    {"numeric rows cut short", nullptr, 3,
     [](RpcHandle *rpc, std::uint32_t stmt) {
         sql_bind_col(rpc, stmt, 1, SQL_C_NUMERIC, 1, 19, 1);
         // Three numerics of 19 bytes need 57, so this block is one byte short and the last row
         // cannot be complete.
         char rows[56] = {};
         return synch_bound_colin_numeric(rpc, stmt, 1, sizeof rows, rows, 0, nullptr, 0, nullptr);
     },
     "HY000 36 [Quillmar ODBC (Server)]General error: Buffer overrun."},
    {"items left over", nullptr, 1,
     [](RpcHandle *rpc, std::uint32_t stmt) {
         sql_bind_parameter(rpc, stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 1, 10, 0, 4, 1);
         SQLLEN length = 0;
         SQLINTEGER value = 7;
         // One integer parameter takes three items. The first three satisfy it, and the other
         // three, a repeat of the same, have no parameter to go to, which gives the "3 out of 6"
         // in the text.
         RpcWvItem items[6] = {{&length, sizeof length, static_cast<std::int32_t>(RPC_ARG_SQLULEN_ARRAY)},
                               {&length, sizeof length, static_cast<std::int32_t>(RPC_ARG_SQLLEN_ARRAY)},
                               {&value, 4, static_cast<std::int32_t>(RPC_ARG_INT32_ARRAY)},
                               {&length, sizeof length, static_cast<std::int32_t>(RPC_ARG_SQLULEN_ARRAY)},
                               {&length, sizeof length, static_cast<std::int32_t>(RPC_ARG_SQLLEN_ARRAY)},
                               {&value, 4, static_cast<std::int32_t>(RPC_ARG_INT32_ARRAY)}};
         return synch_bound_paramswv(rpc, stmt, 6, items);
     },
     "HY000 39 [Quillmar ODBC (Server)]General error: Internal server error, Unused iovecs (3 out of 6)"},
};

}  // namespace

TEST_F(BlockCalls, RefusalsTravelWithTheirTexts)
{
    for (const refusal_case &c : refusals) {
        SCOPED_TRACE(c.name);
        // A new statement for each case, so bindings, attributes and diagnostics of one case
        // cannot influence the next.
        const std::uint32_t stmt = statement();
        ASSERT_EQ(set_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, c.array_size), SQL_SUCCESS);
        ASSERT_EQ(set_attr(stmt, SQL_ATTR_PARAMSET_SIZE, c.array_size), SQL_SUCCESS);
        if (c.query) {
            // The column calls need a rowset to work on, so the query is executed and fetched
            // first. Column 1 is bound before the fetch because that is when its buffer is filled.
            ASSERT_EQ(bind_int(rpc_, stmt, 1), SQL_SUCCESS);
            ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, c.query))) << diag(stmt);
            ASSERT_TRUE(SQL_SUCCEEDED(sql_fetch(rpc_, stmt))) << diag(stmt);
        }
        EXPECT_EQ(c.call(rpc_, stmt), SQL_ERROR);
        // The full text is compared, down to the blank that ends some of the messages. Since diag
        // reads the first record, the refusal has to stand before any other.
        EXPECT_EQ(diag(stmt), c.text);
        sql_free_handle(rpc_, SQL_HANDLE_STMT, stmt);
    }
}

// A fetch's own diagnostics stay for the client to read after the transfer.
TEST_F(BlockCalls, TheTransferKeepsTheFetchsDiagnostics)
{
    const std::uint32_t stmt = statement();
    // Four bytes hold "tru" and a terminator, so the 9 letters of the query's value are certain to
    // be truncated and the fetch has a warning to leave behind.
    ASSERT_EQ(sql_bind_col(rpc_, stmt, 1, SQL_C_CHAR, 1, 4, 1), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, "SELECT 'truncated'")));
    ASSERT_EQ(sql_fetch(rpc_, stmt), SQL_SUCCESS_WITH_INFO);
    const std::vector<qmtest::bound_spec> records = {{}, {SQL_C_CHAR, 4}};
    qmtest::wv_items items = qmtest::colswv_items(records, 1);
    // An ODBC call on a statement normally clears the diagnostics of the call before. The transfer
    // is a call of its own for the client, yet it must succeed without clearing them, as the
    // application sees only one fetch.
    ASSERT_EQ(fetch_bound_colswv(rpc_, stmt, items.count(), items.data()), SQL_SUCCESS);
    EXPECT_EQ(diag(stmt).substr(0, 5), "01004") << "the truncation of the fetch";
    sql_free_handle(rpc_, SQL_HANDLE_STMT, stmt);
}
