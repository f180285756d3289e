// Values, bulk descriptions and catalog calls end to end, in the sandbox: the
// program started with the method standalone, this test its client through
// the generated client stubs over TCP, on SQLite and PostgreSQL. What
// travels must be what the driver manager gives this machine's own
// application: the fields and indicator of SQLGetData of the same C type,
// the pieces of a long text, the driver's column descriptions and
// attributes, the result sets of the catalog functions.
#include "server_process_util.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "logon_scramble.h"
#include "qmrpc.h"
#include "rpc_call.h"
#include "rpc_client_calls.h"

namespace {

// The same number goes into the settings file, the program's arguments and the client's connect
// call. The tests share it, so one server must have exited before the next test starts its own.
constexpr int port = 9411;
constexpr char interface_id[] = "1999-1014-0000000001";
constexpr int bound_seconds = 30;

// ---- a connection of the test's own, straight to the driver manager ----------

struct direct {
    // Null handles to start with, so a step of the constructor that fails leaves a null handle and
    // not a stray value for the destructor.
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    // Guards SQLDisconnect in the destructor. The tests check it before they trust the statement
    // handle.
    bool connected = false;

    // Builds the handles from the top down: environment, ODBC version, connection, statement. The
    // version has to be set before the connection handle is allocated, because the driver manager
    // refuses a connection under an environment with no declared version.
    explicit direct(const char *dsn, SQLINTEGER version = SQL_OV_ODBC3)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        // An integer attribute travels in the pointer argument itself. The step through SQLLEN
        // widens it to pointer size first.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(version)), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const std::string text = std::string("DSN=") + dsn;
        // SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO, so a driver that connects with a
        // warning still counts as connected.
        connected = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT));
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    }
    ~direct()
    {
        // Children go before parents: the statement, then the session, then the connection handle,
        // then the environment. The driver manager refuses to free a connection handle that is
        // still connected, or an environment that still owns connections.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (connected)
            SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // A copy would share the handles and free them a second time.
    direct(const direct &) = delete;
    direct &operator=(const direct &) = delete;

    // SQL_CLOSE discards the cursor and its pending rows but keeps the statement for the next
    // query. Without an open cursor it does nothing, so it can be called at any time.
    void close() { SQLFreeStmt(stmt, SQL_CLOSE); }
    bool exec(const std::string &sql)
    {
        // A statement with an open cursor cannot execute again, so the previous result is dropped
        // first.
        close();
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
        // An ODBC 3 driver answers SQL_NO_DATA for an update or delete that touches no rows, which
        // is no failure here.
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    }
    // The first column of a query's first row as text.
    std::string value(const std::string &query)
    {
        // A value longer than 255 characters comes back cut, with SQL_SUCCESS_WITH_INFO, and is
        // still accepted.
        char text[256] = {};
        SQLLEN ind = 0;
        // The three calls depend on one another and stop at the first failure. An empty result
        // also ends here, since SQLFetch then gives SQL_NO_DATA.
        if (!exec(query) || !SQL_SUCCEEDED(SQLFetch(stmt)) ||
            !SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &ind)))
            return "query failed";
        close();
        // A null column leaves the buffer untouched, so the indicator is what tells it from an
        // empty string.
        return ind == SQL_NULL_DATA ? "NULL" : text;
    }
    // Column names and count of the open result set.
    std::string names()
    {
        // A statement without a result set leaves 0 here, and the answer is then "0:" with no
        // names.
        SQLSMALLINT n = 0;
        SQLNumResultCols(stmt, &n);
        std::string all;
        for (SQLSMALLINT c = 1; c <= n; ++c) {
            char name[256] = {};
            SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(c), (SQLCHAR *)name, sizeof name, &length, &type, &size,
                           &digits, &nullable);
            // The NUL stays in the string as a separator, so two columns ab and cd give
            // "2:ab\0cd\0". This is the layout that described() produces from the remote block,
            // which lets the two be compared directly.
            all += std::string(name) + '\0';
        }
        return std::to_string(n) + ":" + all;
    }
};

// ---- the client session through the generated stubs ------------------------

// A text scrambled with the second variant after an unscrambled prefix.
std::string scrambled(const std::string &prefix, const std::string &plain)
{
    // The zeroed buffer holds the prefix, twice the plain text and a NUL: for an empty prefix and
    // "none" that is 0 + 8 + 1 = 9 bytes. The zeros also terminate the plain text when faze takes
    // it in place.
    std::vector<char> bytes(prefix.size() + 2 * plain.size() + 1, '\0');
    std::memcpy(bytes.data(), prefix.data(), prefix.size());
    std::memcpy(bytes.data() + prefix.size(), plain.data(), plain.size());
    // Starting behind the prefix leaves those first bytes as they are.
    faze(bytes.data() + prefix.size(), FAZE_SCRAMBLE_2);
    // The result is read up to its first NUL, so its length comes from what faze wrote and not
    // from the size of the buffer.
    return std::string(bytes.data());
}

// The counterpart of direct: the same query steps, but through the RPC stubs to the server
// process. Tests hold one of each on the same data source, run the same call on both and compare
// the answers.
struct remote {
    RpcHandle *rpc = nullptr;
    // These are numbers handed out by the server, not pointers of this process. 0 stands for no
    // handle, and is also the parent given when the environment is allocated.
    std::uint32_t env = 0, dbc = 0, stmt = 0;
    // Set by the last step of the constructor alone. Earlier failures return with it still false,
    // so one check of this flag covers the whole chain.
    bool connected = false;

    // Connected, logged on (authentication is disabled in the settings), a
    // data source connected and one statement allocated.
    remote(const char *dsn, SQLINTEGER version = SQL_OV_ODBC3)
    {
        // The server has just been spawned and may not be listening yet, so connecting is tried up
        // to 50 times with a pause of 100 ms, about 5 seconds of waiting in total. A fresh handle
        // is taken for each attempt.
        for (int attempt = 0; attempt < 50 && !rpc; ++attempt) {
            rpc = RPCAllocHandle();
            const std::string p = std::to_string(port);
            // These three calls report success as 0, unlike the ODBC-style calls further down,
            // which are judged with SQL_SUCCEEDED.
            if (RPCInitialise(rpc, RPC_MODE_CLIENT, 0) == 0 &&
                RPCSetTransportOpts(rpc, 1, "127.0.0.1", p.c_str(), nullptr, nullptr, nullptr, nullptr, "5") == 0 &&
                RPCConnect(rpc, interface_id, 1, 0) == 0)
                break;
            RPCFreeHandle(rpc);
            // The null pointer keeps the loop going and, after the last attempt, tells the code
            // below and the destructor that there is no connection.
            rpc = nullptr;
            ::usleep(100 * 1000);
        }
        if (!rpc)
            return;
        if (server_set_attribute(rpc, 2, 2, "1") != 0)
            return;
        // With an empty prefix the password is scrambled from its first byte, while the connection
        // string below keeps two plain bytes in front.
        const std::string password = scrambled("", "none");
        if (authenticate(rpc, "nobody", password.c_str()) != 0)
            return;
        // The ODBC version is given twice: as an argument of each allocation and as an attribute
        // of the environment. As on the direct side, it is set before the connection handle is
        // allocated.
        if (!SQL_SUCCEEDED(sql_alloc_handle(rpc, static_cast<SQLSMALLINT>(version), SQL_HANDLE_ENV, 0, &env)) ||
            !SQL_SUCCEEDED(sql_set_env_attr(rpc, env, SQL_ATTR_ODBC_VERSION, version)) ||
            !SQL_SUCCEEDED(sql_alloc_handle(rpc, static_cast<SQLSMALLINT>(version), SQL_HANDLE_DBC, env, &dbc)))
            return;
        const std::string text = scrambled("xx", std::string("DSN=") + dsn);
        char completed[512];
        // Goes in as the room in the buffer.
        std::int32_t completed_length = sizeof completed;
        // The length passed for the connection string leaves out the terminating NUL, unlike
        // exec(), which counts it.
        if (!SQL_SUCCEEDED(sql_driver_connect(rpc, dbc, static_cast<std::int32_t>(text.size()), text.c_str(),
                                              &completed_length, completed, sizeof completed, SQL_DRIVER_NOPROMPT)))
            return;
        connected = SQL_SUCCEEDED(sql_alloc_handle(rpc, static_cast<SQLSMALLINT>(version), SQL_HANDLE_STMT, dbc, &stmt));
    }
    ~remote()
    {
        // Without a transport there is nothing on the server to release.
        if (!rpc)
            return;
        if (connected) {
            sql_free_handle(rpc, SQL_HANDLE_STMT, stmt);
            sql_disconnect(rpc, dbc);
        }
        // After an early return these handles can still be 0. The transport is shut down last
        // because the frees above travel over it.
        sql_free_handle(rpc, SQL_HANDLE_DBC, dbc);
        sql_free_handle(rpc, SQL_HANDLE_ENV, env);
        RPCDisconnect(rpc);
        RPCTerminate(rpc);
        RPCFreeHandle(rpc);
    }
    // A copy would release the same server handles and the same transport twice.
    remote(const remote &) = delete;
    remote &operator=(const remote &) = delete;

