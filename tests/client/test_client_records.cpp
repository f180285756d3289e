// The client's records and its own answers, without a server: environment
// attributes, the diagnostics calls over the client's records, the ODBC 3 to
// ODBC 2 SQLSTATE map, the frame's refusals, and the port of another product.
// The entry points are called as an application's driver manager calls them.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "client_diag.h"
#include "client_handles.h"
#include "handle_registry.h"
#include "connection_support.h"
#include "server_diags.h"

namespace {

// ODBC passes integer attributes by value inside the pointer argument; the number is cast, and no
// memory is pointed to.
SQLPOINTER as_value(std::uintptr_t v)
{
    return reinterpret_cast<SQLPOINTER>(v);
}

// Each test gets a new environment. A handle is the address of the client's own record, so the
// tests cast it and look at the fields directly, beside what the entry points report.
class ClientRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
        env = static_cast<client_env *>(env_);
    }
    void TearDown() override
    {
        // The connection goes first because an environment that still has one refuses to be freed
        // with HY010, which would fail the next expectation.
        if (dbc_) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
        }
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
        // The registry of handles must be empty after each test, so a record that a test
        // registered and left behind is caught here.
        EXPECT_EQ(handle_listp, nullptr);
    }
    // The handle is kept in dbc_ so that TearDown frees it. Call this once in a test: a second
    // call would overwrite the first handle, and the environment could then not be freed.
    client_dbc *connection()
    {
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
        return static_cast<client_dbc *>(dbc_);
    }
    // Gives the SQLSTATE of record n, counted from 1. "none" stands for each result other than
    // SQL_SUCCESS, so it covers a failed read as well as a missing record.
    std::string state(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n = 1)
    {
        SQLCHAR s[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[512];
        SQLSMALLINT length = 0;
        if (SQLGetDiagRec(type, h, n, s, &native, message, sizeof message, &length) != SQL_SUCCESS)
            return "none";
        return reinterpret_cast<char *>(s);
    }

    SQLHANDLE env_ = SQL_NULL_HANDLE;
    SQLHANDLE dbc_ = SQL_NULL_HANDLE;
    client_env *env = nullptr;
};

TEST_F(ClientRecords, NewRecordsCarryTheirInitialValues)
{
    EXPECT_EQ(env->odbc_version, 3u);
    EXPECT_EQ(env->output_nts, 1u);
    client_dbc *dbc = connection();
    // The link runs both ways: the connection names its environment, and the environment heads its
    // connections with the new one.
    EXPECT_EQ(dbc->environment, env);
    EXPECT_EQ(env->first_connection, dbc);
    EXPECT_EQ(dbc->autocommit, 1u);
    EXPECT_EQ(dbc->login_timeout, 15u);
    EXPECT_EQ(dbc->odbc_cursors, 2u);
    EXPECT_EQ(dbc->ansi_app, 1u);
    EXPECT_EQ(dbc->param_count_support, -1);
    EXPECT_EQ(dbc->default_param_size, 255);
    EXPECT_EQ(dbc->option_flags, DBC_OPT_METADATABLOCKFETCH);
    EXPECT_EQ(dbc->max_bookmark_size, 32);
    EXPECT_EQ(dbc->net_rcvlowat, -1);
    EXPECT_EQ(dbc->connect_attempts, -1);
    // A null rpc means the connection has no link yet; the refusals tested further down depend on
    // this state.
    EXPECT_EQ(dbc->rpc, nullptr);
}

