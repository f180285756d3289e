// A serving process's view of one client for handler tests: an RPC handle
// with its per-connection record, the logon accepted, an ODBC 3 environment
// and connections made through the handlers, against the test cluster's data
// sources (qm_sqlite, qm_pg; tests/tools/pg.cmake). Every record is freed and
// checked gone at the end.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "settings/listener_settings.h"
#include "service/net_connection.h"
#include "qmrpc.h"
#include "rpc_server_calls.h"
#include "service/server_handles.h"
#include "service/server_session.h"

namespace qmtest {

constexpr const char SQLITE[] = "qm_sqlite";
constexpr const char PG[] = "qm_pg";

class ServerOdbc : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("ODBCINI"))
            GTEST_SKIP() << "run with the test cluster (qm_use_pg)";
        rpc_ = RPCAllocHandle();
        ASSERT_NE(rpc_, nullptr);
        std::memset(&net_, 0, sizeof net_);
        std::strcpy(net_.client_ip, "127.0.0.1");
        std::strcpy(net_.user, "tester");
        RPCRegisterPrivatePtr(rpc_, &net_, 0);
        server_logon_accepted(rpc_);
        saved_flags_ = ini_flags;
        ASSERT_EQ(s_sql_alloc_handle(rpc_, SQL_OV_ODBC3, SQL_HANDLE_ENV, 0, &env_), SQL_SUCCESS);
        ASSERT_EQ(s_sql_set_env_attr(env_, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3), SQL_SUCCESS);
    }
    void TearDown() override
    {
        if (!rpc_)
            return;
        kivs_cleanup_all();
        EXPECT_EQ(handle_live_count(), 0u) << "records outlived the end of the connection";
        server_logon_reset();
        RPCFreeHandle(rpc_);
        ini_flags = saved_flags_;
    }

    std::uint32_t alloc(SQLSMALLINT type, std::uint32_t input)
    {
        std::uint32_t out = 0;
        const SQLRETURN rc = s_sql_alloc_handle(rpc_, SQL_OV_ODBC3, type, input, &out);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "type " << type << " rc " << rc;
        return out;
    }

    // sql_driver_connect as the stub calls it: a completed-string block of
    // room bytes, all of it offered.
    SQLRETURN driver_connect(std::uint32_t dbc, const std::string &text, std::int32_t *completed_length = nullptr,
                             std::string *completed = nullptr, std::int32_t room = 512)
    {
        std::string block(static_cast<std::size_t>(room), '\0');
        std::int32_t length = room;
        const SQLRETURN rc = s_sql_driver_connect(dbc, static_cast<std::int32_t>(text.size()), text.data(), &length,
                                                  room ? block.data() : nullptr, static_cast<SQLSMALLINT>(room),
                                                  SQL_DRIVER_COMPLETE);
        if (completed_length)
            *completed_length = length;
        if (completed)
            *completed = block;
        return rc;
    }

    std::uint32_t connected(const char *dsn)
    {
        const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env_);
        const SQLRETURN rc = driver_connect(dbc, std::string("DSN=") + dsn);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "cannot connect to " << dsn << ": " << first_diag(SQL_HANDLE_DBC, dbc);
        return dbc;
    }

    // The first diagnostic through the handler, "SQLSTATE native message".
    std::string first_diag(SQLSMALLINT type, std::uint32_t handle, SQLSMALLINT rec = 1)
    {
        char state[6] = {};
        char message[1024] = {};
        std::int32_t state_length = sizeof state, message_length = sizeof message;
        SQLINTEGER native = 0;
        SQLSMALLINT text_length = 0;
        const SQLRETURN rc = s_sql_get_diag_rec(type, handle, rec, &state_length, state, &native, &message_length,
                                                message, sizeof message, &text_length);
        if (!SQL_SUCCEEDED(rc))
            return "(no diagnostic: " + std::to_string(rc) + ")";
        return std::string(state) + " " + std::to_string(native) + " " + message;
    }

    // A statement run directly on the driver connection behind a record.
    void exec_direct(std::uint32_t dbc, const char *sql)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, lookup_dbc(dbc)->driver, &s)));
        const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR *)sql, SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }

    RpcHandle *rpc_ = nullptr;
    net_connection_info_t net_{};
    std::uint32_t env_ = 0;
    std::uint32_t saved_flags_ = 0;
};

}  // namespace qmtest