    void close() { sql_free_stmt(rpc, stmt, SQL_CLOSE); }
    // Returns the raw result rather than a bool, so that a test can tell the codes apart and ask
    // diag() for the reason while the record is still there.
    SQLRETURN exec(const std::string &sql)
    {
        close();
        // The length sent includes the terminating NUL: "SELECT 1" travels as 9 bytes.
        return sql_exec_direct(rpc, stmt, static_cast<std::int32_t>(sql.size() + 1), sql.c_str());
    }
    // The first record of the statement, "SQLSTATE native".
    std::string diag()
    {
        // Five characters of SQLSTATE and a NUL.
        char state[6] = {};
        char message[1024] = {};
        std::int32_t length = sizeof message;
        SQLINTEGER native = 0;
        SQLSMALLINT text_length = 0;
        // No record to read gives "none", which cannot be mistaken for a state followed by a
        // number.
        if (!SQL_SUCCEEDED(sql_get_diag_rec(rpc, SQL_HANDLE_STMT, stmt, 1, state, &native, &length, message,
                                            sizeof message, &text_length)))
            return "none";
        // Gives texts such as "HY000 38". The message is left out, so the expectations do not
        // depend on its wording.
        return std::string(state, 5) + " " + std::to_string(native);
    }
};

// ---- fields as text, the same for both sides ----------------------------------

std::string fields(const SQL_TIME_STRUCT &t)
{
    return std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second);
}
std::string fields(const SQL_DATE_STRUCT &d)
{
    return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}