TEST_F(ClientRecords, EnvironmentAttributes)
{
    // -7 is a value no attribute here returns, so a call that reports success without writing its
    // output is noticed.
    SQLINTEGER value = -7;
    // ODBC_VERSION reads only once the application set it.
    EXPECT_EQ(SQLGetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_ENV, env_), "none");
    EXPECT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, as_value(5), 0), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_ENV, env_), "HY024");
    // The refused version 5 leaves the initial 3 in place.
    EXPECT_EQ(env->odbc_version, 3u);
    EXPECT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, as_value(SQL_OV_ODBC2), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLGetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, 2);

    struct read_case {
        SQLINTEGER attribute;
        SQLINTEGER expected;
    };
    for (const read_case &c : {read_case{SQL_ATTR_CP_MATCH, 0}, read_case{SQL_ATTR_OUTPUT_NTS, 1},
                              read_case{1065, 1}, read_case{SQL_ATTR_CONNECTION_POOLING, 0}}) {
        // Reset for each case, or a value left by the one before could pass for an answer.
        value = -7;
        EXPECT_EQ(SQLGetEnvAttr(env_, c.attribute, &value, 0, nullptr), SQL_SUCCESS) << c.attribute;
        EXPECT_EQ(value, c.expected) << c.attribute;
    }
    EXPECT_EQ(SQLGetEnvAttr(env_, 9999, &value, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_ENV, env_), "HY092");

    // The pooling value needs no handle and takes 0 to 2 only.
    EXPECT_EQ(SQLSetEnvAttr(SQL_NULL_HANDLE, SQL_ATTR_CONNECTION_POOLING, as_value(SQL_CP_ONE_PER_HENV), 0),
              SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(SQL_NULL_HANDLE, SQL_ATTR_CONNECTION_POOLING, as_value(3), 0), SQL_ERROR);
    // The value was set without a handle and is read through this environment, so it is shared and
    // not kept per environment. Reading 2 also shows that the refused 3 did not replace it.
    EXPECT_EQ(SQLGetEnvAttr(env_, SQL_ATTR_CONNECTION_POOLING, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, 2);
    // Put back to off because the setting outlives this environment; a repeated run in the same
    // process would otherwise fail the read above that expects 0.
    EXPECT_EQ(SQLSetEnvAttr(SQL_NULL_HANDLE, SQL_ATTR_CONNECTION_POOLING, as_value(SQL_CP_OFF), 0), SQL_SUCCESS);

    // With a connection, nothing but the pooling value may change.
    connection();
    EXPECT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, as_value(SQL_OV_ODBC3), 0), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_ENV, env_), "HY011");
    EXPECT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_CONNECTION_POOLING, as_value(SQL_CP_OFF), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(reinterpret_cast<SQLHENV>(dbc_), SQL_ATTR_ODBC_VERSION, as_value(3), 0),
              SQL_INVALID_HANDLE);
}

// An environment from plain SQLAllocHandle refuses to report its version until the application
// sets one. SQLAllocHandleStd counts as having set it, so the read succeeds at once, while
// SQLAllocEnv marks its record as version 2.
TEST_F(ClientRecords, AllocHandleStdSetsVersionThree)
{
    SQLHANDLE other = SQL_NULL_HANDLE;
    ASSERT_EQ(SQLAllocHandleStd(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &other), SQL_SUCCESS);
    SQLINTEGER value = 0;
    EXPECT_EQ(SQLGetEnvAttr(other, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, other), SQL_SUCCESS);
    SQLHENV odbc2 = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocEnv(&odbc2), SQL_SUCCESS);
    EXPECT_EQ(static_cast<client_env *>(odbc2)->odbc_version, 2u);
    EXPECT_EQ(SQLFreeEnv(odbc2), SQL_SUCCESS);
}

TEST_F(ClientRecords, AllocationAndFreeingRefusals)
{
    SQLHANDLE out = SQL_NULL_HANDLE;
    // There is no environment yet that could hold a record, so the return code is the only answer.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLAllocHandle(9, env_, &out), SQL_ERROR);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, nullptr), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_ENV, env_), "HY009");
    // The address of a local variable is not a handle the client gave out, and it is answered with
    // SQL_INVALID_HANDLE.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, reinterpret_cast<SQLHANDLE>(&out), &out), SQL_INVALID_HANDLE);
    client_dbc *dbc = connection();
    // Statements and descriptors need the link; an invalid connection gives
    // SQL_INVALID_HANDLE for both.
    for (const SQLSMALLINT type : {SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
        out = reinterpret_cast<SQLHANDLE>(0x1);
        EXPECT_EQ(SQLAllocHandle(type, dbc_, &out), SQL_ERROR) << type;
        EXPECT_EQ(state(SQL_HANDLE_DBC, dbc_), "08003") << type;
        EXPECT_EQ(SQLAllocHandle(type, env_, &out), SQL_INVALID_HANDLE) << type;
    }
    // The refusal leaves the environment usable: its record is read next, and TearDown frees it
    // once the connection is gone.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_ENV, env_), "HY010");
    dbc->rpc = reinterpret_cast<RpcHandle *>(&out);  // as if connected: no remote call is made
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DBC, dbc_), "HY010");
    // The link must be taken back before TearDown, which expects the connection to be freed and
    // would get the same HY010.
    dbc->rpc = nullptr;
    EXPECT_EQ(SQLFreeHandle(7, env_), SQL_INVALID_HANDLE);
}

