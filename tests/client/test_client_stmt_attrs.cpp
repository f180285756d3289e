// Statement attributes through the driver's entry points called directly, on
// connections through the bridge to the cluster's data sources. Directly,
// because unixODBC answers several of these cases itself before a driver
// sees them: another connection's descriptor (HY024), an implicit
// descriptor of another statement (HY017) and setting an implementation
// descriptor (HY017); the cases here reach the driver's own checks. The
// program runs standalone with its entry lines logged, so that a test reads
// what reached the server, and switches the client's RPC call trace on, so
// that a test counts the remote calls.
//
// PostgreSQL's driver has descriptors of the application's own; SQLite's
// has none, so the descriptor cases run on PostgreSQL only.
#include <sql.h>
#include <sqlext.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "client_handles.h"
#include "direct_connection.h"
#include "rpc_trace_count.h"
#include "standalone_server_fixture.h"

namespace {

constexpr unsigned char guard = 0xA5;

using qmtest::record_1;
// A driver-specific attribute that neither driver knows: what it answers
// shows that the value reached it.
constexpr SQLINTEGER UNKNOWN_ATTR = 16400;
// One psqlODBC keeps (a number, 1 on a new statement).
constexpr SQLINTEGER PG_OWN_ATTR = 65545;

struct source {
    const char *dsn;
    const char *unknown_state;  // the driver's answer to UNKNOWN_ATTR
};
constexpr source sources[] = {{"qm_bridge_sqlite", "IM001"}, {"qm_bridge_pg", "HYC00"}};

// "STATE native text" as the client posts it.
std::string client_record(const char *state_native_text)
{
    const std::string r = state_native_text;
    const std::size_t text = r.find(' ', 6) + 1;
    return r.substr(0, text) + "[Quillmar ODBC (Client)]" + r.substr(text);
}

bool all_guard(const unsigned char *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != guard)
            return false;
    return true;
}

// A connection through a bridge DSN with one statement.
struct link : qmtest::direct_connection {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool open = false;

    explicit link(const std::string &dsn)
    {
        open = allocate() == SQL_SUCCESS && SQL_SUCCEEDED(connect("DSN=" + dsn));
        if (open)
            SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    }
    ~link()
    {
        if (stmt != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    link(const link &) = delete;
    link &operator=(const link &) = delete;

    client_stmt *record() const { return static_cast<client_stmt *>(stmt); }
    bool exec(const char *sql) const
    {
        const bool ok = SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS));
        SQLFreeStmt(stmt, SQL_CLOSE);
        return ok;
    }
};

// How often the serving processes logged sql_set_stmt_attr_strbin on the
// statement remote for attribute with `arrived`: "bytes,StringLength".
int strbin_arrivals(std::uint32_t remote, SQLINTEGER attribute, const std::string &arrived)
{
    const std::string line =
        "sql_set_stmt_attr_strbin(" + std::to_string(remote) + "," + std::to_string(attribute) + "," + arrived + ")";
    int n = 0;
    for (const std::string &file : client_test::server_log_files()) {
        const std::string log = qmtest::read_file(file);
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
    }
    return n;
}

// The fixture's own connection stays unused: the cases open links.
class StmtAttrs : public qmtest::DirectEntry {
protected:
    static void SetUpTestSuite()
    {
        if (std::getenv("QM_PG_DIR"))
            ::mkdir(client_test::log_dir, 0700);
        start_listener("c", "Flags=0x8004\nLogDir=/tmp/qmlogs\nLogging=1\nTimeout=60\n");
    }
};