std::string fields(const SQL_TIMESTAMP_STRUCT &ts)
{
    // The fraction counts nanoseconds and is printed without padding: half a second appears as
    // .500000000, but a millisecond as .1000000. The text serves for comparing, not as a timestamp
    // literal.
    return std::to_string(ts.year) + "-" + std::to_string(ts.month) + "-" + std::to_string(ts.day) + " " +
           std::to_string(ts.hour) + ":" + std::to_string(ts.minute) + ":" + std::to_string(ts.second) + "." +
           std::to_string(ts.fraction);
}
std::string fields(const SQL_INTERVAL_STRUCT &iv)
{
    // The interval structure holds a union, of which the year and month member is read here. That
    // suits SQL_C_INTERVAL_YEAR_TO_MONTH, the one interval type these tests fetch.
    return "type=" + std::to_string(iv.interval_type) + " sign=" + std::to_string(iv.interval_sign) + " " +
           std::to_string(iv.intval.year_month.year) + "," + std::to_string(iv.intval.year_month.month);
}
std::string fields(const SQL_NUMERIC_STRUCT &n)
{
    char hex[3];
    std::string s = std::to_string(n.precision) + "," + std::to_string(n.scale) + "," + std::to_string(n.sign) + ",";
    // The 16 bytes are the unscaled number, lowest byte first. 1234.567 at scale 3 is 1234567, or
    // hexadecimal 12d687, and so begins 87d612 followed by zeros.
    for (const SQLCHAR b : n.val) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        s += hex;
    }
    return s;
}
std::string fields(SQLSMALLINT v) { return std::to_string(v); }
std::string fields(SQLINTEGER v) { return std::to_string(v); }
// Prints six decimals, so 1.5 becomes 1.500000.
std::string fields(float v) { return std::to_string(v); }
std::string fields(double v)
{
    char text[40];
    // Seventeen significant digits tell any two different doubles apart, where fixed notation
    // would hide small differences. The longest result, with sign, point and exponent, fits well
    // within 40 characters.
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The answer of one get: the result, and after success the indicator and
// the fields (a failed get leaves both undefined).
std::string answer(SQLRETURN rc, SQLLEN ind, const std::string &f)
{
    // A failed get shrinks to text such as "rc=-1", so bytes left in either buffer cannot cause a
    // mismatch. A null value is a success: it shows ind=-1 and the fields as they were before the
    // call.
    return "rc=" + std::to_string(rc) + (SQL_SUCCEEDED(rc) ? " ind=" + std::to_string(ind) + " " + f : "");
}

// One get call: the remote fields of column 1 of the fetched row.
using remote_get = std::function<std::string(remote &)>;

// The reference side of the comparison. T has to be the C structure or number that belongs to
// c_type, because the driver writes by the type code and not by the size it is given.
template <typename T>
std::string direct_get(direct &d, SQLSMALLINT c_type)
{
    // Starts from zero, like the variables of the remote lambdas. For a null value the driver
    // stores nothing in it, and both sides then print the same zeros.
    T value{};
    SQLLEN ind = 0;
    const SQLRETURN rc = SQLGetData(d.stmt, 1, c_type, &value, sizeof value, &ind);
    return answer(rc, ind, fields(value));
}

struct get_call {
    const char *name;
    // Used for the direct call. The remote lambdas name their type code themselves, so the two
    // have to be changed together.
    SQLSMALLINT c_type;
    // Columns of e2e_values to fetch as this type. Some match it and some need a conversion, such
    // as the text column v read as a short.
    std::vector<const char *> columns;
    remote_get over_the_wire;
    std::function<std::string(direct &, SQLSMALLINT)> directly;
};

// Builds the table that drives the typed test. The order matters: that test takes the timestamp
// entry by its index 6 and the interval entry as the last one, so a new entry must not go in front
// of either without changing those uses.
std::vector<get_call> get_calls(bool pg)
{
    std::vector<get_call> calls = {
        {"get_data_short", SQL_C_SSHORT, {"si", "i", "v"},
         [](remote &r) {
             // Column i holds 123456 in row 1, far above the 32767 a short can take, and v holds
             // '-99999' in row 3. The server has to report these the way the driver does.
             SQLSMALLINT v = 0;
             SQLLEN ind = 0;
             const SQLRETURN rc = get_data_short(r.rpc, r.stmt, 1, SQL_C_SSHORT, &v, &ind);
             return answer(rc, ind, fields(v));
         },
         direct_get<SQLSMALLINT>},
        {"get_data_long", SQL_C_SLONG, {"si", "i", "n"},
         [](remote &r) {
             // Column n brings a fraction along: 1234.567 has to lose its decimals with the same
             // result code on both sides.
             SQLINTEGER v = 0;
             SQLLEN ind = 0;
             const SQLRETURN rc = get_data_long(r.rpc, r.stmt, 1, SQL_C_SLONG, &v, &ind);
             return answer(rc, ind, fields(v));
         },
         direct_get<SQLINTEGER>},
        {"get_data_float", SQL_C_FLOAT, {"r", "d"},
         [](remote &r) {
             // Column d holds 1.7e308 in row 3, which no float can represent.
             float v = 0;
             SQLLEN ind = 0;
             const SQLRETURN rc = get_data_float(r.rpc, r.stmt, 1, SQL_C_FLOAT, &v, &ind);
             return answer(rc, ind, fields(v));
         },
         direct_get<float>},
        {"get_data_double", SQL_C_DOUBLE, {"r", "d", "n"},
         [](remote &r) {
             double v = 0;
             SQLLEN ind = 0;
             const SQLRETURN rc = get_data_double(r.rpc, r.stmt, 1, SQL_C_DOUBLE, &v, &ind);
             return answer(rc, ind, fields(v));
         },
         direct_get<double>},
        {"get_data_time", SQL_C_TYPE_TIME, {"tm", "ts"},
         [](remote &r) {
             // The time arrives as three shorts in the order hour, minute, second. They are signed
             // on the wire and unsigned in the ODBC structure, hence the casts.
             SQLSMALLINT parts[3] = {};
             SQLLEN ind = 0;
             const SQLRETURN rc = get_data_time(r.rpc, r.stmt, 1, SQL_C_TYPE_TIME, parts, &ind);
             const SQL_TIME_STRUCT t{static_cast<SQLUSMALLINT>(parts[0]), static_cast<SQLUSMALLINT>(parts[1]),
                                     static_cast<SQLUSMALLINT>(parts[2])};
             return answer(rc, ind, fields(t));
         },
         direct_get<SQL_TIME_STRUCT>},
        {"get_data_date", SQL_C_TYPE_DATE, {"dt", "ts"},
         [](remote &r) {
             // The year travels on its own, because it is signed in the ODBC structure, while
             // month and day share an array.
             SQLSMALLINT year = 0, month_day[2] = {};
             SQLLEN ind = 0;
             const SQLRETURN rc = get_data_date(r.rpc, r.stmt, 1, SQL_C_TYPE_DATE, &year, month_day, &ind);
             const SQL_DATE_STRUCT d{year, static_cast<SQLUSMALLINT>(month_day[0]),
                                     static_cast<SQLUSMALLINT>(month_day[1])};
             return answer(rc, ind, fields(d));
         },
         direct_get<SQL_DATE_STRUCT>},
        {"get_data_timestamp", SQL_C_TYPE_TIMESTAMP, {"ts", "dt"},
         [](remote &r) {
             // The year is separate again, the five parts run from month to second, and the
             // fraction has its own 32-bit value because nanoseconds do not fit a short.
             SQLSMALLINT year = 0, parts[5] = {};
             SQLINTEGER fraction = 0;
             SQLLEN ind = 0;
             const SQLRETURN rc =
                 get_data_timestamp(r.rpc, r.stmt, 1, SQL_C_TYPE_TIMESTAMP, &year, parts, &fraction, &ind);
             // The structure is put together again so that both sides are printed by the same
             // fields() function.
             SQL_TIMESTAMP_STRUCT ts{};
             ts.year = year;
             ts.month = static_cast<SQLUSMALLINT>(parts[0]);
             ts.day = static_cast<SQLUSMALLINT>(parts[1]);
             ts.hour = static_cast<SQLUSMALLINT>(parts[2]);
             ts.minute = static_cast<SQLUSMALLINT>(parts[3]);
             ts.second = static_cast<SQLUSMALLINT>(parts[4]);
             ts.fraction = static_cast<SQLUINTEGER>(fraction);
             return answer(rc, ind, fields(ts));
         },
         direct_get<SQL_TIMESTAMP_STRUCT>},
        {"get_data_numeric", SQL_C_NUMERIC, {"n", "i"},
         [](remote &r) {
             SQL_NUMERIC_STRUCT n{};
             // The structure travels as raw bytes. The length goes in as the room and comes back
             // as the bytes delivered, and it is part of the answer compared.
             std::int32_t length = sizeof n;
             SQLLEN ind = 0;
             const SQLRETURN rc =
                 get_data_numeric(r.rpc, r.stmt, 1, SQL_C_NUMERIC, &length, reinterpret_cast<char *>(&n), &ind);
             return answer(rc, ind, fields(n) + " length=" + std::to_string(length));
         },
         [](direct &d, SQLSMALLINT c_type) {
             SQL_NUMERIC_STRUCT n{};
             SQLLEN ind = 0;
             const SQLRETURN rc = SQLGetData(d.stmt, 1, c_type, &n, sizeof n, &ind);
             // The fixed 19 is the size of the structure: precision, scale and sign take one byte
             // apiece and the value 16. It stands against the length the remote call reports, so a
             // null value has to come back with the full 19 bytes as well.
             return answer(rc, ind, fields(n) + " length=19");
         }},
    };
    // The SQLite table has no iv column, so this entry exists for PostgreSQL alone. It is added
    // last, where the test looks for it.
    if (pg)
        calls.push_back({"get_data_interval", SQL_C_INTERVAL_YEAR_TO_MONTH, {"iv"},
                         [](remote &r) {
                             SQLSMALLINT type = 0, sign = 0;
                             // The array has room for five fields, of which a year-to-month
                             // interval uses the first two.
                             SQLINTEGER words[5] = {};
                             SQLLEN ind = 0;
                             const SQLRETURN rc = get_data_interval(r.rpc, r.stmt, 1, SQL_C_INTERVAL_YEAR_TO_MONTH,
                                                                    &type, &sign, words, &ind);
                             SQL_INTERVAL_STRUCT iv{};
                             iv.interval_type = static_cast<SQLINTERVAL>(type);
                             iv.interval_sign = sign;
                             iv.intval.year_month.year = static_cast<SQLUINTEGER>(words[0]);
                             iv.intval.year_month.month = static_cast<SQLUINTEGER>(words[1]);
                             return answer(rc, ind, fields(iv));
                         },
                         direct_get<SQL_INTERVAL_STRUCT>});
    return calls;
}

// Rows of the value table: an ordinary row, a NULL row, a row of extremes.
constexpr int rows[] = {1, 2, 3};

// Uses the direct connection, so the data does not depend on the server under test. The connection
// is in ODBC's default autocommit mode, which makes the rows visible to the server's own session
// at once.
void make_value_table(direct &d, bool pg)
{
    const std::string interval_column = pg ? ", iv INTERVAL" : "";
    ASSERT_TRUE(d.exec("DROP TABLE IF EXISTS e2e_values"));
    ASSERT_TRUE(d.exec("CREATE TABLE e2e_values (k INTEGER, si SMALLINT, i INTEGER, r REAL, d DOUBLE PRECISION, "
                       "dt DATE, tm TIME, ts TIMESTAMP, n NUMERIC(12,3), v VARCHAR(40)" +
                       interval_column + ")"));
    // The values bring their own leading comma, so an empty string drops the column from the
    // statement cleanly.
    const std::string iv1 = pg ? ", '3 years 4 months'" : "", iv2 = pg ? ", NULL" : "",
                      iv3 = pg ? ", '-178000000 years'" : "";
    // 1.5 and 2.25 are exact in binary, the date is a leap day, and the timestamp has half a
    // second to show the scale of the fraction.
    ASSERT_TRUE(d.exec("INSERT INTO e2e_values VALUES (1, 12, 123456, 1.5, 2.25, '2004-02-29', '10:11:12', "
                       "'2004-02-29 10:11:12.5', 1234.567, '42'" + iv1 + ")"));
    ASSERT_TRUE(d.exec("INSERT INTO e2e_values VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL" +
                       iv2 + ")"));
    // The integers are the lowest of their types and the reals lie near the limits of theirs.
    // -999999999.999 uses all twelve digits of NUMERIC(12,3), and '-99999' is below the range of a
    // short.
    ASSERT_TRUE(d.exec("INSERT INTO e2e_values VALUES (3, -32768, -2147483648, -3.4e38, 1.7e308, '9999-12-31', "
                       "'23:59:59', '9999-12-31 23:59:59', -999999999.999, '-99999'" + iv3 + ")"));
}

// Gives each test its own server process, started in SetUp and stopped in TearDown, so that no
// session or handle carries over from one test to the next.
class ValueCallsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The data sources come from the file this variable names. Skipping here leaves out the
        // test body, but TearDown still runs, with server_ at -1.
        if (!std::getenv("ODBCINI"))
            GTEST_SKIP() << "run with the test cluster (qm_use_pg)";
        ::mkdir("/tmp/qmlogs", 0700);
        // Written before the program is started, so that it finds its port and log directory when
        // it reads them.
        qmtest::write_settings("Flags=0x8005\nPort=" + std::to_string(port) + "\nLogDir=/tmp/qmlogs\n");
        qmtest::spawn_args s;
        s.argv = {qmtest::server_program(), "standalone", std::to_string(port)};
        // Turns off the leak report of an address sanitizer build, which could otherwise change
        // the exit status that TearDown checks.
        s.env = {"ASAN_OPTIONS=detect_leaks=0"};
        // Nothing here waits for the server to listen. The retries in remote's constructor take
        // care of that.
        server_ = qmtest::spawn(s);
        ASSERT_GT(server_, 0);
    }
    void TearDown() override
    {
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            // A server stopped by SIGTERM is expected to exit by itself with status 5, so a crash
            // or a hang fails the test. Waiting also frees the port for the next one.
            EXPECT_EQ(qmtest::wait_exit(server_, bound_seconds), 5);
        }
        qmtest::remove_settings();
    }
    // -1 means that no server was started, and TearDown then sends no signal.
    pid_t server_ = -1;
};

