// What the tests of the client's transfers share: the server program
// started standalone in the sandbox, a client of the driver's own records
// connected to it through the generated stubs (as the connect code will),
// the entry points' order of transfer and cache calls for executing and
// fetching, and beside it a direct application of the same data source
// through the driver manager, loaded apart because the test program has the
// bridge's own SQL functions compiled in.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_process_util.h"

#include "attrs_stmt.h"
#include "bind.h"
#include "block_cache.h"
#include "client_handles.h"
#include "diag.h"
#include "handles.h"
#include "kiv_paths.h"
#include "logon_scramble.h"
#include "qmrpc.h"
#include "rpc_client_calls.h"
#include "transfer_columns.h"
#include "transfer_params.h"

namespace transfer_test {

// Runs the server as a child process, links a client to it over the loopback, and opens a second,
// direct connection to the same data source so that a test can compare both routes. SetUp must
// succeed first, then connect(), because every statement works through the link and remote handles
// that connect() stores in dbc_. The execute and fetch helpers pass bound parameters before a call
// and results after it, and stop at the first transfer that fails. TearDown takes the state apart
// in reverse order and checks how the server exits.
inline constexpr int port = 9441;
inline constexpr char interface_id[] = "1999-1014-0000000001";

// SQL_NO_DATA is not ok here, so callers that treat it specially must test for it themselves, as
// fetch() does before it asks ok().
inline bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Gives an empty string both when there is no record and when the first record has no message, so
// a test can print or compare the result without a null check.
inline std::string first_message(const client_stmt *s)
{
    return s->diag.records && s->diag.records->message ? s->diag.records->message : "";
}

// ---- the direct application beside the bridge ---------------------------------------

// The driver manager as a direct application uses it, loaded apart: this
// program has the bridge's own SQL functions compiled in.
struct driver_manager {
    // Must stay the first member: default initialisers run in order of declaration, and each
    // pointer below is looked up through lib.
    void *lib = ::dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
    // Yields null when the library did not load or lacks the name, so a user of this struct tests
    // lib before calling through the pointers.
    template <typename F>
    F fn(const char *name) const
    {
        // dlsym is not given a null handle, because glibc reads that as RTLD_DEFAULT and would
        // search the whole program, where the bridge's own functions have the same names.
        return reinterpret_cast<F>(lib ? ::dlsym(lib, name) : nullptr);
    }
    // A pointer's name is already in scope in its own initialiser, so decltype takes the cast's
    // type from the declaration and the two cannot drift apart.
    SQLRETURN (*AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE *) = fn<decltype(AllocHandle)>("SQLAllocHandle");
    SQLRETURN (*FreeHandle)(SQLSMALLINT, SQLHANDLE) = fn<decltype(FreeHandle)>("SQLFreeHandle");
    SQLRETURN (*SetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = fn<decltype(SetEnvAttr)>("SQLSetEnvAttr");
    SQLRETURN (*DriverConnect)(SQLHDBC, SQLHWND, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLSMALLINT *,
                               SQLUSMALLINT) = fn<decltype(DriverConnect)>("SQLDriverConnect");
    SQLRETURN (*Disconnect)(SQLHDBC) = fn<decltype(Disconnect)>("SQLDisconnect");
    SQLRETURN (*ExecDirect)(SQLHSTMT, SQLCHAR *, SQLINTEGER) = fn<decltype(ExecDirect)>("SQLExecDirect");
    SQLRETURN (*BindCol)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *) =
        fn<decltype(BindCol)>("SQLBindCol");
    SQLRETURN (*Fetch)(SQLHSTMT) = fn<decltype(Fetch)>("SQLFetch");
    SQLRETURN (*SetStmtAttr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) = fn<decltype(SetStmtAttr)>("SQLSetStmtAttr");
    SQLRETURN (*GetData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *) =
        fn<decltype(GetData)>("SQLGetData");
    SQLRETURN (*GetDiagRec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR *, SQLINTEGER *, SQLCHAR *, SQLSMALLINT,
                            SQLSMALLINT *) = fn<decltype(GetDiagRec)>("SQLGetDiagRec");
};

struct direct_connection {
    driver_manager dm;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    // Without the library the handles stay null and connected stays false; connected is the
    // outcome that a caller can test.
    explicit direct_connection(const std::string &dsn)
    {
        if (!dm.lib)
            return;
        dm.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        // The driver manager wants the version before it allocates a connection on the
        // environment. An integer attribute travels in the pointer argument itself.
        dm.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        dm.AllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const std::string text = "DSN=" + dsn;
        connected = SQL_SUCCEEDED(dm.DriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0,
                                                   nullptr, SQL_DRIVER_NOPROMPT));
    }
    // The order is fixed: a handle that is still connected cannot be freed, and an environment
    // cannot be freed while it has connections.
    ~direct_connection()
    {
        if (!dm.lib)
            return;
        if (connected)
            dm.Disconnect(dbc);
        dm.FreeHandle(SQL_HANDLE_DBC, dbc);
        dm.FreeHandle(SQL_HANDLE_ENV, env);
    }
    // A copy would free the same handles a second time.
    direct_connection(const direct_connection &) = delete;
    direct_connection &operator=(const direct_connection &) = delete;
    bool exec(const std::string &sql)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        dm.AllocHandle(SQL_HANDLE_STMT, dbc, &s);
        const SQLRETURN rc = dm.ExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS);
        dm.FreeHandle(SQL_HANDLE_STMT, s);
        // In ODBC 3 an update or delete that touches no row returns SQL_NO_DATA, which is no
        // failure for a test preparing its tables.
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    }
    // Every row of a one-column query bound as c_type, in rowsets of
    // `array` rows into column-wise arrays.
    void fetch_all(const std::string &query, SQLSMALLINT c_type, SQLLEN buffer, std::size_t element,
                   std::size_t array, std::vector<unsigned char> *data, std::vector<SQLLEN> *lengths)
    {
        // Results are appended to the caller's vectors, which are not cleared first; a query that
        // fails adds nothing.
        SQLHSTMT s = SQL_NULL_HSTMT;
        dm.AllocHandle(SQL_HANDLE_STMT, dbc, &s);
        // Room beyond the rowset: a driver may write its own stride.
        std::vector<unsigned char> rows(2 * array * element + 64, 0);
        std::vector<SQLLEN> length(array, 0);
        SQLULEN fetched = 0;
        dm.SetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(array), 0);
        // The driver writes the row count here at each fetch, so fetched has to live as long as
        // the statement does.
        dm.SetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        dm.BindCol(s, 1, c_type, rows.data(), buffer, length.data());
        if (SQL_SUCCEEDED(dm.ExecDirect(s, (SQLCHAR *)query.c_str(), SQL_NTS))) {
            while (SQL_SUCCEEDED(dm.Fetch(s))) {
                // Only the rows really fetched are taken, which matters for the last rowset: 10
                // rows with an array of 4 arrive as 4, 4 and 2, and with 4-byte elements the last
                // copy is 8 bytes. The copy assumes that rows lie element bytes apart.
                data->insert(data->end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(fetched * element));
                lengths->insert(lengths->end(), length.begin(), length.begin() + static_cast<std::ptrdiff_t>(fetched));
                // Clears the old bytes so that a shorter value in the next rowset is not followed
                // by the tail of an earlier one, which would spoil a comparison of whole elements.
                std::fill(rows.begin(), rows.end(), 0);
            }
        }
        dm.FreeHandle(SQL_HANDLE_STMT, s);
    }
};

