// The server's handle records, called through their handlers directly:
// allocation and freeing against the real driver manager (the test cluster's
// data sources: SQLite, and PostgreSQL where explicit descriptors are needed,
// which the SQLite driver does not offer), the identity checks that answer
// SQL_INVALID_HANDLE without reading a record, and the end of a connection.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "rpc_server_calls.h"
#include "service/server_handles.h"
#include "service/server_session.h"

namespace {

// The data sources of the test cluster (tests/tools/pg.cmake).
constexpr const char SQLITE[] = "qm_sqlite";
constexpr const char PG[] = "qm_pg";

// Each test starts as a client whose logon was accepted and ends as one whose connection is gone.
// Records are made and freed through the handlers, while connecting and running SQL go straight to
// the driver manager through the driver handle in each record.
class ServerHandles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The driver manager finds the data sources through this variable. A fatal failure in
        // SetUp keeps the test body from running.
        ASSERT_NE(std::getenv("ODBCINI"), nullptr) << "run with the test cluster (qm_use_pg)";
        // Without an accepted logon the handler refuses to allocate an environment, and all other
        // handles hang below one.
        server_logon_accepted(nullptr);
    }
    void TearDown() override
    {
        // Frees whatever the test left, also after an early return from a failed ASSERT. The count
        // is taken next, so a record that cleanup cannot reach fails the test that made it.
        kivs_cleanup_all();
        EXPECT_EQ(handle_live_count(), 0u) << "records outlived the end of the connection";
        server_logon_reset();
    }

    // Allocates through the handler and returns the new identity. The start value is neither null
    // nor a likely identity, so an output the handler did not write stands out. A failure is
    // recorded but does not stop the test, which goes on with the value it got.
    std::uint32_t alloc(SQLSMALLINT type, std::uint32_t input, SQLINTEGER version = SQL_OV_ODBC3)
    {
        std::uint32_t out = 0xFFFFFFFF;
        const SQLRETURN rc = s_sql_alloc_handle(nullptr, version, type, input, &out);
        EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << "type " << type << " rc " << rc;
        return out;
    }

    // Allocates an environment ready for connections. The driver manager refuses a connection
    // handle under an environment whose ODBC version is not set, so tests that allocate below it
    // start here.
    std::uint32_t env3()
    {
        const std::uint32_t env = alloc(SQL_HANDLE_ENV, 0);
        // The environment attribute call is another handler's; set the version
        // the driver manager needs directly.
        SQLSetEnvAttr(lookup_env(env)->driver, SQL_ATTR_ODBC_VERSION,
                      reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return env;
    }

    // Connects on the driver manager's handle, past the server's handlers. The default source is
    // PostgreSQL because explicit descriptors need it. A failed ASSERT returns from this helper
    // and not from the test.
    void connect(std::uint32_t dbc, const char *dsn = PG)
    {
        // User and password are null, so the data source entry has to supply what the login needs.
        const SQLRETURN rc = SQLConnect(lookup_dbc(dbc)->driver, (SQLCHAR *)dsn, SQL_NTS, nullptr, 0,
                                        nullptr, 0);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << "cannot connect to " << dsn;
    }

    // Runs one statement on a handle taken straight from the driver manager. The registry does not
    // know that handle, so the live count stays the same, and it has to be freed here.
    void exec(std::uint32_t dbc, const char *sql)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, lookup_dbc(dbc)->driver, &s)));
        const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR *)sql, SQL_NTS);
        // An ODBC 3 DELETE that touches no row answers SQL_NO_DATA, which is no failure for these
        // tests.
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
};

TEST_F(ServerHandles, NoEnvironmentIsAllocatedBeforeALogon)
{
    // Takes back the logon that SetUp gave.
    server_logon_reset();
    // Any value but zero will do: the zero expected below then has to come from the handler.
    std::uint32_t out = 77;
    EXPECT_EQ(s_sql_alloc_handle(nullptr, SQL_OV_ODBC3, SQL_HANDLE_ENV, 0, &out), SQL_ERROR);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(handle_live_count(), 0u);
}