// Names from the ODBC configuration. The tests compare them with "qm_pg" to decide on PostgreSQL's
// extra column and checks.
const char *const dsns[] = {"qm_sqlite", "qm_pg"};

}  // namespace

// For every get call, each of its columns in every row travels as the
// driver manager gives it to a direct SQLGetData of the same C type:
// result, indicator and fields, NULL and out-of-range values included.
TEST_F(ValueCallsEndToEnd, TypedGetsGiveTheFieldsAndIndicatorOfADirectGetData)
{
    for (const char *dsn : dsns) {
        SCOPED_TRACE(dsn);
        const bool pg = std::string(dsn) == "qm_pg";
        // The direct connection comes first because it has to create the table before the remote
        // side queries it.
        direct d(dsn);
        ASSERT_TRUE(d.connected);
        make_value_table(d, pg);
        remote r(dsn);
        ASSERT_TRUE(r.connected);
        for (const get_call &call : get_calls(pg)) {
            for (const char *column : call.columns) {
                for (const int row : rows) {
                    const std::string query =
                        std::string("SELECT ") + column + " FROM e2e_values WHERE k = " + std::to_string(row);
                    // The query is run and fetched afresh for each get, on both sides. A second
                    // SQLGetData on the same column of the same row would continue the first and
                    // give SQL_NO_DATA.
                    ASSERT_TRUE(SQL_SUCCEEDED(r.exec(query))) << query << ": " << r.diag();
                    ASSERT_EQ(sql_fetch(r.rpc, r.stmt), SQL_SUCCESS);
                    ASSERT_TRUE(d.exec(query));
                    ASSERT_EQ(SQLFetch(d.stmt), SQL_SUCCESS);
                    // One comparison covers result, indicator and fields. Failures count as
                    // agreement when both sides fail with the same code.
                    EXPECT_EQ(call.over_the_wire(r), call.directly(d, call.c_type))
                        << call.name << " of " << column << " in row " << row;
                }
            }
        }
        // The values the wire layouts are known by.
        ASSERT_TRUE(SQL_SUCCEEDED(r.exec("SELECT ts FROM e2e_values WHERE k = 1")));
        ASSERT_EQ(sql_fetch(r.rpc, r.stmt), SQL_SUCCESS);
        // Comparing the two sides alone would miss a mistake they share, so one answer is spelled
        // out. Entry 6 is the timestamp, and 16 is the size of its structure: six 2-byte fields
        // and a 4-byte fraction.
        EXPECT_EQ(get_calls(pg)[6].over_the_wire(r), "rc=0 ind=16 2004-2-29 10:11:12.500000000");
        if (pg) {
            ASSERT_TRUE(SQL_SUCCEEDED(r.exec("SELECT iv FROM e2e_values WHERE k = 1")));
            ASSERT_EQ(sql_fetch(r.rpc, r.stmt), SQL_SUCCESS);
            const std::string iv = get_calls(pg).back().over_the_wire(r);
            // Type 7 is the code for year to month and sign 0 means positive, with 3 years and 4
            // months as inserted. The indicator stands before the part searched for and is left
            // open.
            EXPECT_NE(iv.find(" type=7 sign=0 3,4"), std::string::npos) << iv;
            EXPECT_EQ(iv.substr(0, 5), "rc=0 ") << iv;
        }
        d.exec("DROP TABLE e2e_values");
    }
}

namespace {

// One piece of a raw get, as "rc ind length bytes".
std::string piece(SQLRETURN rc, SQLLEN ind, std::int32_t length, const char *bytes)
{
    // A length of 0 or less gives no bytes. The bytes are taken by length and not up to a NUL, so
    // the terminator counts: piece(1, 25, 10, "abcdefghi") ends in the literal's own NUL.
    return std::to_string(rc) + " " + std::to_string(ind) + " " + std::to_string(length) + " " +
           std::string(bytes, static_cast<std::size_t>(length > 0 ? length : 0));
}

}  // namespace