TEST_F(ClientRecords, StatementFrameRefusesADestroyedOrUnlinkedConnection)
{
    client_dbc *dbc = connection();
    // A statement record registered by hand under a connection.
    client_stmt *stmt = allocate_statement(dbc);
    stmt->diag.handle_type = SQL_HANDLE_STMT;
    // SQLAllocHandle would refuse a statement without a link (08003), so the record is made and
    // registered by hand. Unregistered, it would be answered with SQL_INVALID_HANDLE, as the last
    // call of this test shows, and the frame's own checks would not be reached.
    ASSERT_EQ(add_handle_to_list(KIVC_HANDLE_STMT, stmt), 0);
    SQLSMALLINT count = 0;
    EXPECT_EQ(SQLNumParams(stmt, &count), SQL_ERROR);
    // Read r only up to the next call on the statement, which starts its records afresh.
    const diag_record *r = stmt->diag.records;
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->sqlstate, "HY000");
    EXPECT_EQ(r->native, KIVC_NATIVE_NO_LINK);
    EXPECT_STREQ(r->message, "[Quillmar ODBC (Client)]General error: Internal client error (NumParams)");

    stmt->connection = env;  // not a connection
    EXPECT_EQ(SQLNumParams(stmt, &count), SQL_ERROR);
    ASSERT_NE(stmt->diag.records, nullptr);
    EXPECT_EQ(stmt->diag.records->native, KIVC_NATIVE_NO_DBC);
    EXPECT_EQ(stmt->diag.record_count, 1) << "each call shows only its own records";
    // Taken off the list before it is freed, so the list never names freed memory and the final
    // call with the old address is turned away as an invalid handle.
    EXPECT_EQ(remove_handle_from_list(KIVC_HANDLE_STMT, stmt), 0);
    free_statement(stmt);
    EXPECT_EQ(SQLNumParams(stmt, &count), SQL_INVALID_HANDLE);
}

TEST_F(ClientRecords, DiagnosticsOfTheClientsRecords)
{
    client_dbc *dbc = connection();
    std::strcpy(dbc->dsn_name, "src");
    const std::string thirty(30, 'm');
    post_error(&dbc->diag, DIAG_COPIED, DIAG_ISO_9075, 3, nullptr, "src", 77, 4, "ISO 9075", "42S02", "%s",
               thirty.c_str());
    // Records keep the order in which they were posted: the 42S02 with native code 77 and column 3
    // is record 1, this HY092 is record 2. The checks below address them by these numbers.
    kivc_fail(&dbc->diag, "src", "HY092", 0, "Option type out of range");

    SQLINTEGER number = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(number, 2);
    SQLRETURN code = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_RETURNCODE, &code, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(code, SQL_ERROR);

    // The text copy: the whole length reported, the text cut to the buffer.
    struct copy_case {
        SQLSMALLINT buffer_length;
        SQLRETURN result;
        std::string text;
    };
    // The buffer length includes the terminator. The 30 characters fit into 31 bytes; 30 bytes
    // keep 29 of them, and substr(1) serves as that text because all characters are the same; one
    // byte leaves room for the terminator alone.
    for (const copy_case &c : {copy_case{31, SQL_SUCCESS, thirty}, copy_case{30, SQL_SUCCESS_WITH_INFO, thirty.substr(1)},
                              copy_case{1, SQL_SUCCESS_WITH_INFO, ""}}) {
        SQLCHAR buffer[64];
        // Filled with a visible character so that a missing terminator would show up as extra text
        // in the comparison.
        std::memset(buffer, '#', sizeof buffer);
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, nullptr, nullptr, buffer, c.buffer_length, &length), c.result)
            << c.buffer_length;
        EXPECT_EQ(length, 30);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer)), c.text) << c.buffer_length;
    }
    // With a length of 0 not even a terminator may be written.
    SQLCHAR untouched[4] = {'#', '#', '#', '#'};
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, nullptr, nullptr, untouched, 0, nullptr);
    EXPECT_EQ(untouched[0], '#');

    struct field_case {
        SQLSMALLINT identifier;
        const char *text;
    };
    for (const field_case &c : {field_case{SQL_DIAG_SQLSTATE, "HY092"}, field_case{SQL_DIAG_CLASS_ORIGIN, "ISO 9075"},
                               field_case{SQL_DIAG_SUBCLASS_ORIGIN, "ISO 9075"},
                               field_case{SQL_DIAG_CONNECTION_NAME, "Quillmar ODBC (Client)"},
                               field_case{SQL_DIAG_SERVER_NAME, "src"},
                               field_case{SQL_DIAG_MESSAGE_TEXT, "[Quillmar ODBC (Client)]Option type out of range"}}) {
        SQLCHAR buffer[128] = {};
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 2, c.identifier, buffer, sizeof buffer, &length), SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char *>(buffer), c.text) << c.identifier;
    }
    SQLINTEGER value = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_NATIVE, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_COLUMN_NUMBER, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, 3);

    // Refusals carry no record and change nothing.
    SQLCHAR buffer[8];
    // Four ways to be refused: a negative buffer length, a field of a record asked of the header
    // (record 0), the row count asked of a connection, and an identifier that does not exist.
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_SQLSTATE, buffer, -1, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_SQLSTATE, buffer, 8, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_ROW_COUNT, &value, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, 999, &value, 0, nullptr), SQL_ERROR);
    // Beyond the client's records the server's would follow; without a link
    // they cannot be read.
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 3, nullptr, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagRec(9, dbc_, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    // Still the two records posted at the start, so neither the reads nor the refusals added or
    // removed one.
    EXPECT_EQ(dbc->diag.record_count, 2);

    // SQLError walks the same records in ODBC 2 form, then ends and starts again.
    for (const char *expected : {"S0001", "S1009", "00000", "S0001"}) {
        SQLCHAR s[6] = {};
        SQLCHAR message[64];
        const SQLRETURN rc = SQLError(SQL_NULL_HENV, dbc_, SQL_NULL_HSTMT, s, nullptr, message, sizeof message, nullptr);
        // 42S02 comes out as S0001 and HY092 as S1009. The third call finds no further record and
        // gives 00000 with SQL_NO_DATA_FOUND, which sets the walk back, so the fourth gives S0001
        // again.
        EXPECT_EQ(rc, std::string(expected) == "00000" ? SQL_NO_DATA_FOUND : SQL_SUCCESS) << expected;
        EXPECT_STREQ(reinterpret_cast<char *>(s), expected);
    }
    EXPECT_EQ(SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, nullptr, nullptr, nullptr, 0, nullptr), SQL_ERROR);
}