// ---- the fixture: the served program and a client of the driver's records ----------------

class bridge_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("ODBCINI"))
            GTEST_SKIP() << "run with the test cluster (qm_use_pg)";
        ::mkdir("/tmp/qmlogs", 0700);
        ::mkdir("/usr/local/quillmar", 0755);
        ::mkdir("/usr/local/quillmar/kiv", 0755);
        ::mkdir(kiv_paths::install_dir, 0755);
        // The temporary stream is closed at the end of this statement, so the settings are
        // complete on disk before the server is spawned.
        std::ofstream(kiv_paths::server_settings) << "{Settings}\nFlags=0x8005\nPort=" << port
                                                  << "\nLogDir=/tmp/qmlogs\n";
        qmtest::spawn_args s;
        s.argv = {qmtest::server_program(), "standalone", std::to_string(port)};
        // Leak detection is off in the child, so a leak report cannot change the exit status that
        // TearDown checks.
        s.env = {"ASAN_OPTIONS=detect_leaks=0", "QMRPC=c"};
        listener_ = qmtest::spawn(s);
        ASSERT_GT(listener_, 0);
        ASSERT_EQ(kiv_SQLAllocHandle(SQL_HANDLE_ENV, nullptr, reinterpret_cast<SQLHANDLE *>(&env_)), SQL_SUCCESS);
        ASSERT_EQ(kiv_SQLAllocHandle(SQL_HANDLE_DBC, env_, reinterpret_cast<SQLHANDLE *>(&dbc_)), SQL_SUCCESS);
    }

    // Also runs when SetUp was skipped or broke off, hence the test before each step.
    void TearDown() override
    {
        // rpc is null unless connect() got a link. All remote calls come before RPCDisconnect and
        // release the connection before its environment.
        if (dbc_ && dbc_->rpc) {
            disconnect_dbc(dbc_);
            sql_disconnect(dbc_->rpc, dbc_->remote_connection);
            sql_free_handle(dbc_->rpc, SQL_HANDLE_DBC, dbc_->remote_connection);
            sql_free_handle(dbc_->rpc, SQL_HANDLE_ENV, dbc_->remote_environment);
            RPCDisconnect(dbc_->rpc);
            RPCTerminate(dbc_->rpc);
            RPCFreeHandle(dbc_->rpc);
            // The handle has just been freed, so the pointer is cleared before kiv_SQLFreeHandle
            // gets the record below.
            dbc_->rpc = nullptr;
        }
        direct_.reset();
        if (dbc_) {
            EXPECT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
        }
        if (env_) {
            EXPECT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
        }
        if (listener_ > 0) {
            ::kill(listener_, SIGTERM);
            // A server that ends in any other way than with 5 after the signal fails the test,
            // even if the test body passed.
            EXPECT_EQ(qmtest::wait_exit(listener_, 30), 5);
        }
        ::unlink(kiv_paths::server_settings);
    }

    // What the connect code will do: the link, the logon, the remote
    // environment and connection, the server's driver connected to dsn.
    void connect(const std::string &dsn)
    {
        RpcHandle *rpc = nullptr;
        // spawn does not wait until the server listens, so this retries up to 100 times with 100
        // ms pauses, about ten seconds of waiting. Each attempt has a fresh handle, and a failed
        // one is terminated and freed.
        for (int attempt = 0; attempt < 100 && !rpc; ++attempt) {
            RpcHandle *h = RPCAllocHandle();
            RPCInitialise(h, RPC_MODE_CLIENT, 0);
            if (RPCSetTransportOpts(h, 1, "127.0.0.1", std::to_string(port).c_str(), nullptr, nullptr, nullptr,
                                    nullptr, "5") == 0 &&
                RPCConnect(h, interface_id, 1, 0) == 0) {
                rpc = h;
                break;
            }
            RPCTerminate(h);
            RPCFreeHandle(h);
            ::usleep(100 * 1000);
        }
        // A failed ASSERT leaves connect() only, not the calling test, which goes on unless it
        // checks for fatal failures.
        ASSERT_NE(rpc, nullptr) << "the listener never answered";
        // Stored before the logon so that TearDown can close the link if a later step fails.
        dbc_->rpc = rpc;
        char secret[16] = "none";
        // faze works in place, so the text has to be in a writable array.
        faze(secret, FAZE_SCRAMBLE_1);
        ASSERT_EQ(authenticate(rpc, "nobody", secret), 0);
        ASSERT_EQ(sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_ENV, 0, &dbc_->remote_environment), SQL_SUCCESS);
        ASSERT_EQ(sql_set_env_attr(rpc, dbc_->remote_environment, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3), SQL_SUCCESS);
        ASSERT_EQ(sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_DBC, dbc_->remote_environment,
                                   &dbc_->remote_connection),
                  SQL_SUCCESS);
        const std::string text = "DSN=" + dsn;
        // Two leading bytes, room for twice the text, and a terminator: the 9 characters of
        // "DSN=qm_pg" give 2 + 18 + 1 = 21 bytes.
        std::vector<char> block(2 + 2 * text.size() + 1, '\0');
        block[0] = block[1] = 'x';
        std::memcpy(block.data() + 2, text.data(), text.size());
        // Starts behind the two leading bytes, which stay as they are. The length sent below is
        // measured afterwards over the whole block, so it counts both them and the scrambled text.
        faze(block.data() + 2, FAZE_SCRAMBLE_1);
        std::int32_t completed = 0;
        ASSERT_EQ(sql_driver_connect(rpc, dbc_->remote_connection, static_cast<std::int32_t>(std::strlen(block.data())),
                                     block.data(), &completed, nullptr, 0, SQL_DRIVER_NOPROMPT),
                  SQL_SUCCESS);
        std::snprintf(dbc_->dsn_name, sizeof dbc_->dsn_name, "%s", dsn.c_str());
        direct_ = std::make_unique<direct_connection>(dsn);
        ASSERT_TRUE(direct_->connected);
    }

    // The handle is the client's own record, so a cast is enough to reach its fields. A failed
    // allocation is reported and gives null.
    client_stmt *statement()
    {
        SQLHANDLE s = nullptr;
        EXPECT_EQ(kiv_SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
        return static_cast<client_stmt *>(s);
    }
    // A statement of the connection's block size with a forward-only cursor
    // (the SQLite driver's own default is static).
    client_stmt *block_statement(std::int32_t block)
    {
        dbc_->block_fetch_size = block;
        client_stmt *s = statement();
        // Back to 0 at once, so that statements made later by statement() do not get this block
        // size.
        dbc_->block_fetch_size = 0;
        EXPECT_EQ(set_attr(s, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY), SQL_SUCCESS);
        return s;
    }

    // SQLExecDirect as its entry point runs it.
    SQLRETURN exec_direct(client_stmt *s, const std::string &sql)
    {
        SQLRETURN rc = put_bound_parameters(s, dbc_, PARAMS_DIRECT);
        if (!ok(rc))
            return rc;
        // The length counts the terminating null: "SELECT 1" is sent as 9 bytes.
        rc = sql_exec_direct(dbc_->rpc, s->peer.remote, static_cast<std::int32_t>(sql.size() + 1), sql.c_str());
        if (ok(rc)) {
            kivc_new_result_set(s, 0, rc);
            // Comes after the new result set is noted. Its code replaces rc only on failure, so a
            // warning from the execution itself still reaches the caller.
            const SQLRETURN out = fetch_bound_parameters(s, dbc_);
            if (!ok(out))
                return out;
        }
        return rc;
    }
    SQLRETURN prepare(client_stmt *s, const std::string &sql)
    {
        const SQLRETURN rc =
            sql_prepare(dbc_->rpc, s->peer.remote, static_cast<std::int32_t>(sql.size() + 1), sql.c_str(), SQL_NTS);
        // A refused prepare leaves the statement's result set state alone; execute() calls this
        // again after each successful run.
        if (ok(rc))
            kivc_new_result_set(s, 0, rc);
        return rc;
    }
    // SQLExecute as its entry point runs it.
    SQLRETURN execute(client_stmt *s)
    {
        SQLRETURN rc = put_bound_parameters(s, dbc_, PARAMS_AFTER_PREPARE);
        if (!ok(rc))
            return rc;
        rc = sql_execute(dbc_->rpc, s->peer.remote);
        if (ok(rc)) {
            kivc_new_result_set(s, 0, rc);
            const SQLRETURN out = fetch_bound_parameters(s, dbc_);
            if (!ok(out))
                return out;
        }
        return rc;
    }
    // SQLFetch as its entry point runs it.
    SQLRETURN fetch(client_stmt *s)
    {
        // The decision may switch block mode on, so the flag is tested again below instead of in
        // an else branch.
        if (!(s->flags & STMT_BLOCK_MODE))
            kivc_block_decide(s, BLOCK_BY_FETCH);
        if (s->flags & STMT_BLOCK_MODE)
            return kivc_block_fetch(s, BLOCK_BY_FETCH, SQL_FETCH_NEXT, 0, nullptr, nullptr);
        SQLRETURN rc = sql_fetch(dbc_->rpc, s->peer.remote);
        s->last_fetch_call = 1;
        if (rc == SQL_NO_DATA) {
            // Output parameters are collected once the rows are exhausted; the caller still gets
            // SQL_NO_DATA, whatever this transfer returns.
            fetch_bound_parameters(s, dbc_);
            return rc;
        }
        if (!ok(rc))
            return rc;
        client_desc *ird = static_cast<client_desc *>(s->ird);
        // A plain fetch reports row states through array_status_ptr, so the array of an earlier
        // extended fetch must no longer be written.
        ird->extended_fetch_status = nullptr;
        if (ird->rows_processed_ptr) {
            const SQLRETURN counted = kivc_fetch_rows_processed(dbc_, s, ird->rows_processed_ptr, nullptr);
            if (!ok(counted))
                return counted;
        }
        if (ird->array_status_ptr) {
            const SQLRETURN statuses = fetch_row_status_array(s, dbc_);
            if (!ok(statuses))
                return statuses;
        }
        const SQLRETURN moved = fetch_bound_columns(s, dbc_);
        // Any code but SQL_SUCCESS from moving the columns wins, such as a truncation warning;
        // otherwise the server's own code stands. Server 0 and move 1 give 1, and so do server 1
        // and move 0.
        return moved != SQL_SUCCESS ? moved : rc;
    }
public:
    SQLRETURN set_attr(client_stmt *s, SQLINTEGER attribute, std::uintptr_t value)
    {
        return kiv_SQLSetStmtAttr(s, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
    }

protected:
    // TearDown signals only a positive pid, since kill with -1 would reach every process that the
    // user may signal.
    pid_t listener_ = -1;
    client_env *env_ = nullptr;
    client_dbc *dbc_ = nullptr;
    // Empty until connect() has finished the bridge's side, and reset in TearDown before the
    // client's own handles are freed.
    std::unique_ptr<direct_connection> direct_;
};

}  // namespace transfer_test