// A long text in pieces of BufferLength 10 up to SQL_NO_DATA, its length
// alone with BufferLength 0, a wide text, and a fixed-size type whose
// block is the type's size whatever BufferLength says.
TEST_F(ValueCallsEndToEnd, RawGetsComeInThePiecesOfADirectGetData)
{
    // 25 characters, chosen so that a buffer of 10 takes it in three pieces with the last one only
    // partly filled.
    const std::string text = "abcdefghijklmnopqrstuvwxy";
    for (const char *dsn : dsns) {
        SCOPED_TRACE(dsn);
        direct d(dsn);
        remote r(dsn);
        ASSERT_TRUE(d.connected && r.connected);
        const std::string query = "SELECT '" + text + "', 1234567";
        // Puts both sides on a fresh row. It is called before each group of gets because reading a
        // column in pieces moves a position that only a new fetch resets.
        auto fetch_both = [&] {
            ASSERT_TRUE(SQL_SUCCEEDED(r.exec(query)));
            ASSERT_EQ(sql_fetch(r.rpc, r.stmt), SQL_SUCCESS);
            ASSERT_TRUE(d.exec(query));
            ASSERT_EQ(SQLFetch(d.stmt), SQL_SUCCESS);
        };

        fetch_both();
        std::vector<std::string> pieces;
        // A 10-byte block holds 9 characters and a NUL. The indicator gives what was left before
        // the call, so the pieces report 25, 16 and 7, and the fourth call gives SQL_NO_DATA. The
        // limit of five ends the loop if that never comes.
        for (int k = 0; k < 5; ++k) {
            char block[10] = {};
            std::int32_t length = sizeof block;
            SQLLEN ind = 0;
            const SQLRETURN rc = sql_get_data(r.rpc, r.stmt, 1, SQL_C_CHAR, &length, block, sizeof block, &ind);
            char mine[10] = {};
            SQLLEN mine_ind = 0;
            const SQLRETURN direct_rc = SQLGetData(d.stmt, 1, SQL_C_CHAR, mine, sizeof mine, &mine_ind);
            // SQLGetData reports the remaining text and not the bytes it stored, so the direct
            // side's length is worked out: the text and its NUL, at most 10, or 0 when there was
            // no data.
            const std::int32_t mine_length =
                SQL_SUCCEEDED(direct_rc) ? static_cast<std::int32_t>(std::min<std::size_t>(std::strlen(mine) + 1, 10))
                                         : 0;
            EXPECT_EQ(piece(rc, ind, length, block), piece(direct_rc, mine_ind, mine_length, mine)) << "piece " << k;
            pieces.push_back(piece(rc, ind, length, block));
            if (rc == SQL_NO_DATA)
                break;
        }
        // Three pieces with text and the closing SQL_NO_DATA.
        ASSERT_EQ(pieces.size(), 4u);
        EXPECT_EQ(pieces[0], piece(1, 25, 10, "abcdefghi"));
        // The last piece is complete, so its result is 0 instead of 1, and its 7 characters and
        // NUL make 8 bytes.
        EXPECT_EQ(pieces[2], piece(0, 7, 8, "stuvwxy"));
        EXPECT_EQ(pieces[3].substr(0, 4), "100 ");

        fetch_both();
        std::int32_t length = 0;
        SQLLEN ind = 0;
        char nothing[1];
        SQLLEN mine_full = 0;
        // The remote call may ask for the length with no block, while the direct call needs a
        // valid pointer even for a size of 0. Both have to report the full 25 characters and store
        // nothing.
        EXPECT_EQ(sql_get_data(r.rpc, r.stmt, 1, SQL_C_CHAR, &length, nullptr, 0, &ind),
                  SQLGetData(d.stmt, 1, SQL_C_CHAR, nothing, 0, &mine_full));
        EXPECT_EQ(length, 0);
        EXPECT_EQ(ind, 25);
        EXPECT_EQ(mine_full, 25);

        fetch_both();
        char wide[100] = {};
        length = sizeof wide;
        const SQLRETURN wide_rc = sql_get_data(r.rpc, r.stmt, 1, SQL_C_WCHAR, &length, wide, sizeof wide, &ind);
        SQLWCHAR mine[50] = {};
        SQLLEN mine_ind = 0;
        EXPECT_EQ(wide_rc, SQLGetData(d.stmt, 1, SQL_C_WCHAR, mine, sizeof mine, &mine_ind));
        EXPECT_EQ(ind, mine_ind);
        // The indicator leaves out the terminator while the block includes it: 25 characters of
        // two bytes make 50, and the NUL brings the block to 52.
        EXPECT_EQ(length, mine_ind + 2);
        EXPECT_EQ(std::memcmp(wide, mine, static_cast<std::size_t>(length)), 0);

        char number[100] = {};
        length = sizeof number;
        EXPECT_EQ(sql_get_data(r.rpc, r.stmt, 2, SQL_C_LONG, &length, number, sizeof number, &ind), SQL_SUCCESS);
        // The room offered is 100 bytes, but an integer takes 4 and the block must shrink to that.
        EXPECT_EQ(length, 4);
        SQLINTEGER value = 0;
        // Copied out because a char array need not be aligned for an integer.
        std::memcpy(&value, number, sizeof value);
        EXPECT_EQ(value, 1234567);
    }
}