// SQL_ATTR_APP_ROW_DESC and SQL_ATTR_APP_PARAM_DESC take a user descriptor
// of the connection or the statement's own implicit one, and a null handle
// gives the implicit one back: the client's current descriptor and the
// server's (SQLGetStmtAttr asks the server) agree after every call. The
// refusals are made here, in the order of their checks, with no remote call
// and the current descriptor unchanged.
TEST_F(StmtAttrs, TheApplicationDescriptorIsAUserOneOfTheConnectionOrTheImplicitOne)
{
    link a("qm_bridge_pg"), other("qm_bridge_pg");
    ASSERT_TRUE(a.open && other.open);
    SQLHSTMT second = SQL_NULL_HSTMT;
    SQLHDESC user = SQL_NULL_HDESC, foreign = SQL_NULL_HDESC, unknown = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, a.dbc, &second), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, a.dbc, &user), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, other.dbc, &foreign), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, a.dbc, &unknown), SQL_SUCCESS);
    // A descriptor whose server descriptor the client lost.
    auto *unheld = static_cast<client_desc *>(unknown);
    const std::uint32_t unknown_remote = unheld->remote;
    unheld->remote = 0;

    client_stmt *s = a.record();
    const auto *two = static_cast<const client_stmt *>(second);
    constexpr const char *hy017 = "HY017 0 Invalid use of an automatically allocated descriptor handle";
    constexpr const char *hy024 = "HY024 0 Invalid attribute value";
    const struct {
        const char *what;
        SQLINTEGER attribute;
        SQLPOINTER handle;
        const char *refusal;  // none: accepted
        void *current;        // the ARD or APD after the call
    } cases[] = {
        {"a user descriptor of the connection", SQL_ATTR_APP_ROW_DESC, user, nullptr, user},
        {"another connection's user descriptor", SQL_ATTR_APP_ROW_DESC, foreign, hy024, user},
        {"another statement's implicit ARD", SQL_ATTR_APP_ROW_DESC, two->implicit_ard, hy017, user},
        {"the statement's own implicit APD", SQL_ATTR_APP_ROW_DESC, s->implicit_apd, hy017, user},
        {"a descriptor the server does not hold", SQL_ATTR_APP_ROW_DESC, unknown,
         "HY000 22 General error: Internal client error (SetStmtAttr)", user},
        {"a connection handle", SQL_ATTR_APP_ROW_DESC, a.dbc, hy024, user},
        {"a null handle", SQL_ATTR_APP_ROW_DESC, nullptr, nullptr, s->implicit_ard},
        {"the user descriptor again", SQL_ATTR_APP_ROW_DESC, user, nullptr, user},
        {"the statement's own implicit ARD", SQL_ATTR_APP_ROW_DESC, s->implicit_ard, nullptr, s->implicit_ard},
        {"the user descriptor as the APD", SQL_ATTR_APP_PARAM_DESC, user, nullptr, user},
        {"another statement's implicit APD", SQL_ATTR_APP_PARAM_DESC, two->implicit_apd, hy017, user},
        {"a null handle as the APD", SQL_ATTR_APP_PARAM_DESC, nullptr, nullptr, s->implicit_apd},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t mark = qmtest::rpc_trace_mark();
        const SQLRETURN rc = SQLSetStmtAttr(a.stmt, c.attribute, c.handle, 0);
        EXPECT_EQ(qmtest::rpc_calls_since("", mark), c.refusal ? 0 : 1);
        if (c.refusal) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(record_1(SQL_HANDLE_STMT, a.stmt), client_record(c.refusal));
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS) << record_1(SQL_HANDLE_STMT, a.stmt);
            EXPECT_EQ(qmtest::rpc_calls_since("sql_set_stmt_attr_handle", mark), 1);
        }
        EXPECT_EQ(c.attribute == SQL_ATTR_APP_ROW_DESC ? s->ard : s->apd, c.current);
        SQLHDESC held = SQL_NULL_HDESC;
        ASSERT_EQ(SQLGetStmtAttr(a.stmt, c.attribute, &held, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
        EXPECT_EQ(held, c.current) << "the server's current descriptor";
    }
    unheld->remote = unknown_remote;
    SQLFreeHandle(SQL_HANDLE_DESC, unknown);
    SQLFreeHandle(SQL_HANDLE_DESC, foreign);
    SQLFreeHandle(SQL_HANDLE_DESC, user);
    SQLFreeHandle(SQL_HANDLE_STMT, second);
}

