// The diagnostics calls: the server's own records first, the driver's after
// them, renumbered; truncation; the recorded return code; the ODBC 2 call;
// the copy of driver records into a server record; and the two files.
#include <fstream>
#include <sstream>

#include "kiv_paths.h"
#include "kivlog.h"
#include "service/server_diag_calls.h"
#include "server_odbc_fixture.h"

namespace {

// Reads the whole file into a string. A file that cannot be opened gives an empty string, so an
// absent file shows up as a failed comparison in the calling test.
std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class DiagCalls : public qmtest::ServerOdbc {
protected:
    void SetUp() override
    {
        qmtest::ServerOdbc::SetUp();
        // A skip in the base SetUp returns from that function alone. Without this check the code
        // would go on to connect although the test is already skipped.
        if (IsSkipped())
            return;
        dbc_ = connected(qmtest::PG);
        stmt_ = alloc(SQL_HANDLE_STMT, dbc_);
    }
    // A failing statement on the driver: the driver holds its records.
    void fail_on_driver()
    {
        // The statement runs on the driver's handle directly, past the server's handlers, so what
        // it leaves behind is the driver's records alone. A failed ASSERT here returns from this
        // helper and not from the test that called it.
        ASSERT_EQ(SQLExecDirect(lookup_stmt(stmt_)->peer.driver, (SQLCHAR *)"SELECT * FROM no_such_table_h10", SQL_NTS),
                  SQL_ERROR);
    }
    // Asks for the header field, hence record 0, that counts the server's records and the driver's
    // together. The -1 start value keeps a call that wrote nothing from looking like a count of
    // zero.
    SQLINTEGER number()
    {
        SQLINTEGER n = -1;
        EXPECT_EQ(s_sql_get_diag_field_integer(SQL_HANDLE_STMT, stmt_, 0, SQL_DIAG_NUMBER, &n), SQL_SUCCESS);
        return n;
    }
    // The pointer leads into the statement's live record, so it holds good until the statement is
    // freed.
    diag_header *own() { return &lookup_stmt(stmt_)->diag; }
    std::uint32_t dbc_ = 0, stmt_ = 0;
};

}  // namespace

