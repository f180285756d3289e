// The parameter-description cache against the real program and both test
// drivers: after a prepare, each parameter's description is what the
// server's driver answers for it, with SQLNumParams and without it (then the
// descriptions run until the first refusal, and the pass still succeeds).
#include "standalone_server_fixture.h"

#include "param_descriptions.h"

namespace {

struct description {
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    bool operator==(const description &) const = default;
};

std::ostream &operator<<(std::ostream &o, const description &d)
{
    return o << "type=" << d.type << " size=" << d.size << " digits=" << d.digits << " nullable=" << d.nullable;
}

constexpr char two_params[] = "SELECT CAST(? AS INTEGER) + 1, CAST(? AS VARCHAR(20))";

class ParamDescriptions : public client_test::StandaloneServer {
protected:
    ParamDescriptions() : StandaloneServer(9432) {}

    // A statement of the connected driver prepared with two parameters.
    client_stmt *prepared()
    {
        std::uint32_t remote = 0;
        EXPECT_EQ(sql_alloc_handle(c.dbc.rpc, SQL_OV_ODBC3, SQL_HANDLE_STMT, c.dbc.remote_connection, &remote),
                  SQL_SUCCESS);
        EXPECT_TRUE(SQL_SUCCEEDED(sql_prepare(c.dbc.rpc, remote, sizeof two_params, two_params, SQL_NTS)));
        client_stmt *stmt = allocate_statement(&c.dbc);
        stmt->peer.remote = remote;
        return stmt;
    }
    void free(client_stmt *stmt)
    {
        kivc_free_param_descriptions(stmt);
        EXPECT_EQ(sql_free_handle(c.dbc.rpc, SQL_HANDLE_STMT, stmt->peer.remote), SQL_SUCCESS);
        free_statement(stmt);
    }
    description asked(const client_stmt *stmt, SQLSMALLINT n)
    {
        description d;
        EXPECT_TRUE(SQL_SUCCEEDED(
            sql_describe_param(c.dbc.rpc, stmt->peer.remote, n, &d.type, &d.size, &d.digits, &d.nullable)));
        return d;
    }
    description cached(const client_stmt *stmt, int n, int *result)
    {
        description d;
        *result = retrieve_param_description(stmt, n, &d.type, &d.size, &d.digits, &d.nullable);
        return d;
    }
};

}  // namespace

TEST_F(ParamDescriptions, TheCacheHoldsWhatTheDriverAnswersForEachParameter)
{
    if (!std::getenv("ODBCINI"))
        GTEST_SKIP() << "run with the test cluster (qm_use_pg)";
    for (const char *dsn : {"qm_sqlite", "qm_pg"}) {
        SCOPED_TRACE(dsn);
        ASSERT_TRUE(SQL_SUCCEEDED(driver_connect(std::string("DSN=") + dsn)));
        for (const int support : {-1, 0}) {  // not yet asked, then known to lack SQLNumParams
            SCOPED_TRACE(support);
            c.dbc.param_count_support = support;
            client_stmt *stmt = prepared();
            ASSERT_EQ(cache_param_descriptions(stmt), SQL_SUCCESS);
            for (int n = 1; n <= 2; ++n) {
                int result = -9;
                const description d = cached(stmt, n, &result);
                EXPECT_EQ(result, 0) << n;
                EXPECT_EQ(d, asked(stmt, static_cast<SQLSMALLINT>(n))) << n;
            }
            int result = -9;
            cached(stmt, 3, &result);
            EXPECT_EQ(result, -1) << "no third parameter";
            if (support == -1) {
                EXPECT_EQ(c.dbc.param_count_support, 1) << "both drivers have SQLNumParams";
            }
            free(stmt);
        }
        EXPECT_EQ(sql_disconnect(c.dbc.rpc, c.dbc.remote_connection), SQL_SUCCESS);
    }
}