// Columns bound on one statement while a user descriptor is its ARD are
// that descriptor's, and so is the rowset size set there; a second
// statement that takes the descriptor as its ARD grows its IRD to the
// descriptor's records and fetches its rows, in rowsets of two, into the
// arrays bound on the first. A null handle gives the second statement its
// implicit ARD back, which has nothing bound. (Rowsets, because PostgreSQL's
// driver, directly as through the bridge, writes only the first row into
// an ARD of its application's with a rowset size of 1.)
TEST_F(StmtAttrs, RowsArriveInAUserDescriptorTwoStatementsShare)
{
    link a("qm_bridge_pg");
    ASSERT_TRUE(a.open);
    ASSERT_TRUE(a.exec("DROP TABLE IF EXISTS sa_rows"));
    ASSERT_TRUE(a.exec("CREATE TABLE sa_rows (id INTEGER, label VARCHAR(20))"));
    ASSERT_TRUE(a.exec("INSERT INTO sa_rows VALUES (1, 'alpha'), (2, 'beta'), (3, 'gamma')"));
    SQLHDESC user = SQL_NULL_HDESC;
    SQLHSTMT second = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, a.dbc, &user), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, a.dbc, &second), SQL_SUCCESS);
    const auto *desc = static_cast<const client_desc *>(user);
    const auto *two = static_cast<const client_stmt *>(second);

    ASSERT_EQ(SQLSetStmtAttr(a.stmt, SQL_ATTR_APP_ROW_DESC, user, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(a.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    SQLINTEGER ids[2] = {-1, -1};
    SQLCHAR labels[2][21] = {};
    SQLLEN id_indicators[2] = {}, label_indicators[2] = {};
    ASSERT_EQ(SQLBindCol(a.stmt, 1, SQL_C_SLONG, ids, 0, id_indicators), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(a.stmt, 2, SQL_C_CHAR, labels, sizeof labels[0], label_indicators), SQL_SUCCESS);
    EXPECT_EQ(desc->count, 2);
    EXPECT_EQ(desc->array_size, 2);
    const auto *implicit_ard = static_cast<const client_desc *>(a.record()->implicit_ard);
    EXPECT_EQ(implicit_ard->count, 0);
    EXPECT_EQ(implicit_ard->array_size, 1);

    const int implementation_records = static_cast<const client_desc *>(two->implicit_ird)->allocated_records;
    ASSERT_EQ(SQLSetStmtAttr(second, SQL_ATTR_APP_ROW_DESC, user, 0), SQL_SUCCESS);
    EXPECT_GT(static_cast<const client_desc *>(two->implicit_ird)->allocated_records, implementation_records);
    EXPECT_GE(static_cast<const client_desc *>(two->implicit_ird)->allocated_records, desc->allocated_records);
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(second, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);

    ASSERT_EQ(SQLExecDirect(second, (SQLCHAR *)"SELECT id, label FROM sa_rows ORDER BY id", SQL_NTS), SQL_SUCCESS)
        << record_1(SQL_HANDLE_STMT, second);
    const char *want[] = {"alpha", "beta", "gamma"};
    for (int first = 1; first <= 3; first += 2) {
        SCOPED_TRACE("rowset from row " + std::to_string(first));
        ASSERT_EQ(SQLFetch(second), SQL_SUCCESS) << record_1(SQL_HANDLE_STMT, second);
        ASSERT_EQ(fetched, first == 1 ? 2u : 1u);
        for (SQLULEN r = 0; r < fetched; ++r) {
            const int row = first + static_cast<int>(r);
            EXPECT_EQ(ids[r], row);
            EXPECT_STREQ(reinterpret_cast<char *>(labels[r]), want[row - 1]);
            EXPECT_EQ(label_indicators[r], static_cast<SQLLEN>(std::strlen(want[row - 1])));
        }
    }
    EXPECT_EQ(SQLFetch(second), SQL_NO_DATA);
    SQLCloseCursor(second);

    ASSERT_EQ(SQLSetStmtAttr(second, SQL_ATTR_APP_ROW_DESC, nullptr, 0), SQL_SUCCESS);
    ids[0] = -1;
    ASSERT_EQ(SQLExecDirect(second, (SQLCHAR *)"SELECT id, label FROM sa_rows ORDER BY id", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(second), SQL_SUCCESS);
    EXPECT_EQ(ids[0], -1) << "the implicit ARD binds nothing";
    SQLFreeHandle(SQL_HANDLE_STMT, second);
    SQLFreeHandle(SQL_HANDLE_DESC, user);
    EXPECT_TRUE(a.exec("DROP TABLE sa_rows"));
}

// The implementation descriptors and the row number are read-only: HY017
// without a remote call.
TEST_F(StmtAttrs, ReadOnlyAttributesAreRefusedHere)
{
    link a("qm_bridge_sqlite");
    ASSERT_TRUE(a.open);
    for (const SQLINTEGER attribute : {SQL_ATTR_IMP_ROW_DESC, SQL_ATTR_IMP_PARAM_DESC, SQL_ATTR_ROW_NUMBER}) {
        SCOPED_TRACE(attribute);
        const std::size_t mark = qmtest::rpc_trace_mark();
        EXPECT_EQ(SQLSetStmtAttr(a.stmt, attribute, a.record()->implicit_ird, 0), SQL_ERROR);
        EXPECT_EQ(qmtest::rpc_calls_since("", mark), 0);
        EXPECT_EQ(record_1(SQL_HANDLE_STMT, a.stmt),
                  client_record("HY017 0 Invalid use of an automatically allocated descriptor handle"));
    }
}

// An attribute outside the client's table travels as its length says: a
// number, a text (with SQL_NTS, its terminator too) or binary data of
// -(length + 100) bytes, which the server's log shows arriving and the
// driver answers; the lengths that name no value are refused here.
TEST_F(StmtAttrs, DriverSpecificAttributesTravelByTheirLength)
{
    unsigned char fifty[50];
    for (int i = 0; i < 50; ++i)
        fifty[i] = static_cast<unsigned char>(i + 1);
    char text[] = "abcdef";
    const struct {
        const char *what;
        SQLPOINTER value;
        SQLINTEGER length;
        const char *refusal;           // none: sent
        const char *call = nullptr;
        const char *arrived = nullptr;  // the server's "bytes,StringLength"
    } cases[] = {
        {"SQL_IS_POINTER", fifty, SQL_IS_POINTER,
         "HY000 23 General error: Driver specific SQL_POINTER valuenot supported (SetStmtAttr)"},
        {"-50", fifty, -50, "HY000 21 General error: Invalid binary length (SetStmtAttr)"},
        {"-7", fifty, SQL_IS_USMALLINT, "HY000 21 General error: Invalid binary length (SetStmtAttr)"},
        {"-99", fifty, -99, "HY000 21 General error: Invalid binary length (SetStmtAttr)"},
        {"SQL_NULL_DATA", fifty, SQL_NULL_DATA, "HY090 0 Invalid string or buffer length"},
        {"SQL_DATA_AT_EXEC", fifty, SQL_DATA_AT_EXEC, "HY090 0 Invalid string or buffer length"},
        {"binary without a value", nullptr, SQL_LEN_BINARY_ATTR(50), "HY009 0 Invalid use of null pointer"},
        {"a text without a value", nullptr, SQL_NTS, "HY009 0 Invalid use of null pointer"},
        {"50 bytes", fifty, SQL_LEN_BINARY_ATTR(50), nullptr, "sql_set_stmt_attr_strbin", "50,-150"},
        {"a text with SQL_NTS", text, SQL_NTS, nullptr, "sql_set_stmt_attr_strbin", "7,-3"},
        {"a text of 3", text, 3, nullptr, "sql_set_stmt_attr_strbin", "3,3"},
        {"SQL_IS_INTEGER", reinterpret_cast<SQLPOINTER>(5), SQL_IS_INTEGER, nullptr, "sql_set_stmt_attr_integer"},
    };
    for (const source &src : sources) {
        link a(src.dsn);
        ASSERT_TRUE(a.open) << src.dsn;
        const std::uint32_t remote = a.record()->peer.remote;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(src.dsn) + ": " + c.what);
            const int before = c.arrived ? strbin_arrivals(remote, UNKNOWN_ATTR, c.arrived) : 0;
            const std::size_t mark = qmtest::rpc_trace_mark();
            EXPECT_EQ(SQLSetStmtAttr(a.stmt, UNKNOWN_ATTR, c.value, c.length), SQL_ERROR);
            const std::string record = record_1(SQL_HANDLE_STMT, a.stmt);
            if (c.refusal) {
                EXPECT_EQ(qmtest::rpc_calls_since("", mark), 0);
                EXPECT_EQ(record, client_record(c.refusal));
                continue;
            }
            EXPECT_EQ(qmtest::rpc_calls_since(c.call, mark), 1);
            EXPECT_EQ(record.substr(0, 5), src.unknown_state) << "the driver's answer: " << record;
            if (c.arrived) {
                EXPECT_EQ(strbin_arrivals(remote, UNKNOWN_ATTR, c.arrived), before + 1);
            }
        }
    }
}

// SQLGetStmtAttr of an attribute outside the table reads the buffer length
// as ODBC's kind of the value and writes no byte past it; every negative
// length that names no kind, SQL_NTS among them, is HY090 without a remote
// call and leaves buffer and length alone.
TEST_F(StmtAttrs, GetsByTheirLengthStopAtTheirBuffers)
{
    const struct {
        const char *what;
        SQLINTEGER attribute;
        SQLINTEGER buffer_length;
        bool pg_only;
        SQLRETURN rc;
        const char *call;      // none: refused here with HY090
        std::size_t written;   // bytes of the buffer
        std::uint64_t value;   // what they hold, read at that width
        SQLINTEGER reported;   // the length returned (-7: untouched; a failed remote get's is not looked at)
        bool no_buffer = false;
    } cases[] = {
        {"a text with SQL_NTS", UNKNOWN_ATTR, SQL_NTS, false, SQL_ERROR, nullptr, 0, 0, -7},
        {"SQL_NULL_DATA", UNKNOWN_ATTR, SQL_NULL_DATA, false, SQL_ERROR, nullptr, 0, 0, -7},
        {"-7", UNKNOWN_ATTR, SQL_IS_USMALLINT, false, SQL_ERROR, nullptr, 0, 0, -7},
        {"-50", UNKNOWN_ATTR, -50, false, SQL_ERROR, nullptr, 0, 0, -7},
        {"-99", UNKNOWN_ATTR, -99, false, SQL_ERROR, nullptr, 0, 0, -7},
        {"a text of 20 the driver does not know", UNKNOWN_ATTR, 20, false, SQL_ERROR, "sql_get_stmt_attr_string", 0,
         0, -7},
        {"50 bytes the driver does not know", UNKNOWN_ATTR, SQL_LEN_BINARY_ATTR(50), false, SQL_ERROR,
         "sql_get_stmt_attr_binary", 0, 0, -7},
        {"8 bytes", PG_OWN_ATTR, SQL_LEN_BINARY_ATTR(8), true, SQL_SUCCESS, "sql_get_stmt_attr_binary", 8, 1, 4},
        {"an address", PG_OWN_ATTR, SQL_IS_POINTER, true, SQL_SUCCESS, "sql_get_stmt_attr_handle", sizeof(void *), 1,
         -7},
        {"a number", PG_OWN_ATTR, SQL_IS_INTEGER, true, SQL_SUCCESS, "sql_get_stmt_attr_integer", 4, 1, -7},
        // The driver itself writes through a null buffer; the serving
        // process gives it room of its own.
        {"the length alone", PG_OWN_ATTR, 20, true, SQL_SUCCESS, "sql_get_stmt_attr_string", 0, 0, 4, true},
    };
    for (const source &src : sources) {
        link a(src.dsn);
        ASSERT_TRUE(a.open) << src.dsn;
        const bool pg = std::string(src.dsn) == "qm_bridge_pg";
        for (const auto &c : cases) {
            if (c.pg_only && !pg)
                continue;
            SCOPED_TRACE(std::string(src.dsn) + ": " + c.what);
            unsigned char buffer[64];
            std::memset(buffer, guard, sizeof buffer);
            SQLINTEGER length = -7;
            const std::size_t mark = qmtest::rpc_trace_mark();
            EXPECT_EQ(SQLGetStmtAttr(a.stmt, c.attribute, c.no_buffer ? nullptr : buffer, c.buffer_length, &length),
                      c.rc);
            if (!c.call) {
                EXPECT_EQ(qmtest::rpc_calls_since("", mark), 0);
                EXPECT_EQ(record_1(SQL_HANDLE_STMT, a.stmt), client_record("HY090 0 Invalid string or buffer length"));
            } else {
                EXPECT_EQ(qmtest::rpc_calls_since(c.call, mark), 1);
                if (c.rc == SQL_ERROR) {
                    EXPECT_EQ(record_1(SQL_HANDLE_STMT, a.stmt).substr(0, 5), src.unknown_state);
                }
            }
            std::uint64_t value = 0;
            std::memcpy(&value, buffer, c.written);
            EXPECT_EQ(value, c.value);
            EXPECT_TRUE(all_guard(buffer + c.written, sizeof buffer - c.written));
            if (!c.call || c.rc != SQL_ERROR) {
                EXPECT_EQ(length, c.reported);
            }
        }
    }
}

}  // namespace