TEST_F(DiagCalls, ServerRecordsComeFirstAndTheDriversFollowRenumbered)
{
    fail_on_driver();
    // The driver's count is read from the driver itself and used as the base for the numbers
    // below, so the test holds for a driver that reports more than one record.
    SQLINTEGER driver_count = 0;
    SQLGetDiagField(SQL_HANDLE_STMT, lookup_stmt(stmt_)->peer.driver, 0, SQL_DIAG_NUMBER, &driver_count, 0, nullptr);
    ASSERT_GE(driver_count, 1);
    // Five characters of SQLSTATE and the terminating null.
    char driver_state[6] = {};
    SQLINTEGER driver_native = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, lookup_stmt(stmt_)->peer.driver, 1, (SQLCHAR *)driver_state, &driver_native,
                  nullptr, 0, nullptr);

    // These are posted after the driver has failed and still come first: the numbering goes by
    // source, not by time. With one driver record the list is 1 "first", 2 "second", 3 the
    // driver's record 1.
    post_server_error(own(), lookup_dbc(dbc_), "HY000", 11, "first");
    post_server_error(own(), lookup_dbc(dbc_), "HY001", 12, "second");
    EXPECT_EQ(number(), driver_count + 2);
    EXPECT_EQ(first_diag(SQL_HANDLE_STMT, stmt_, 1), "HY000 11 [Quillmar ODBC (Server)]first");
    EXPECT_EQ(first_diag(SQL_HANDLE_STMT, stmt_, 2), "HY001 12 [Quillmar ODBC (Server)]second");
    EXPECT_EQ(first_diag(SQL_HANDLE_STMT, stmt_, 3).substr(0, 5), driver_state);

    // Record fields by number follow the same numbering.
    SQLINTEGER native = 0;
    EXPECT_EQ(s_sql_get_diag_field_integer(SQL_HANDLE_STMT, stmt_, 2, SQL_DIAG_NATIVE, &native), SQL_SUCCESS);
    EXPECT_EQ(native, 12);
    // Two server records stand in front, so record 3 is the driver's 3 - 2 = 1.
    EXPECT_EQ(s_sql_get_diag_field_integer(SQL_HANDLE_STMT, stmt_, 3, SQL_DIAG_NATIVE, &native), SQL_SUCCESS);
    EXPECT_EQ(native, driver_native);
    char text[64] = {};
    // The size goes both ways: on entry it is the room in the block, on return the number of bytes
    // to carry back.
    std::int32_t out = sizeof text;
    SQLSMALLINT length = 0;
    EXPECT_EQ(s_sql_get_diag_field_string(SQL_HANDLE_STMT, stmt_, 3, SQL_DIAG_SQLSTATE, &out, text, sizeof text,
                                          &length),
              SQL_SUCCESS);
    EXPECT_STREQ(text, driver_state);
    // Five characters and the null, whereas the length argument of these calls leaves the null
    // out.
    EXPECT_EQ(out, 6);
    // The last call cut this to 6, so it has to be set again before the next one.
    out = sizeof text;
    EXPECT_EQ(s_sql_get_diag_field_string(SQL_HANDLE_STMT, stmt_, 1, SQL_DIAG_CONNECTION_NAME, &out, text,
                                          sizeof text, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(text, "Quillmar ODBC (Server)");
    out = sizeof text;
    EXPECT_EQ(s_sql_get_diag_field_string(SQL_HANDLE_STMT, stmt_, 1, SQL_DIAG_SERVER_NAME, &out, text, sizeof text,
                                          &length),
              SQL_SUCCESS);
    EXPECT_STREQ(text, "qm_pg");

    // Past the end: the driver answers.
    char state[6];
    char message[64];
    // With one driver record the total is 3, and driver_count + 3 asks for record 4, the driver's
    // second, which does not exist.
    std::int32_t sl = sizeof state, ml = sizeof message;
    SQLSMALLINT tl = 0;
    EXPECT_EQ(s_sql_get_diag_rec(SQL_HANDLE_STMT, stmt_, static_cast<SQLSMALLINT>(driver_count + 3), &sl, state,
                                 &native, &ml, message, sizeof message, &tl),
              SQL_NO_DATA);
    EXPECT_EQ(ml, 0);
    // Bad record numbers and identifiers.
    EXPECT_EQ(s_sql_get_diag_field_integer(SQL_HANDLE_STMT, stmt_, 0, SQL_DIAG_NATIVE, &native), SQL_ERROR);
    // The row count is a header field that ODBC defines for statements, so a connection handle
    // gets an error although the handle itself is good.
    EXPECT_EQ(s_sql_get_diag_field_integer(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_ROW_COUNT, &native), SQL_ERROR);
    EXPECT_EQ(s_sql_get_diag_field_integer(SQL_HANDLE_STMT, stmt_, 1, 999, &native), SQL_ERROR);
    out = sizeof text;
    EXPECT_EQ(s_sql_get_diag_field_string(SQL_HANDLE_STMT, stmt_, 0, SQL_DIAG_MESSAGE_TEXT, &out, text, sizeof text,
                                          &length),
              SQL_ERROR);
    EXPECT_EQ(s_sql_get_diag_field_string(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_DYNAMIC_FUNCTION, &out, text, sizeof text,
                                          &length),
              SQL_ERROR);
}

TEST_F(DiagCalls, ACutServerMessageAnswersWithInfoAndItsFullLength)
{
    // The prefix is 24 characters, so 16 letters bring the message to 40.
    const std::string forty(40 - std::strlen("[Quillmar ODBC (Server)]"), 'm');
    post_server_error(own(), nullptr, "HY000", 1, forty.c_str());
    char state[6], message[10];
    std::int32_t sl = sizeof state, ml = sizeof message;
    SQLINTEGER native = 0;
    SQLSMALLINT tl = 0;
    EXPECT_EQ(s_sql_get_diag_rec(SQL_HANDLE_STMT, stmt_, 1, &sl, state, &native, &ml, message, 10, &tl),
              SQL_SUCCESS_WITH_INFO);
    // Ten bytes hold nine characters and the null, which ends the text after "[Quillmar".
    EXPECT_EQ(std::string(message), "[Quillmar");
    EXPECT_EQ(ml, 10);
    // The full length, without the null, tells the client how large a buffer to bring: 41 bytes
    // here.
    EXPECT_EQ(tl, 40);
    // The same through the field call, and a one-byte buffer.
    char field[10];
    std::int32_t out = sizeof field;
    SQLSMALLINT length = 0;
    EXPECT_EQ(s_sql_get_diag_field_string(SQL_HANDLE_STMT, stmt_, 1, SQL_DIAG_MESSAGE_TEXT, &out, field, 10, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(out, 10);
    EXPECT_EQ(length, 40);
    // A block smaller than a SQLSTATE gets no more than its size.
    char tiny[2];
    sl = sizeof tiny, ml = 1;
    char one[1];
    EXPECT_EQ(s_sql_get_diag_rec(SQL_HANDLE_STMT, stmt_, 1, &sl, tiny, &native, &ml, one, 1, &tl),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(sl, 2);
    // One byte has room for the null at most, so no message bytes are reported.
    EXPECT_EQ(ml, 0);
}

// The driver manager copies a record of its own that does not fit with
// BufferLength - 1 as the count: asked with no room it gives the length only.
TEST_F(DiagCalls, ADriverManagersOwnRecordAskedWithoutRoomGivesItsLengthOnly)
{
    // An unconnected connection's records are the driver manager's (08003).
    const std::uint32_t idle = alloc(SQL_HANDLE_DBC, env_);
    SQLSMALLINT value = 0, length = 0;
    // The refused call is what puts the 08003 record on the connection. Without it the loop below
    // would read an empty list and prove nothing.
    ASSERT_EQ(s_sql_get_info_smallint(idle, SQL_TXN_CAPABLE, &value, sizeof value, &length), SQL_ERROR);
    for (const SQLSMALLINT identifier : {SQL_DIAG_MESSAGE_TEXT, SQL_DIAG_SQLSTATE, SQL_DIAG_CLASS_ORIGIN,
                                         SQL_DIAG_SUBCLASS_ORIGIN, SQL_DIAG_SERVER_NAME, SQL_DIAG_CONNECTION_NAME}) {
        // -32768 is the lowest SQLSMALLINT, where one less no longer fits the type.
        for (const SQLSMALLINT buffer_length : {0, -1, -32768}) {
            SCOPED_TRACE(std::to_string(identifier) + " " + std::to_string(buffer_length));
            char text[64] = {};
            // The block claims its true 64 bytes while buffer_length claims none, so a zero on
            // return shows that buffer_length was obeyed.
            std::int32_t out = sizeof text;
            SQLSMALLINT full = -1;
            s_sql_get_diag_field_string(SQL_HANDLE_DBC, idle, 1, identifier, &out, text, buffer_length, &full);
            EXPECT_EQ(out, 0);
            EXPECT_EQ(text[0], '\0');
        }
    }
    char text[64] = {};
    // The same record read with room. It shows that the record was there all through the loop, and
    // that the empty answers came from the missing room.
    std::int32_t out = sizeof text;
    SQLSMALLINT full = -1;
    EXPECT_EQ(s_sql_get_diag_field_string(SQL_HANDLE_DBC, idle, 1, SQL_DIAG_SQLSTATE, &out, text, sizeof text, &full),
              SQL_SUCCESS);
    EXPECT_STREQ(text, "08003");
}

TEST_F(DiagCalls, ReturnCodeIsTheRecordedOneWithoutAskingTheDriver)
{
    // No driver call fails in this test, so an SQL_ERROR read back can come from the server's
    // record alone.
    set_return_code(own(), SQL_ERROR);
    SQLSMALLINT value = 0;
    EXPECT_EQ(s_sql_get_diag_field_smallint(SQL_HANDLE_STMT, stmt_, 0, SQL_DIAG_RETURNCODE, &value), SQL_SUCCESS);
    EXPECT_EQ(value, SQL_ERROR);
    // The record count is an integer field, and the smallint call refuses it instead of narrowing
    // it.
    EXPECT_EQ(s_sql_get_diag_field_smallint(SQL_HANDLE_STMT, stmt_, 0, SQL_DIAG_NUMBER, &value), SQL_ERROR);
}

TEST_F(DiagCalls, OdbcTwoErrorCallReturnsOnlyTheDriversRecords)
{
    post_server_error(own(), nullptr, "HY000", 1, "own");
    fail_on_driver();
    char state[6], message[512];
    std::int32_t sl = sizeof state, ml = sizeof message;
    SQLINTEGER native = 0;
    SQLSMALLINT tl = 0;
    ASSERT_EQ(s_sql_error(env_, dbc_, stmt_, &sl, state, &native, &ml, message, sizeof message, &tl), SQL_SUCCESS);
    EXPECT_EQ(std::string(message).find("Quillmar"), std::string::npos) << message;
    // The block size counts the null and the text length does not.
    EXPECT_EQ(ml, tl + 1);
    EXPECT_EQ(s_sql_error(0, 0, 0x7777, &sl, state, &native, &ml, message, sizeof message, &tl), SQL_INVALID_HANDLE);
    // The good environment is no fallback: a connection identity that is given but unknown makes
    // the call invalid.
    EXPECT_EQ(s_sql_error(env_, 0x7777, 0, &sl, state, &native, &ml, message, sizeof message, &tl),
              SQL_INVALID_HANDLE);
}

TEST_F(DiagCalls, LoadedDriverRecordsKeepTheDriversTextUninterpreted)
{
    fail_on_driver();
    // The source is a statement and the target a connection: the two handle types are independent
    // of each other.
    load_sql_diags(SQL_HANDLE_DBC, lookup_dbc(dbc_), SQL_HANDLE_STMT, lookup_stmt(stmt_)->peer.driver);
    const diag_record *r = diag_get_record(&lookup_dbc(dbc_)->diag, 1);
    ASSERT_NE(r, nullptr);
    char want[1024] = {};
    SQLGetDiagField(SQL_HANDLE_STMT, lookup_stmt(stmt_)->peer.driver, 1, SQL_DIAG_MESSAGE_TEXT, want, sizeof want,
                    nullptr);
    char connection[256] = {};
    SQLGetDiagField(SQL_HANDLE_STMT, lookup_stmt(stmt_)->peer.driver, 1, SQL_DIAG_CONNECTION_NAME, connection,
                    sizeof connection, nullptr);
    // The driver's text byte for byte; its connection name is the component.
    EXPECT_EQ(std::string(r->message), want);
    EXPECT_STREQ(r->component, connection[0] ? connection : "Quillmar ODBC");

    // A driver handle with a message holding a format and no connection name.
    SQLHSTMT s = lookup_stmt(stmt_)->peer.driver;
    // The quoted name comes back in the driver's message. Used as a printf format, its conversions
    // would read arguments that were not passed, and %n would write through one.
    ASSERT_EQ(SQLExecDirect(s, (SQLCHAR *)"SELECT * FROM \"no_%d_%s_%n\"", SQL_NTS), SQL_ERROR);
    server_stmt *target = lookup_stmt(stmt_);
    // Empties the list so that record 1 below is one loaded by the next call.
    clear_error_list(&target->diag);
    load_sql_diags(SQL_HANDLE_STMT, target, SQL_HANDLE_STMT, s);
    ASSERT_GE(target->diag.record_count, 1);
    EXPECT_NE(std::string(diag_get_record(&target->diag, 1)->message).find("no_%d_%s_%n"), std::string::npos);
    // An unknown target type does nothing.
    load_sql_diags(9, target, SQL_HANDLE_STMT, s);
}

TEST_F(DiagCalls, FailingStatementLogGetsItsFirstDiagnosticOnce)
{
    char dir[] = "/tmp/qm_failsql_XXXXXX";
    // mkdtemp writes the final name over the X's, which is why dir is a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::snprintf(ini_log_dir, sizeof ini_log_dir, "%s", dir);
    fail_on_driver();
    // The failure went past the server's handlers, so the flag is set by hand. The first
    // diagnostic read writes the log line and clears it, and the second read then adds nothing.
    lookup_stmt(stmt_)->failing_sql_pending = 1;
    first_diag(SQL_HANDLE_STMT, stmt_);
    first_diag(SQL_HANDLE_STMT, stmt_);
    const std::string log = slurp(std::string(dir) + "/kiv_sql.log");
    // First and last occurrence coincide when there is exactly one. On an empty log both searches
    // give npos and agree too, so it is the line-end check below that shows something was written.
    EXPECT_EQ(log.find("SQLState=\"42P01\", NativeError="), log.rfind("SQLState=")) << log;
    EXPECT_NE(log.find("\r\n"), std::string::npos);
    EXPECT_EQ(lookup_stmt(stmt_)->failing_sql_pending, 0);
    std::system((std::string("rm -rf ") + dir).c_str());
    // The directory setting is global, and left in place it would send the logs of later tests to
    // a deleted directory.
    ini_log_dir[0] = '\0';
}

TEST_F(DiagCalls, DiagnosticsFileIsWrittenWithTheLogBitAndNeverThroughALink)
{
    ::unlink(kiv_paths::server_diag_dump);
    // The target does not exist, so if it appears after the read, the dump was written through the
    // link.
    ASSERT_EQ(::symlink("/tmp/h10_link_target", kiv_paths::server_diag_dump), 0);
    const unsigned saved = kivlog;
    kivlog = KIVLOG_DIAG;
    post_server_error(own(), nullptr, "HY000", 7, "to the file");
    first_diag(SQL_HANDLE_STMT, stmt_);
    EXPECT_NE(::access("/tmp/h10_link_target", F_OK), 0) << "the dump followed a planted link";
    ::unlink(kiv_paths::server_diag_dump);
    first_diag(SQL_HANDLE_STMT, stmt_);
    // The log mask is global too and is put back before the checks.
    kivlog = saved;
    // The whole file is compared: one line, from the second read alone, with nothing from the read
    // that met the link.
    EXPECT_EQ(slurp(kiv_paths::server_diag_dump), "sqlstate=HY000 native=7 \"[Quillmar ODBC (Server)]to the file\"\n");
    ::unlink(kiv_paths::server_diag_dump);
}

TEST_F(DiagCalls, ForgedHandlesAndTypesAreInvalid)
{
    char state[6], message[16];
    std::int32_t sl = 6, ml = 16;
    SQLINTEGER native = 0;
    SQLSMALLINT tl = 0, s16 = 0;
    struct bad {
        SQLSMALLINT type;
        std::uint32_t handle;
    };
    // An identity that is live under another kind is as invalid as an unknown one. Types 5 and -1
    // are no handle types at all, and these calls answer them with SQL_INVALID_HANDLE too, where
    // allocating and freeing answer SQL_ERROR.
    const bad cases[] = {{SQL_HANDLE_STMT, 0x7777}, {SQL_HANDLE_STMT, dbc_}, {SQL_HANDLE_DBC, stmt_},
                         {SQL_HANDLE_ENV, 0},       {SQL_HANDLE_DESC, stmt_}, {5, stmt_}, {-1, env_}};
    for (const bad &c : cases) {
        EXPECT_EQ(s_sql_get_diag_rec(c.type, c.handle, 1, &sl, state, &native, &ml, message, 16, &tl),
                  SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_diag_field_integer(c.type, c.handle, 0, SQL_DIAG_NUMBER, &native), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_diag_field_smallint(c.type, c.handle, 0, SQL_DIAG_RETURNCODE, &s16), SQL_INVALID_HANDLE);
        EXPECT_EQ(s_sql_get_diag_field_string(c.type, c.handle, 1, SQL_DIAG_SQLSTATE, &ml, message, 16, &tl),
                  SQL_INVALID_HANDLE);
    }
}