// A state matches by its leading characters: "HY00099" maps to S1000 just as "HY000" does, while
// the shorter "HY0" matches nothing. Null means the map has no entry, as for 08S01, and the caller
// must be ready for it.
TEST(SqlStateMap, FirstMatchingRowGivesTheOdbc2State)
{
    struct map_case {
        const char *odbc3;
        const char *odbc2;
    };
    const map_case cases[] = {
        {"HY092", "S1009"}, {"07009", "S1002"}, {"HY109", "S1109"}, {"01001", "01S03"}, {"42S02", "S0001"},
        {"HY000", "S1000"}, {"07008", "S1000"}, {"HYT00", "S1T00"}, {"HY010", "S1010"}, {"HY00099", "S1000"},
        {"08S01", nullptr}, {"HY0", nullptr},    {"", nullptr},
    };
    for (const map_case &c : cases) {
        const char *got = map32_sql_state(c.odbc3);
        // Both sides turn null into "(none)" first, since a std::string must not be built from a
        // null pointer.
        EXPECT_EQ(got ? std::string(got) : "(none)", c.odbc2 ? std::string(c.odbc2) : "(none)") << c.odbc3;
    }
    EXPECT_EQ(map32_sql_state(nullptr), nullptr);
}

TEST_F(ClientRecords, PortOfAnotherProductIsRefusedWithAHint)
{
    client_dbc *dbc = connection();
    // An accepted port returns 0 and posts nothing. This is checked before the refused one, while
    // the record list is still empty, so the record found afterwards can only come from port 1433.
    EXPECT_EQ(restricted_port(dbc, 8888), 0);
    EXPECT_EQ(dbc->diag.records, nullptr);
    EXPECT_EQ(restricted_port(dbc, 1433), -1);
    ASSERT_NE(dbc->diag.records, nullptr);
    EXPECT_EQ(dbc->diag.records->native, 41);
    EXPECT_STREQ(dbc->diag.records->message,
                 "[Quillmar ODBC (Client)]general error: Port 1433 is SQLServer. The KIV client should be given the "
                 "port the KIV Server is listening on (normally 8888).");
}

}  // namespace
