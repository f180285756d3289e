// The server's handle records across the loopback: the serving side runs the
// server's own handlers behind the generated stubs (as the program links
// them), this side calls through the generated client stubs, allocating and
// freeing every kind of record against the real driver manager and the test
// cluster's PostgreSQL data source. When the client leaves, the serving side
// must have freed every record (and, in the sanitizer build, leaked nothing).
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "loopback_fixture.h"
#include "rpc_client_calls.h"

using loopback::SERVED_CLEANLY;

namespace {

constexpr const char PG[] = "qm_pg";

class RecordsLoopback : public loopback::Loopback {
protected:
    std::uint32_t alloc(SQLSMALLINT type, std::uint32_t input)
    {
        std::uint32_t out = 0;
        const SQLRETURN rc = sql_alloc_handle(rpc, SQL_OV_ODBC3, type, input, &out);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "allocating type " << type << ": " << rc;
        EXPECT_NE(out, 0u);
        return out;
    }

    // Environment (ODBC 3), a connection to the PostgreSQL data source, a
    // statement and an explicit descriptor.
    void open_all()
    {
        env = alloc(SQL_HANDLE_ENV, 0);
        ASSERT_EQ(sql_set_env_attr(rpc, env, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3), SQL_SUCCESS);
        dbc = alloc(SQL_HANDLE_DBC, env);
        const std::string text = std::string("DSN=") + PG;
        std::int32_t completed_length = 0;
        const SQLRETURN rc = sql_driver_connect(rpc, dbc, static_cast<std::int32_t>(text.size()), text.c_str(),
                                                &completed_length, nullptr, 0, SQL_DRIVER_NOPROMPT);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << "connecting to " << PG << ": " << rc;
        stmt = alloc(SQL_HANDLE_STMT, dbc);
        desc = alloc(SQL_HANDLE_DESC, dbc);
    }

    std::uint32_t env = 0, dbc = 0, stmt = 0, desc = 0;
};

TEST_F(RecordsLoopback, RecordsAreAllocatedValidatedAndFreedThroughTheStubs)
{
    connect_client();
    open_all();
    // A second statement, freed at once, gives a stale identity.
    const std::uint32_t stale = alloc(SQL_HANDLE_STMT, dbc);
    ASSERT_EQ(sql_free_handle(rpc, SQL_HANDLE_STMT, stale), SQL_SUCCESS);

    struct bad_case {
        const char *what;
        SQLSMALLINT type;
        std::uint32_t handle;
    };
    const bad_case cases[] = {
        {"null statement", SQL_HANDLE_STMT, 0},
        {"random connection", SQL_HANDLE_DBC, 0x9E3779B9},
        {"random descriptor", SQL_HANDLE_DESC, 0xFFFFFFFF},
        {"freed statement", SQL_HANDLE_STMT, stale},
        {"connection as statement", SQL_HANDLE_STMT, dbc},
        {"statement as descriptor", SQL_HANDLE_DESC, stmt},
        {"descriptor as environment", SQL_HANDLE_ENV, desc},
    };
    for (const bad_case &c : cases)
        EXPECT_EQ(sql_free_handle(rpc, c.type, c.handle), SQL_INVALID_HANDLE) << c.what;
    std::uint32_t out = 5;
    EXPECT_EQ(sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_STMT, env, &out), SQL_INVALID_HANDLE);
    EXPECT_EQ(out, 0u);

    // A reserved call fails as a call, not as a link.
    char spare[8] = {};
    std::int32_t spare_length = sizeof spare;
    EXPECT_EQ(spare4(rpc, stmt, 2, "ab", &spare_length, spare), SQL_ERROR);

    EXPECT_EQ(sql_free_handle(rpc, SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(sql_free_handle(rpc, SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(sql_disconnect(rpc, dbc), SQL_SUCCESS);
    EXPECT_EQ(sql_free_handle(rpc, SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(sql_free_handle(rpc, SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(sql_free_handle(rpc, SQL_HANDLE_ENV, env), SQL_INVALID_HANDLE);
    EXPECT_EQ(finish(), SERVED_CLEANLY);
}

TEST_F(RecordsLoopback, TheEndOfTheConnectionFreesEveryRecord)
{
    connect_client();
    open_all();
    alloc(SQL_HANDLE_STMT, dbc);
    const std::uint32_t env_b = alloc(SQL_HANDLE_ENV, 0);
    ASSERT_EQ(sql_set_env_attr(rpc, env_b, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3), SQL_SUCCESS);
    alloc(SQL_HANDLE_DBC, env_b);
    // The client leaves without freeing anything.
    EXPECT_EQ(finish(), SERVED_CLEANLY);
}

}  // namespace
