// The driver's entry points called directly, as a harness without a driver
// manager calls them, on connections through the bridge: the program
// standalone on the bridge port for each test suite (qmtest::bridge_listener,
// with the suite's settings and tracing letters), and an environment and a
// connection opened through the entry points with a test's connection
// string, retried while the listener comes up.
//
// A suite's fixture derives from DirectEntry and starts the listener in its
// SetUpTestSuite; the connection's handles (env, dbc) are the fixture's own,
// freed after each test, after the fixture's TearDown has freed what it
// made on them.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare_runner.h"

namespace qmtest {

// Record 1 of a handle as "STATE native message", "(none)" without one.
inline std::string record_1(SQLSMALLINT type, SQLHANDLE h)
{
    SQLCHAR state[6] = {}, message[600] = {};
    SQLINTEGER native = -1;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &length) != SQL_SUCCESS)
        return "(none)";
    return std::string(reinterpret_cast<char *>(state)) + " " + std::to_string(native) + " " +
           reinterpret_cast<char *>(message);
}

// An environment and a connection of the driver's, released with the
// record (disconnected first: a connection never connected refuses that).
struct direct_connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;

    direct_connection() = default;
    ~direct_connection()
    {
        if (dbc != SQL_NULL_HDBC) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    direct_connection(const direct_connection &) = delete;
    direct_connection &operator=(const direct_connection &) = delete;

    // The handles as an ODBC 3 application allocates them, or (odbc2) as an
    // ODBC 2 one does: SQLAllocEnv, SQLAllocConnect. The first refusal.
    SQLRETURN allocate(bool odbc2 = false)
    {
        if (odbc2) {
            const SQLRETURN rc = SQLAllocEnv(&env);
            return rc != SQL_SUCCESS ? rc : SQLAllocConnect(env, &dbc);
        }
        SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        if (rc == SQL_SUCCESS)
            rc = SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return rc != SQL_SUCCESS ? rc : SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    }

    // SQLDriverConnect of text, tried for up to five seconds: the last answer.
    SQLRETURN connect(const std::string &text) const
    {
        SQLRETURN rc = SQL_ERROR;
        for (int i = 0; i < 50 && !SQL_SUCCEEDED(rc); ++i) {
            rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
            if (!SQL_SUCCEEDED(rc))
                ::usleep(100 * 1000);
        }
        return rc;
    }
};

inline constexpr char direct_settings[] = "Flags=0x8004\nLogDir=/tmp\nTimeout=60\n";

class DirectEntry : public ::testing::Test, protected direct_connection {
protected:
    // From the suite's SetUpTestSuite: the program standalone with these
    // tracing letters and settings, when the test cluster is there.
    static void start_listener(const std::string &tracing, const std::string &settings = direct_settings)
    {
        if (std::getenv("QM_PG_DIR"))
            listener = std::make_unique<bridge_listener>(settings, tracing);
    }
    static void TearDownTestSuite() { listener.reset(); }

    void SetUp() override
    {
        if (!std::getenv("QM_PG_DIR"))
            GTEST_SKIP() << "run with the test cluster (qm_use_pg)";
        ASSERT_TRUE(listener && listener->pid > 0) << "the program did not listen";
    }
    // A fixture's own SetUp: the shared one, and whether the test goes on.
    bool set_up()
    {
        DirectEntry::SetUp();
        return !IsSkipped() && !HasFatalFailure();
    }

    // The fixture's connection allocated, as allocate() says.
    void allocate(bool odbc2 = false) { ASSERT_EQ(direct_connection::allocate(odbc2), SQL_SUCCESS); }
    // ...connected with text.
    void connect(const std::string &text)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(direct_connection::connect(text))) << text << ": " << record_1(SQL_HANDLE_DBC, dbc);
    }
    // ...both.
    void open(const std::string &text, bool odbc2 = false)
    {
        ASSERT_NO_FATAL_FAILURE(allocate(odbc2));
        connect(text);
    }
    // One more connection with text, in an environment of its own, released
    // after the test; null when it did not connect (the failure reported).
    SQLHDBC another_connection(const std::string &text, bool odbc2 = false)
    {
        direct_connection &c = *others.emplace_back(std::make_unique<direct_connection>());
        EXPECT_EQ(c.allocate(odbc2), SQL_SUCCESS);
        const SQLRETURN rc = c.connect(text);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << text << ": " << record_1(SQL_HANDLE_DBC, c.dbc);
        return SQL_SUCCEEDED(rc) ? c.dbc : SQL_NULL_HDBC;
    }

    static inline std::unique_ptr<bridge_listener> listener;
    std::vector<std::unique_ptr<direct_connection>> others;
};

}  // namespace qmtest