// describe_col_all from the IRD: names cut to the block's width with their
// NULs, a width below one name's NUL refused, counts that differ from the
// driver's refused; the column types with short arrays; every attribute as
// the driver gives it; a bookmark longer than its buffer; the spares.
TEST_F(ValueCallsEndToEnd, BulkDescriptionsAnswerFromTheDescriptionWithinTheirOutputs)
{
    for (const char *dsn : dsns) {
        SCOPED_TRACE(dsn);
        remote r(dsn);
        direct d(dsn);
        ASSERT_TRUE(r.connected && d.connected);
        struct names_case {
            const char *what;
            const char *query;
            // The column count the client claims, which the server is expected to compare with the
            // driver's.
            SQLSMALLINT n;
            // Bytes offered for the name block. Divided by n, it gives the width one name may
            // take, its NUL included.
            std::int32_t room;
            SQLRETURN rc;
            std::string names;  // the block as it came back, or the diagnostic
        };
        // A room of 10 for two names gives a width of 5, so abcdefghijk is cut to abcd and a NUL.
        // With ab and its NUL that makes 8 bytes, and a closing NUL makes 9. Two names that fill
        // their widths use up the 10 bytes and leave no place for the closing NUL. A room of 1 for
        // two names gives a width of 0, which is refused.
        const names_case cases[] = {
            {"cut to the width", "SELECT 1 AS ab, 2 AS abcdefghijk", 2, 10, SQL_SUCCESS, std::string("ab\0abcd\0\0", 9)},
            {"every name filling its width", "SELECT 1 AS abcd, 2 AS efgh", 2, 10, SQL_SUCCESS,
             std::string("abcd\0efgh\0", 10)},
            {"a block shorter than n", "SELECT 1 AS ab, 2 AS cd", 2, 1, SQL_ERROR, "HY000 38"},
            {"fewer columns than the driver's", "SELECT 1 AS ab, 2 AS cd, 3 AS ef", 2, 30, SQL_ERROR, "HY000 37"},
            {"no result columns", "CREATE TEMP TABLE e2e_nothing (a INTEGER)", 0, 10, SQL_SUCCESS,
             std::string(1, '\0')},
        };
        for (const names_case &c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_TRUE(SQL_SUCCEEDED(r.exec(c.query))) << r.diag();
            char names[64] = {};
            // Four entries are more than the cases need, so the room for names or the count is
            // what decides the outcome.
            SQLSMALLINT types[4] = {}, digits[4] = {}, nullable[4] = {};
            SQLINTEGER sizes[4] = {};
            std::int32_t names_length = c.room, types_length = sizeof types, sizes_length = sizeof sizes,
                         digits_length = sizeof digits, nullable_length = sizeof nullable;
            const SQLRETURN rc =
                describe_col_all(r.rpc, r.stmt, c.n, &names_length, names, &types_length, types, &sizes_length,
                                 sizes, &digits_length, digits, &nullable_length, nullable);
            EXPECT_EQ(rc, c.rc);
            if (rc == SQL_SUCCESS) {
                EXPECT_EQ(std::string(names, static_cast<std::size_t>(names_length)), c.names);
                // The lengths come back in bytes actually used: 2 for each type and 4 for each
                // size, whatever room was offered.
                EXPECT_EQ(types_length, 2 * c.n);
                EXPECT_EQ(sizes_length, 4 * c.n);
            } else {
                EXPECT_EQ(r.diag(), c.names);
            }
        }
        // Column sizes too small for the count.
        ASSERT_TRUE(SQL_SUCCEEDED(r.exec("SELECT 1 AS ab, 2 AS cd")));
        char names[20];
        SQLSMALLINT types[2], digits[2], nullable[2];
        // Room for one size where two columns need 8 bytes. The whole call is refused, with the
        // same native code as a short name block.
        SQLINTEGER sizes[1];
        std::int32_t names_length = sizeof names, types_length = sizeof types, sizes_length = sizeof sizes,
                     digits_length = sizeof digits, nullable_length = sizeof nullable;
        EXPECT_EQ(describe_col_all(r.rpc, r.stmt, 2, &names_length, names, &types_length, types, &sizes_length, sizes,
                                   &digits_length, digits, &nullable_length, nullable),
                  SQL_ERROR);
        EXPECT_EQ(r.diag(), "HY000 38");

        // The types of column 0 (none: -3) and of the three columns, as far
        // as the array reaches.
        const std::string query = "SELECT 1 AS a, 'x' AS b, 2.5 AS c";
        ASSERT_TRUE(SQL_SUCCEEDED(r.exec(query)));
        ASSERT_TRUE(d.exec(query));
        // Indexed by column number, with entry 0 for the bookmark column, which the driver is not
        // asked about.
        SQLSMALLINT expected[4] = {SQL_VARBINARY};
        for (SQLUSMALLINT c = 1; c <= 3; ++c) {
            char name[64];
            SQLSMALLINT length, digits_c, nullable_c;
            SQLULEN size;
            SQLDescribeCol(d.stmt, c, (SQLCHAR *)name, sizeof name, &length, &expected[c], &size, &digits_c,
                           &nullable_c);
        }
        // 8 bytes fit the four types exactly, 4 bytes hold the first two, and 20 bytes are more
        // than there is to store. The expected lengths are therefore 8, 4 and 8.
        for (const std::int32_t room : {8, 4, 20}) {
            SQLSMALLINT got[10] = {};
            std::int32_t length = room;
            EXPECT_EQ(get_all_col_types(r.rpc, r.stmt, &length, got), SQL_SUCCESS);
            const std::int32_t stored = std::min(room, 8) / 2;
            EXPECT_EQ(length, 2 * stored) << room;
            for (int k = 0; k < stored; ++k)
                EXPECT_EQ(got[k], expected[k]) << "type " << k << " in " << room << " bytes";
        }

        // Every attribute of every column, byte for byte as the driver gives them.
        const SQLSMALLINT codes[] = {SQL_COLUMN_NAME,         SQL_COLUMN_TYPE,      SQL_COLUMN_LENGTH,
                                     SQL_COLUMN_PRECISION,    SQL_COLUMN_SCALE,     SQL_COLUMN_DISPLAY_SIZE,
                                     SQL_COLUMN_NULLABLE,     SQL_COLUMN_TYPE_NAME, SQL_COLUMN_TABLE_NAME,
                                     SQL_COLUMN_LABEL,        SQL_DESC_NULLABLE,    SQL_DESC_NAME};
        std::string want;
        for (SQLUSMALLINT c = 1; c <= 3; ++c) {
            for (const SQLSMALLINT code : codes) {
                char text[256] = {};
                SQLSMALLINT length = 0;
                SQLLEN number = 0;
                // Text attributes come back in the character buffer and the others in the number.
                // The flag decides which one the driver is offered and which one is compared.
                const bool is_text = code == SQL_COLUMN_NAME || code == SQL_COLUMN_TYPE_NAME ||
                                     code == SQL_COLUMN_TABLE_NAME || code == SQL_COLUMN_LABEL || code == SQL_DESC_NAME;
                // The SQL_COLUMN codes in the list end at 18, the label, and belong to the ODBC 2
                // call. The SQL_DESC codes lie above 1000 and need SQLColAttribute.
                if (code <= 18)
                    SQLColAttributes(d.stmt, c, static_cast<SQLUSMALLINT>(code), is_text ? text : nullptr,
                                     is_text ? sizeof text : 0, &length, &number);
                else
                    SQLColAttribute(d.stmt, c, static_cast<SQLUSMALLINT>(code), is_text ? text : nullptr,
                                    is_text ? sizeof text : 0, &length, &number);
                // Goes column by column, with the codes in the order requested. Numbers are
                // written as decimal text, and each answer ends in a NUL.
                want += (is_text ? std::string(text) : std::to_string(number)) + '\0';
            }
        }
        char answers[4096] = {};
        std::int32_t answers_length = sizeof answers;
        SQLSMALLINT count = 0;
        EXPECT_EQ(get_attributes_all(r.rpc, r.stmt, std::size(codes), codes, &count, &answers_length, answers), 0);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(std::string(answers, static_cast<std::size_t>(answers_length)), want);
        // Ten bytes cannot hold the answers for three columns, and the call has to fail instead of
        // returning a part of them.
        answers_length = 10;
        EXPECT_EQ(get_attributes_all(r.rpc, r.stmt, std::size(codes), codes, &count, &answers_length, answers),
                  SQL_ERROR);
        EXPECT_EQ(r.diag(), "HY000 38");
        // One code that the call does not accept fails the whole request, although the name next
        // to it is valid.
        const SQLSMALLINT unknown[] = {SQL_COLUMN_NAME, 16};
        answers_length = sizeof answers;
        EXPECT_EQ(get_attributes_all(r.rpc, r.stmt, 2, unknown, &count, &answers_length, answers), SQL_ERROR);

        // The bookmark buffer keeps the size it was made with.
        ASSERT_EQ(set_config_param(r.rpc, r.dbc, 2, 8, 0, nullptr), SQL_SUCCESS);
        // The buffer is made here, while the configured size is 8. Raising the setting to 16
        // afterwards must not change it.
        ASSERT_EQ(sql_set_stmt_attr_integer(r.rpc, r.stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, 1, 0), SQL_SUCCESS)
            << r.diag();
        ASSERT_EQ(set_config_param(r.rpc, r.dbc, 2, 16, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(synch_bookmark(r.rpc, r.stmt, 8, "12345678"), SQL_SUCCESS);
        // 12 bytes would fit the new setting of 16 but not the existing buffer of 8, so a success
        // here would mean a write past its end.
        EXPECT_EQ(synch_bookmark(r.rpc, r.stmt, 12, "123456789012"), SQL_ERROR);
        EXPECT_EQ(r.diag(), "HY000 19");

        // The spares answer -1 and nothing else.
        RpcWvItem item{};
        SQLSMALLINT shorts[2] = {1, 2}, shorts_out[2] = {};
        SQLINTEGER ints[2] = {1, 2}, ints_out[2] = {};
        std::int32_t shorts_length = sizeof shorts_out, ints_length = sizeof ints_out, bytes_length = 4;
        char bytes[4] = {};
        EXPECT_EQ(spare1(r.rpc, r.stmt, 0, &item), SQL_ERROR);
        EXPECT_EQ(spare3(r.rpc, r.stmt, sizeof shorts, shorts, sizeof ints, ints, &shorts_length, shorts_out,
                         &ints_length, ints_out),
                  SQL_ERROR);
        EXPECT_EQ(spare4(r.rpc, r.stmt, 2, "ab", &bytes_length, bytes), SQL_ERROR);
    }
}

namespace {

// A name block as the client sends it: the text and its NUL.
struct name_block {
    std::string bytes;
    // Counts the NUL, so "t" has a length of 2.
    std::int32_t length() const { return static_cast<std::int32_t>(bytes.size()); }
    // An empty block becomes a null pointer, which is how an omitted name is sent.
    const char *data() const { return bytes.empty() ? nullptr : bytes.c_str(); }
};

name_block text(const char *s)
{
    // The NUL is added to the string explicitly so that it counts in size() and travels with the
    // text.
    return {std::string(s) + '\0'};
}
const name_block none{};

// One catalog function in its two forms. Both have to be given the same arguments, since the test
// compares their result codes, columns and row counts.
struct catalog_case {
    const char *name;
    std::function<SQLRETURN(remote &)> over_the_wire;
    std::function<SQLRETURN(direct &)> directly;
};

// The lambdas capture the name blocks by value, because they are called after this function has
// returned and its locals are gone.
std::vector<catalog_case> catalog_cases()
{
    const name_block child = text("e2e_cat_child"), parent = text("e2e_cat_parent"), column = text("parent_id"),
                     pattern = text("e2e_cat%"), no_such = text("e2e_no_such%");
    // A name that is present is announced as terminated by its NUL, an omitted one as length 0.
    // The byte count of the block travels separately beside it.
    auto n = [](const name_block &b) { return static_cast<SQLSMALLINT>(b.bytes.empty() ? 0 : SQL_NTS); };
    auto dn = [](const name_block &b) { return b.bytes.empty() ? nullptr : (SQLCHAR *)b.bytes.c_str(); };
    return {
        {"tables",
         [=](remote &r) {
             // A name takes three arguments on the wire: the bytes sent, the bytes, and the ODBC
             // name length. The pattern e2e_cat% matches both test tables.
             return sql_tables(r.rpc, r.stmt, 0, nullptr, 0, 0, nullptr, 0, pattern.length(), pattern.data(),
                               n(pattern), 0, nullptr, 0);
         },
         [=](direct &d) { return SQLTables(d.stmt, nullptr, 0, nullptr, 0, dn(pattern), SQL_NTS, nullptr, 0); }},
        {"columns",
         [=](remote &r) {
             return sql_columns(r.rpc, r.stmt, 0, nullptr, 0, 0, nullptr, 0, child.length(), child.data(), n(child),
                                0, nullptr, 0);
         },
         [=](direct &d) { return SQLColumns(d.stmt, nullptr, 0, nullptr, 0, dn(child), SQL_NTS, nullptr, 0); }},
        {"statistics",
         [=](remote &r) {
             return sql_statistics(r.rpc, r.stmt, 0, nullptr, 0, 0, nullptr, 0, child.length(), child.data(),
                                   n(child), SQL_INDEX_ALL, SQL_QUICK);
         },
         [=](direct &d) {
             return SQLStatistics(d.stmt, nullptr, 0, nullptr, 0, dn(child), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
         }},
        {"special columns",
         [=](remote &r) {
             return sql_special_columns(r.rpc, r.stmt, SQL_BEST_ROWID, 0, nullptr, 0, 0, nullptr, 0, child.length(),
                                        child.data(), n(child), SQL_SCOPE_SESSION, SQL_NULLABLE);
         },
         [=](direct &d) {
             return SQLSpecialColumns(d.stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, dn(child), SQL_NTS,
                                      SQL_SCOPE_SESSION, SQL_NULLABLE);
         }},
        {"primary keys",
         [=](remote &r) {
             return sql_primary_keys(r.rpc, r.stmt, 0, nullptr, 0, 0, nullptr, 0, parent.length(), parent.data(),
                                     n(parent));
         },
         [=](direct &d) { return SQLPrimaryKeys(d.stmt, nullptr, 0, nullptr, 0, dn(parent), SQL_NTS); }},
        {"foreign keys",
         [=](remote &r) {
             // The table with the primary key comes first and the one with the foreign key second,
             // which narrows the result to the link between the two.
             return sql_foreign_keys(r.rpc, r.stmt, 0, nullptr, 0, 0, nullptr, 0, parent.length(), parent.data(),
                                     n(parent), 0, nullptr, 0, 0, nullptr, 0, child.length(), child.data(), n(child));
         },
         [=](direct &d) {
             return SQLForeignKeys(d.stmt, nullptr, 0, nullptr, 0, dn(parent), SQL_NTS, nullptr, 0, nullptr, 0,
                                   dn(child), SQL_NTS);
         }},
        {"table privileges",
         [=](remote &r) {
             return sql_table_privileges(r.rpc, r.stmt, 0, nullptr, 0, 0, nullptr, 0, child.length(), child.data(),
                                         n(child));
         },
         [=](direct &d) { return SQLTablePrivileges(d.stmt, nullptr, 0, nullptr, 0, dn(child), SQL_NTS); }},
        {"column privileges",
         [=](remote &r) {
             // This call carries no ODBC name lengths, just the blocks, so the terminating NULs
             // inside them are what ends the names.
             return sql_column_privileges(r.rpc, r.stmt, 0, nullptr, 0, nullptr, child.length(), child.data(),
                                          column.length(), column.data());
         },
         [=](direct &d) {
             return SQLColumnPrivileges(d.stmt, nullptr, 0, nullptr, 0, dn(child), SQL_NTS, dn(column), SQL_NTS);
         }},
        {"procedures",
         [=](remote &r) {
             // The pattern is meant to match nothing, so the comparison is about the columns of
             // the result and not about procedures that happen to exist in the database.
             return sql_procedures(r.rpc, r.stmt, 0, nullptr, 0, 0, nullptr, 0, no_such.length(), no_such.data(),
                                   n(no_such));
         },
         [=](direct &d) { return SQLProcedures(d.stmt, nullptr, 0, nullptr, 0, dn(no_such), SQL_NTS); }},
        {"procedure columns",
         [=](remote &r) {
             return sql_procedure_columns(r.rpc, r.stmt, 0, nullptr, 0, 0, nullptr, 0, no_such.length(),
                                          no_such.data(), n(no_such), 0, nullptr, 0);
         },
         [=](direct &d) {
             return SQLProcedureColumns(d.stmt, nullptr, 0, nullptr, 0, dn(no_such), SQL_NTS, nullptr, 0);
         }},
        {"type info",
         [=](remote &r) { return sql_get_type_info(r.rpc, r.stmt, SQL_ALL_TYPES); },
         [=](direct &d) { return SQLGetTypeInfo(d.stmt, SQL_ALL_TYPES); }},
    };
}

// The IRD as describe_col_all answers it for the driver's column count,
// in the format of direct::names; and the rows of the result.
std::string described(remote &r, int *rows)
{
    SQLSMALLINT n = -1;
    // On this and the next early return *rows keeps the caller's -1, so the row comparison fails
    // as well.
    if (sql_num_result_cols(r.rpc, r.stmt, &n) != SQL_SUCCESS || n < 0)
        return "no column count";
    // 130 bytes a column allow names of up to 129 characters before they are cut. The extra byte
    // is for the NUL that closes the block, and it keeps the vector from being empty when there
    // are no columns.
    std::vector<char> names(static_cast<std::size_t>(n) * 130 + 1);
    std::vector<SQLSMALLINT> types(static_cast<std::size_t>(n) + 1), digits(types.size()), nullable(types.size());
    std::vector<SQLINTEGER> sizes(types.size());
    std::int32_t names_length = static_cast<std::int32_t>(names.size()), types_length = 2 * n,
                 sizes_length = 4 * n, digits_length = 2 * n, nullable_length = 2 * n;
    const SQLRETURN rc = describe_col_all(r.rpc, r.stmt, n, &names_length, names.data(), &types_length, types.data(),
                                          &sizes_length, sizes.data(), &digits_length, digits.data(),
                                          &nullable_length, nullable.data());
    if (rc != SQL_SUCCESS)
        return "describe_col_all " + std::to_string(rc) + " " + r.diag();
    *rows = 0;
    // Fetching uses up the result set, so a caller that wants to read the rows has to run the
    // catalog function again.
    while (sql_fetch(r.rpc, r.stmt) == SQL_SUCCESS)
        ++*rows;
    // Drops the closing NUL but keeps the one behind each name, which gives the layout of
    // direct::names(). With no columns the block is a single NUL, and the text is "0:".
    return std::to_string(n) + ":" + std::string(names.data(), static_cast<std::size_t>(names_length - 1));
}

int direct_rows(direct &d)
{
    int rows = 0;
    while (SQL_SUCCEEDED(SQLFetch(d.stmt)))
        ++rows;
    return rows;
}

}  // namespace

// Every catalog call on a small schema (two tables, a primary key, a
// foreign key, an index) leaves its result set described with the driver's
// column count, one after another on one statement and again in reverse,
// and gives the rows the driver gives; a name length beyond its block is
// refused; type information in an ODBC 2 environment asks for the ODBC 2
// date type.
TEST_F(ValueCallsEndToEnd, CatalogCallsDescribeTheirResultSetsAfresh)
{
    for (const char *dsn : dsns) {
        SCOPED_TRACE(dsn);
        const bool pg = std::string(dsn) == "qm_pg";
        direct d(dsn);
        ASSERT_TRUE(d.connected);
        // The child goes first because its foreign key refers to the parent. The results are
        // ignored, as leftovers from an earlier run may or may not be there.
        d.exec("DROP TABLE IF EXISTS e2e_cat_child");
        d.exec("DROP TABLE IF EXISTS e2e_cat_parent");
        ASSERT_TRUE(d.exec("CREATE TABLE e2e_cat_parent (id INTEGER PRIMARY KEY, name VARCHAR(20))"));
        ASSERT_TRUE(d.exec("CREATE TABLE e2e_cat_child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES "
                           "e2e_cat_parent(id), note VARCHAR(10))"));
        ASSERT_TRUE(d.exec("CREATE INDEX e2e_cat_child_ix ON e2e_cat_child (parent_id)"));
        remote r(dsn);
        ASSERT_TRUE(r.connected);
        std::vector<catalog_case> cases = catalog_cases();
        // The second pass runs the list in reverse, so a call mostly follows a different one than
        // before. A description left over from the previous result set would show up as wrong
        // names or a wrong count.
        for (int pass = 0; pass < 2; ++pass) {
            for (const catalog_case &c : cases) {
                SCOPED_TRACE(c.name);
                // Both statements are reused for the next call, so their cursors are closed first.
                r.close();
                d.close();
                const SQLRETURN rc = c.over_the_wire(r);
                ASSERT_EQ(rc, c.directly(d)) << r.diag();
                // Equal failures on both sides are accepted for a function the driver does not
                // have, provided the server passes on that state. There is no result set to
                // compare then.
                if (!SQL_SUCCEEDED(rc)) {
                    EXPECT_EQ(r.diag(), "IM001 0") << "only a function the driver lacks fails";
                    continue;
                }
                int rows = -1;
                // The names are compared before direct_rows() runs, because that call reads the
                // direct result to its end.
                EXPECT_EQ(described(r, &rows), d.names());
                EXPECT_EQ(rows, direct_rows(d));
                if (pg && std::string(c.name) == "column privileges") {
                    EXPECT_GT(rows, 0) << "the names reached the driver without their terminators";
                }
            }
            std::reverse(cases.begin(), cases.end());
        }

        // A name length beyond what arrived.
        r.close();
        const name_block t = text("t");
        // The block holds 2 bytes, t and its NUL, but the name length claims 5. Trusting it would
        // read past what was sent, so the call has to be refused.
        EXPECT_EQ(sql_tables(r.rpc, r.stmt, 0, nullptr, 0, 0, nullptr, 0, t.length(), t.data(), 5, 0, nullptr, 0),
                  SQL_ERROR);
        EXPECT_EQ(r.diag(), "HY090 0");
        // The opposite case: SQL_NTS promises a NUL, and none of the three bytes is one.
        const char unterminated[] = {'e', '2', 'e'};
        EXPECT_EQ(sql_columns(r.rpc, r.stmt, 0, nullptr, 0, 0, nullptr, 0, 3, unterminated, SQL_NTS, 0, nullptr, 0),
                  SQL_ERROR);
        EXPECT_EQ(r.diag(), "HY090 0");

        d.exec("DROP TABLE e2e_cat_child");
        d.exec("DROP TABLE e2e_cat_parent");
    }
}

// Both sides declare ODBC 2 for their environment, so the driver manager on either end works with
// the older date codes.
TEST_F(ValueCallsEndToEnd, TypeInformationInAnOdbc2EnvironmentAsksForTheOdbc2DateType)
{
    for (const char *dsn : dsns) {
        SCOPED_TRACE(dsn);
        remote r(dsn, SQL_OV_ODBC2);
        ASSERT_TRUE(r.connected);
        direct d(dsn, SQL_OV_ODBC2);
        // The client sends the ODBC 3 code while the direct call asks for the ODBC 2 one. Equal
        // results mean the server has translated the code for its environment.
        ASSERT_EQ(sql_get_type_info(r.rpc, r.stmt, SQL_TYPE_DATE), SQLGetTypeInfo(d.stmt, SQL_DATE)) << r.diag();
        int rows = -1;
        std::string names = described(r, &rows);
        EXPECT_EQ(names, d.names());
        EXPECT_EQ(rows, direct_rows(d));
        // Guards against two empty results passing as equal.
        EXPECT_GE(rows, 1);
        r.close();
        // Asked again because described() has read the rows of the first result.
        ASSERT_EQ(sql_get_type_info(r.rpc, r.stmt, SQL_TYPE_DATE), SQL_SUCCESS);
        ASSERT_EQ(sql_fetch(r.rpc, r.stmt), SQL_SUCCESS);
        SQLSMALLINT type = 0;
        SQLLEN ind = 0;
        // Column 2 of the type information is DATA_TYPE. It has to hold the ODBC 2 code 9 and not
        // 91, the ODBC 3 code that was sent.
        EXPECT_EQ(get_data_short(r.rpc, r.stmt, 2, SQL_C_SSHORT, &type, &ind), SQL_SUCCESS);
        EXPECT_EQ(type, SQL_DATE);
    }
}