TEST_F(ServerHandles, AllocatesAndFreesEveryKindAgainstTheDriverManager)
{
    const std::uint32_t env = env3();
    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env);
    // The connection has to be open before a statement or descriptor is allocated, because the
    // driver manager refuses both on a closed one.
    connect(dbc);
    const std::uint32_t stmt = alloc(SQL_HANDLE_STMT, dbc);
    // Allocated after the statement, so it goes in front of the statement's four implicit
    // descriptors in the connection's list.
    const std::uint32_t desc = alloc(SQL_HANDLE_DESC, dbc);

    server_env *e = lookup_env(env);
    server_dbc *c = lookup_dbc(dbc);
    server_stmt *s = lookup_stmt(stmt);
    server_desc *d = lookup_desc(desc);
    // The records are read through these pointers from here on, so a failed lookup has to end the
    // test.
    ASSERT_TRUE(e && c && s && d);
    // The tags are compared as four bytes, the blank in "ENV " and "DBC " included, so no
    // terminating null is needed.
    EXPECT_EQ(std::memcmp(e->tag, "ENV ", 4), 0);
    EXPECT_EQ(std::memcmp(c->tag, "DBC ", 4), 0);
    EXPECT_EQ(std::memcmp(s->tag, "STMT", 4), 0);
    EXPECT_EQ(std::memcmp(d->tag, "SDES", 4), 0);
    EXPECT_EQ(e->connections, c);
    EXPECT_EQ(c->env, e);
    EXPECT_EQ(c->default_param_size, 255);
    EXPECT_EQ(c->statements, s);
    EXPECT_EQ(s->connection, c);
    EXPECT_EQ(s->diag.handle_type, SQL_HANDLE_STMT);
    // Four implicit descriptors, owned by the statement, current and implicit,
    // behind the explicit one in the connection's list (APD first).
    void *implicit[4] = {s->implicit_apd, s->implicit_ard, s->implicit_ipd, s->implicit_ird};
    void *current[4] = {s->apd, s->ard, s->ipd, s->ird};
    const server_desc *walk = c->descriptors;
    // New descriptors go in at the head. The walk expects the explicit one, then APD, ARD, IPD and
    // IRD.
    EXPECT_EQ(walk, d);
    walk = walk->next;
    for (int k = 0; k < 4; ++k) {
        ASSERT_NE(implicit[k], nullptr);
        EXPECT_EQ(implicit[k], current[k]);
        auto *id = static_cast<server_desc *>(implicit[k]);
        // Implicit descriptors name the statement that owns them. The explicit one has no owner
        // and belongs to the connection alone.
        EXPECT_EQ(id->owner, s);
        EXPECT_EQ(id->alloc_type, SQL_DESC_ALLOC_AUTO);
        EXPECT_NE(id->driver, nullptr);
        EXPECT_EQ(walk, id);
        // A list that ends too early leaves walk null, which the comparison above reports, instead
        // of crashing here.
        walk = walk ? walk->next : nullptr;
    }
    EXPECT_EQ(d->owner, nullptr);
    EXPECT_EQ(d->alloc_type, SQL_DESC_ALLOC_USER);
    EXPECT_EQ(d->array_size, 1u);
    EXPECT_EQ(d->rowset_size, 1u);
    EXPECT_EQ(handle_live_count(), 8u);  // env, dbc, stmt, four implicit, one explicit

    // Children are freed before their parents, and the connection is closed before its handle is
    // freed. Otherwise the driver manager refuses and the record stays.
    EXPECT_EQ(s_sql_free_handle(nullptr, SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(s_sql_free_handle(nullptr, SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    // The statement takes its four implicit descriptors along: 8 - 1 - 5 leaves the environment
    // and the connection.
    EXPECT_EQ(handle_live_count(), 2u);
    EXPECT_EQ(c->descriptors, nullptr);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDisconnect(c->driver)));
    EXPECT_EQ(s_sql_free_handle(nullptr, SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(s_sql_free_handle(nullptr, SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(handle_live_count(), 0u);
}

TEST_F(ServerHandles, AnOdbc2EnvironmentCarriesItsVersionAndMapsDatetimeTypes)
{
    const std::uint32_t env = alloc(SQL_HANDLE_ENV, 0, SQL_OV_ODBC2);
    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env);  // SQLAllocEnv set version 2
    EXPECT_EQ(lookup_env(env)->odbc_version, SQL_OV_ODBC2);
    const server_dbc *c = lookup_dbc(dbc);
    // Neither connection in this test is open: the mapping depends on the ODBC version of the
    // environment, not on a driver. Type 93 becomes 11 here, the ODBC 2 number for a timestamp.
    EXPECT_EQ(map_sql_types(c, SQL_TYPE_TIMESTAMP), SQL_TIMESTAMP);
    // The SQL type map also turns wide long text into its narrow form, while the C type map below
    // leaves the same number alone.
    EXPECT_EQ(map_sql_types(c, SQL_WLONGVARCHAR), SQL_LONGVARCHAR);
    EXPECT_EQ(map_c_types(c, SQL_C_TYPE_DATE), SQL_C_DATE);
    EXPECT_EQ(map_c_types(c, SQL_WLONGVARCHAR), SQL_WLONGVARCHAR);
    // A version 3 environment beside the version 2 one shows that the version is kept per
    // environment and is not a setting of the process.
    const std::uint32_t env_b = env3();
    const std::uint32_t dbc_b = alloc(SQL_HANDLE_DBC, env_b);
    EXPECT_EQ(map_sql_types(lookup_dbc(dbc_b), SQL_TYPE_TIMESTAMP), SQL_TYPE_TIMESTAMP);
}

// Every handle argument is looked up in the registry before a record is read:
// null, forged, freed and wrong-kind identities all get SQL_INVALID_HANDLE,
// and no diagnostic is posted anywhere.
TEST_F(ServerHandles, NullForgedFreedAndWrongKindHandlesAreInvalid)
{
    const std::uint32_t env = env3();
    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env);
    connect(dbc);
    const std::uint32_t stmt = alloc(SQL_HANDLE_STMT, dbc);
    const std::uint32_t desc = alloc(SQL_HANDLE_DESC, dbc);
    // Made and freed again to get an identity that was good once. Its four implicit descriptors go
    // with it, so the count at the end is 13 - 5 = 8.
    const std::uint32_t freed_stmt = alloc(SQL_HANDLE_STMT, dbc);
    ASSERT_EQ(s_sql_free_handle(nullptr, SQL_HANDLE_STMT, freed_stmt), SQL_SUCCESS);

    struct bad_case {
        const char *what;
        SQLSMALLINT type;
        std::uint32_t handle;
    };
    // Most wrong-kind entries use identities that are live, so a lookup by number alone would find
    // a record and treat it as the wrong structure.
    const bad_case cases[] = {
        {"null environment", SQL_HANDLE_ENV, 0},
        {"null connection", SQL_HANDLE_DBC, 0},
        {"null statement", SQL_HANDLE_STMT, 0},
        {"null descriptor", SQL_HANDLE_DESC, 0},
        {"forged environment", SQL_HANDLE_ENV, 0xDEADBEEF},
        {"forged connection", SQL_HANDLE_DBC, 0x7FFFFFFF},
        {"forged statement", SQL_HANDLE_STMT, 0xFFFFFFFF},
        {"forged descriptor", SQL_HANDLE_DESC, 0x12345678},
        {"freed statement", SQL_HANDLE_STMT, freed_stmt},
        {"statement as connection", SQL_HANDLE_DBC, stmt},
        {"connection as statement", SQL_HANDLE_STMT, dbc},
        {"environment as descriptor", SQL_HANDLE_DESC, env},
        {"descriptor as environment", SQL_HANDLE_ENV, desc},
        {"descriptor as statement", SQL_HANDLE_STMT, desc},
    };
    for (const bad_case &c : cases) {
        EXPECT_EQ(s_sql_free_handle(nullptr, c.type, c.handle), SQL_INVALID_HANDLE) << c.what;
        // The same identity as the parent of a new record: an environment
        // parents a connection, a connection a statement and a descriptor.
        std::uint32_t out = 99;
        // Only environments and connections can be parents, so the other kinds are tried with the
        // free call alone. The output starts at 99 to show that a refused allocation sets it to
        // zero.
        if (c.type == SQL_HANDLE_ENV) {
            EXPECT_EQ(s_sql_alloc_handle(nullptr, SQL_OV_ODBC3, SQL_HANDLE_DBC, c.handle, &out),
                      SQL_INVALID_HANDLE)
                << c.what << " as a parent";
            EXPECT_EQ(out, 0u);
        } else if (c.type == SQL_HANDLE_DBC) {
            for (SQLSMALLINT child : {SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
                EXPECT_EQ(s_sql_alloc_handle(nullptr, SQL_OV_ODBC3, child, c.handle, &out),
                          SQL_INVALID_HANDLE)
                    << c.what << " as a parent";
                EXPECT_EQ(out, 0u);
            }
        }
    }
    // The wrong-kind parents of the other allocations.
    std::uint32_t out = 0;
    // These three parents are live records of a kind that cannot hold the child asked for. The
    // first two entries of the table's parent loop do not cover them, since there the kind follows
    // the case's own type.
    EXPECT_EQ(s_sql_alloc_handle(nullptr, SQL_OV_ODBC3, SQL_HANDLE_DBC, dbc, &out), SQL_INVALID_HANDLE);
    EXPECT_EQ(s_sql_alloc_handle(nullptr, SQL_OV_ODBC3, SQL_HANDLE_DESC, env, &out), SQL_INVALID_HANDLE);
    EXPECT_EQ(s_sql_alloc_handle(nullptr, SQL_OV_ODBC3, SQL_HANDLE_DESC, stmt, &out), SQL_INVALID_HANDLE);

    // These are the records whose identities were misused above. A diagnostic posted on one would
    // turn up later as an error of a call its client made correctly.
    EXPECT_EQ(lookup_env(env)->diag.record_count, 0);
    EXPECT_EQ(lookup_dbc(dbc)->diag.record_count, 0);
    EXPECT_EQ(lookup_stmt(stmt)->diag.record_count, 0);
    EXPECT_EQ(lookup_desc(desc)->diag.record_count, 0);
    EXPECT_EQ(handle_live_count(), 8u);  // nothing was freed or made by the bad calls
}

TEST_F(ServerHandles, CheckHandleDistinguishesNullOtherKindsAndStrangers)
{
    const std::uint32_t env = env3();
    // Zero means the identity is live and of the kind asked for, 1 a null identity, and 2 a kind
    // that does not exist.
    EXPECT_EQ(kivs_chk_handle(SERVER_KIND_ENV, env), 0);
    EXPECT_EQ(kivs_chk_handle(SERVER_KIND_ENV, 0), 1);
    EXPECT_EQ(kivs_chk_handle(5, env), 2);
    EXPECT_NE(kivs_chk_handle(SERVER_KIND_DBC, env), 0);
    // The environment is the one live record in this test, so this number belongs to nothing.
    EXPECT_NE(kivs_chk_handle(SERVER_KIND_ENV, env + 1000), 0);
}

TEST_F(ServerHandles, UnknownHandleTypesAreAnErrorNotAnInvalidHandle)
{
    std::uint32_t out = 5;
    // ODBC numbers the handle types 1 to 4, and these lie outside. The type is judged before the
    // handle: the null parent passed here would otherwise give SQL_INVALID_HANDLE.
    for (SQLSMALLINT type : {0, 5, 7, -1}) {
        EXPECT_EQ(s_sql_alloc_handle(nullptr, SQL_OV_ODBC3, type, 0, &out), SQL_ERROR) << type;
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(s_sql_free_handle(nullptr, type, 1), SQL_ERROR) << type;
    }
}

TEST_F(ServerHandles, IdentitiesAreNeverReusedWithinTheProcess)
{
    const std::uint32_t first = env3();
    ASSERT_EQ(s_sql_free_handle(nullptr, SQL_HANDLE_ENV, first), SQL_SUCCESS);
    // If the freed number were handed out again, a client still holding the old identity would
    // reach a record that is not the one it knew.
    const std::uint32_t second = env3();
    EXPECT_NE(second, first);
    EXPECT_EQ(s_sql_free_handle(nullptr, SQL_HANDLE_ENV, first), SQL_INVALID_HANDLE);
    EXPECT_NE(lookup_env(second), nullptr);
}

TEST_F(ServerHandles, WhenIdentitiesRunOutAllocationFailsInsteadOfWrapping)
{
    // Puts the counter on the last 32-bit value, so the next allocation gets it and the one after
    // has none left.
    test_handle_registry_reset(UINT32_MAX);
    const std::uint32_t last = env3();
    EXPECT_EQ(last, UINT32_MAX);
    std::uint32_t out = 1;
    // Counting on would wrap to 0, the null handle, and then run through numbers already given
    // out.
    EXPECT_EQ(s_sql_alloc_handle(nullptr, SQL_OV_ODBC3, SQL_HANDLE_ENV, 0, &out), SQL_ERROR);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(handle_live_count(), 1u);
    // The records go first, so none is live when the counter is moved back. The counter has to be
    // moved, or later tests in this process could allocate nothing.
    kivs_cleanup_all();
    test_handle_registry_reset(1);
}

TEST_F(ServerHandles, AStatementsImplicitDescriptorCannotBeFreed)
{
    const std::uint32_t env = env3();
    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env);
    connect(dbc);
    const std::uint32_t stmt = alloc(SQL_HANDLE_STMT, dbc);
    auto *ard = static_cast<server_desc *>(lookup_stmt(stmt)->implicit_ard);
    const std::uint32_t ard_id = ard->id;
    // The identity is live and of the right kind, so the answer is SQL_ERROR with a diagnostic on
    // the descriptor itself, not SQL_INVALID_HANDLE.
    EXPECT_EQ(s_sql_free_handle(nullptr, SQL_HANDLE_DESC, ard_id), SQL_ERROR);
    const diag_record *r = diag_get_record(&ard->diag, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->sqlstate, "HY017");
    EXPECT_EQ(r->native, 0);
    EXPECT_STREQ(r->message,
                 "[Quillmar ODBC (Server)]Invalid use of an automatically allocated descriptor handle");
    // The refusal leaves the record where it was, because the statement still points to it.
    EXPECT_EQ(lookup_desc(ard_id), ard);
}

TEST_F(ServerHandles, FreeingAnExplicitDescriptorInUseRestoresTheImplicitOne)
{
    const std::uint32_t env = env3();
    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env);
    connect(dbc);
    const std::uint32_t stmt = alloc(SQL_HANDLE_STMT, dbc);
    const std::uint32_t desc = alloc(SQL_HANDLE_DESC, dbc);
    server_stmt *s = lookup_stmt(stmt);
    server_desc *d = lookup_desc(desc);
    // What the statement attribute handler will do for SQL_ATTR_APP_ROW_DESC.
    ASSERT_EQ(check_descriptor_set_valid(s, SQL_ATTR_APP_ROW_DESC, d), 0);
    // The driver manager's statement and the server's record are both switched to the explicit
    // descriptor, so the two sides agree when it is freed.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s->peer.driver, SQL_ATTR_APP_ROW_DESC, d->driver, 0)));
    s->ard = d;
    server_stmt *first = nullptr;
    // Counts the statements that use the descriptor and hands back the first. Freeing has to find
    // them, or they would keep a pointer to a freed record.
    EXPECT_EQ(find_statement_descriptor_refs(d, &first), 1);
    EXPECT_EQ(first, s);

    EXPECT_EQ(s_sql_free_handle(nullptr, SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    // The statement falls back to the descriptor it was born with, as ODBC prescribes when an
    // explicit one is freed.
    EXPECT_EQ(s->ard, s->implicit_ard);
    EXPECT_EQ(lookup_desc(desc), nullptr);
}

TEST_F(ServerHandles, DescriptorsOfOtherConnectionsOrKindsCannotBeSetOnAStatement)
{
    const std::uint32_t env = env3();
    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env);
    const std::uint32_t dbc_b = alloc(SQL_HANDLE_DBC, env);
    connect(dbc);
    connect(dbc_b);
    const std::uint32_t stmt = alloc(SQL_HANDLE_STMT, dbc);
    // On the same connection as the first statement, so its descriptor can be refused only because
    // it belongs to another statement.
    const std::uint32_t stmt_b = alloc(SQL_HANDLE_STMT, dbc);
    const std::uint32_t foreign = alloc(SQL_HANDLE_DESC, dbc_b);
    const server_stmt *s = lookup_stmt(stmt);
    const auto *own_apd = static_cast<const server_desc *>(s->implicit_apd);
    EXPECT_EQ(check_descriptor_set_valid(s, SQL_ATTR_APP_PARAM_DESC, own_apd), 0);
    // The same descriptor that was accepted as the parameter descriptor is refused for rows:
    // owning it is not enough, the role has to match.
    EXPECT_EQ(check_descriptor_set_valid(s, SQL_ATTR_APP_ROW_DESC, own_apd), 1);
    // An explicit descriptor may be shared among the statements of its own connection, but this
    // one was allocated on the other connection.
    EXPECT_EQ(check_descriptor_set_valid(s, SQL_ATTR_APP_ROW_DESC, lookup_desc(foreign)), 1);
    EXPECT_EQ(check_descriptor_set_valid(
                  s, SQL_ATTR_APP_ROW_DESC,
                  static_cast<const server_desc *>(lookup_stmt(stmt_b)->implicit_ard)),
              1);
    EXPECT_EQ(check_descriptor_set_valid(s, SQL_ATTR_IMP_ROW_DESC, lookup_desc(foreign)), 1);
}

TEST_F(ServerHandles, ADriverFailureAllocatingADescriptorLeavesNoRecord)
{
    const std::uint32_t env = env3();
    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env);  // not connected: the driver manager refuses
    // The environment and the connection, so 2.
    const std::size_t before = handle_live_count();
    std::uint32_t out = 3;
    const SQLRETURN rc = s_sql_alloc_handle(nullptr, SQL_OV_ODBC3, SQL_HANDLE_DESC, dbc, &out);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(handle_live_count(), before);
    // A record linked in before the driver's answer and not taken out again would still hang here,
    // with no driver handle behind it.
    EXPECT_EQ(lookup_dbc(dbc)->descriptors, nullptr);
    EXPECT_EQ(s_sql_alloc_handle(nullptr, SQL_OV_ODBC3, SQL_HANDLE_STMT, dbc, &out), SQL_ERROR);
    EXPECT_EQ(handle_live_count(), before);
}

TEST_F(ServerHandles, AFailedDriverFreeLeavesTheRecordAsItWas)
{
    const std::uint32_t env = env3();
    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env);
    connect(dbc);
    // A connected connection cannot be freed by the driver manager (HY010).
    EXPECT_EQ(s_sql_free_handle(nullptr, SQL_HANDLE_DBC, dbc), SQL_ERROR);
    // The record goes only once the driver manager has let go of its handle. Dropped earlier, the
    // open connection would be left with no identity to close it by.
    EXPECT_NE(lookup_dbc(dbc), nullptr);
    EXPECT_EQ(s_sql_free_handle(nullptr, SQL_HANDLE_ENV, env), SQL_ERROR);
    EXPECT_NE(lookup_env(env), nullptr);
    // The link between the two records is still whole, so both can be freed properly later.
    EXPECT_EQ(lookup_env(env)->connections, lookup_dbc(dbc));
}

TEST_F(ServerHandles, FreeingADisconnectedConnectionFreesTheRecordsLeftUnderIt)
{
    const std::uint32_t env = env3();
    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env);
    connect(dbc);
    const std::uint32_t stmt = alloc(SQL_HANDLE_STMT, dbc);
    const std::uint32_t desc = alloc(SQL_HANDLE_DESC, dbc);
    // The driver manager frees the statement and descriptor with the disconnect.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDisconnect(lookup_dbc(dbc)->driver)));
    // The statement and descriptor handles are already gone in the driver manager, but their
    // records are still live. Freeing the connection takes them along, since they would otherwise
    // point to a freed parent.
    EXPECT_EQ(s_sql_free_handle(nullptr, SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(lookup_stmt(stmt), nullptr);
    EXPECT_EQ(lookup_desc(desc), nullptr);
    // Of the 8 records the environment alone is left.
    EXPECT_EQ(handle_live_count(), 1u);
}

TEST_F(ServerHandles, TheEndOfAConnectionRollsBackAndFreesEverything)
{
    const std::uint32_t env = env3();
    const std::uint32_t dbc = alloc(SQL_HANDLE_DBC, env);
    // The SQLite driver refuses to disconnect with an open transaction (25000).
    connect(dbc, SQLITE);
    exec(dbc, "CREATE TABLE IF NOT EXISTS qm_cleanup_rollback (v INTEGER)");
    // The table outlives a run, so it is emptied first. Both statements run in autocommit mode and
    // are therefore committed before that mode is switched off below.
    exec(dbc, "DELETE FROM qm_cleanup_rollback");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(lookup_dbc(dbc)->driver, SQL_ATTR_AUTOCOMMIT,
                                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
    // Opens the transaction and leaves it open. Cleanup has to roll it back before the driver will
    // disconnect.
    exec(dbc, "INSERT INTO qm_cleanup_rollback VALUES (42)");
    alloc(SQL_HANDLE_STMT, dbc);
    const std::uint32_t pg = alloc(SQL_HANDLE_DBC, env);
    connect(pg);
    alloc(SQL_HANDLE_STMT, pg);
    alloc(SQL_HANDLE_DESC, pg);
    // A second environment on the same client connection is freed as well.
    const std::uint32_t env_b = env3();
    alloc(SQL_HANDLE_DBC, env_b);

    // Takes two environments, open connections and an unopened one, with no other call to close
    // anything first.
    kivs_cleanup_all();
    EXPECT_EQ(handle_live_count(), 0u);

    // The insert was not committed.
    const std::uint32_t env_c = env3();
    const std::uint32_t dbc_c = alloc(SQL_HANDLE_DBC, env_c);
    // A new connection sees what was committed and nothing else.
    connect(dbc_c, SQLITE);
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, lookup_dbc(dbc_c)->driver, &s)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR *)"SELECT COUNT(*) FROM qm_cleanup_rollback", SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s)));
    // Starts at -1, so a read that delivers nothing cannot pass for a count of zero.
    SQLINTEGER count = -1;
    SQLGetData(s, 1, SQL_C_SLONG, &count, 0, nullptr);
    // A commit during cleanup would have left the row with 42 and a count of 1.
    EXPECT_EQ(count, 0);
    // The handle came straight from the driver manager and has no record, so the cleanup in
    // TearDown does not know of it.
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace
