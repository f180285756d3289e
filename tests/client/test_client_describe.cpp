// SQLDescribeParam and the ODBC 2 SQLColAttributes, called as a harness
// without a driver manager calls the driver, on connections through the
// bridge to the cluster's SQLite and PostgreSQL, beside the same calls made
// directly through unixODBC: the answers are the driver's own, and the
// client's RPC trace (QMRPC=c from the program started standalone) tells
// which of them came from the client's cache.
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "bridge_and_direct.h"
#include "compare_runner.h"
#include "rpc_trace_count.h"

namespace {

using qmtest::session;

constexpr unsigned char guard = 0xA5;

struct source {
    const char *direct;
    const char *bridge;
};
// The _wide bridges have DISGUISEWIDE on, which parameter types ignore.
constexpr source sources[] = {{"qm_pg", "qm_bridge_pg"},
                              {"qm_pg", "qm_bridge_pg_wide"},
                              {"qm_sqlite", "qm_bridge_sqlite"},
                              {"qm_sqlite", "qm_bridge_sqlite_wide"}};

constexpr char insert[] = "INSERT INTO cd_typed VALUES (?, ?, ?, ?, ?, ?)";
constexpr int insert_params = 6;
constexpr char select_typed[] = "SELECT id, amount, note, placed, code FROM cd_typed";
constexpr int select_columns = 5;

const char *const fixture[] = {
    "DROP TABLE IF EXISTS cd_typed",
    "CREATE TABLE cd_typed (id INTEGER NOT NULL, amount DECIMAL(10,2), note VARCHAR(20), placed TIMESTAMP, "
    "code CHAR(5), body TEXT)",
};

const char *version_name(SQLULEN v)
{
    return v == SQL_OV_ODBC2 ? "ODBC 2" : "ODBC 3";
}

// SQLDescribeParam's outputs, the parameter size between guard bytes.
struct param_answer {
    SQLRETURN rc = -99;
    std::string state;
    SQLSMALLINT type = -99, digits = -99, nullable = -99;
    unsigned char before[8];
    SQLULEN size;
    unsigned char after[8];

    param_answer()
    {
        std::memset(before, guard, sizeof before);
        std::memset(&size, guard, sizeof size);
        std::memset(after, guard, sizeof after);
    }
    bool guards_kept() const
    {
        for (std::size_t i = 0; i < sizeof before; ++i)
            if (before[i] != guard || after[i] != guard)
                return false;
        return true;
    }
    bool operator==(const param_answer &o) const
    {
        return rc == o.rc && state == o.state && type == o.type && digits == o.digits && nullable == o.nullable &&
               size == o.size;
    }
};

std::ostream &operator<<(std::ostream &out, const param_answer &a)
{
    return out << "rc " << a.rc << " [" << a.state << "] type " << a.type << " size " << a.size << " digits "
               << a.digits << " nullable " << a.nullable;
}

param_answer describe_param(session &s, SQLUSMALLINT number)
{
    param_answer a;
    a.rc = s.api.DescribeParam(s.stmt, number, &a.type, &a.size, &a.digits, &a.nullable);
    if (a.rc != SQL_SUCCESS)
        a.state = s.state();
    return a;
}

class ClientDescribe : public qmtest::bridge_suite<ClientDescribe> {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("QM_PG_DIR"))
            return;
        listener = new qmtest::bridge_listener;
        for (const char *dsn : {"qm_pg", "qm_sqlite"}) {
            session direct(qmtest::direct_api(), std::string("DSN=") + dsn);
            ASSERT_TRUE(direct.connected) << dsn;
            for (const char *sql : fixture)
                ASSERT_TRUE(direct.exec(sql)) << dsn << ": " << sql << ": " << direct.message();
        }
    }
};

}  // namespace

// Each parameter of a prepared INSERT, one past them and number 0: the
// bridge answers as the driver does directly (a refusal leaves the outputs
// unwritten, the parameter size is written as an SQLULEN and no further),
// DISGUISEWIDE or not. A statement an ODBC 2 program prepared is answered
// from the descriptions cached at the prepare; an ODBC 3 program's asks the
// server once per call; number 0 is refused without asking.
TEST_F(ClientDescribe, DescribeParamAnswersAsTheDriver)
{
    for (const source &src : sources) {
        for (const SQLULEN version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
            SCOPED_TRACE(std::string(src.bridge) + ", " + version_name(version));
            session bridge(qmtest::bridge_api(), std::string("DSN=") + src.bridge, version);
            session direct(qmtest::direct_api(), std::string("DSN=") + src.direct, version);
            ASSERT_TRUE(bridge.connected);
            ASSERT_TRUE(direct.connected);
            ASSERT_EQ(bridge.api.Prepare(bridge.stmt, (SQLCHAR *)insert, SQL_NTS), SQL_SUCCESS) << bridge.message();
            ASSERT_EQ(direct.api.Prepare(direct.stmt, (SQLCHAR *)insert, SQL_NTS), SQL_SUCCESS) << direct.message();
            for (int p = 0; p <= insert_params + 1; ++p) {
                SCOPED_TRACE("parameter " + std::to_string(p));
                const std::size_t mark = qmtest::rpc_trace_mark();
                const param_answer got = describe_param(bridge, static_cast<SQLUSMALLINT>(p));
                const int remote = qmtest::rpc_calls_since("sql_describe_param", mark);
                param_answer want = describe_param(direct, static_cast<SQLUSMALLINT>(p));
                EXPECT_TRUE(got.guards_kept()) << "bytes written beside the SQLULEN parameter size";
                if (p == 0) {
                    // The driver's own record; a driver manager in front of
                    // it shows an ODBC 2 program S1002, as it does directly.
                    EXPECT_EQ(got.state, "07009 0");
                    want.state = got.state;
                    EXPECT_EQ(got, want);
                    EXPECT_EQ(qmtest::rpc_calls_since("", mark), 0);
                    continue;
                }
                EXPECT_EQ(got, want);
                if (version == SQL_OV_ODBC2 && p <= insert_params) {
                    EXPECT_EQ(got.rc, SQL_SUCCESS);
                    EXPECT_EQ(remote, 0) << "a cached description";
                } else {
                    EXPECT_EQ(remote, 1);
                }
            }
        }
    }
}

// An ODBC 2 program prepares a second statement on the same handle: the
// first one's descriptions are gone (parameter 2 of the new one is the
// driver's refusal, not the old statement's amount).
TEST_F(ClientDescribe, APrepareDropsTheDescriptionsOfTheTextBefore)
{
    constexpr char second[] = "SELECT id FROM cd_typed WHERE note = ?";
    for (const source &src : {sources[0], sources[2]}) {
        SCOPED_TRACE(src.bridge);
        session bridge(qmtest::bridge_api(), std::string("DSN=") + src.bridge, SQL_OV_ODBC2);
        session direct(qmtest::direct_api(), std::string("DSN=") + src.direct, SQL_OV_ODBC2);
        ASSERT_TRUE(bridge.connected);
        ASSERT_TRUE(direct.connected);
        for (session *s : {&bridge, &direct}) {
            ASSERT_EQ(s->api.Prepare(s->stmt, (SQLCHAR *)insert, SQL_NTS), SQL_SUCCESS) << s->message();
            ASSERT_EQ(s->api.Prepare(s->stmt, (SQLCHAR *)second, SQL_NTS), SQL_SUCCESS) << s->message();
        }
        for (SQLUSMALLINT p : {1, 2}) {
            SCOPED_TRACE("parameter " + std::to_string(p));
            EXPECT_EQ(describe_param(bridge, p), describe_param(direct, p));
        }
    }
}

namespace {

// SQLColAttributes' or SQLColAttribute's answer, the numeric attribute
// between guard bytes.
struct column_answer {
    SQLRETURN rc = -99;
    std::string state;
    std::string text;
    unsigned char before[8];
    SQLLEN number;
    unsigned char after[8];

    column_answer()
    {
        std::memset(before, guard, sizeof before);
        number = -99;
        std::memset(after, guard, sizeof after);
    }
    bool guards_kept() const
    {
        for (std::size_t i = 0; i < sizeof before; ++i)
            if (before[i] != guard || after[i] != guard)
                return false;
        return true;
    }
};

column_answer col_attributes(session &s, SQLUSMALLINT column, SQLUSMALLINT field, bool odbc2_call = true)
{
    column_answer a;
    char text[128] = "(unwritten)";
    SQLSMALLINT length = 0;
    a.rc = odbc2_call ? s.api.ColAttributes(s.stmt, column, field, text, sizeof text, &length, &a.number)
                      : s.api.ColAttribute(s.stmt, column, field, text, sizeof text, &length, &a.number);
    a.text = text;
    if (a.rc != SQL_SUCCESS)
        a.state = s.state();
    return a;
}

// The ODBC 2 identifiers, 0 (SQL_COLUMN_COUNT) to 18 (SQL_COLUMN_LABEL).
constexpr SQLUSMALLINT last_odbc2_field = SQL_COLUMN_LABEL;

// Identifiers whose direct answers come from what the bridge cannot ask.
// SQL_COLUMN_COUNT is the count of columns whatever the column (checked
// apart): psqlODBC refuses it for a column other than 1 (S1092), where ODBC
// has the column number ignored. SQLite's driver answers its own
// SQLColAttributes otherwise than its SQLColAttribute, which the bridge asks
// (there is no remote SQLColAttributes): SQL_COLUMN_CASE_SENSITIVE is
// refused (HY091), SQL_COLUMN_QUALIFIER_NAME is "main" where it is "", and
// SQL_DESC_CONCISE_TYPE of a VARCHAR column is SQL_CHAR (its SQL_DESC_TYPE
// and SQLDescribeCol say SQL_VARCHAR). psqlODBC answers both alike.
bool answered_apart(SQLUSMALLINT field, bool sqlite)
{
    if (field == SQL_COLUMN_COUNT)
        return true;
    return sqlite &&
           (field == SQL_COLUMN_CASE_SENSITIVE || field == SQL_COLUMN_QUALIFIER_NAME || field == SQL_COLUMN_TYPE);
}

}  // namespace

// SQLColAttributes, ODBC 2 program or ODBC 3: the column count whatever the
// column, the name, a timestamp's ODBC 2 type code 11 for an ODBC 2 program
// (93 from SQLColAttribute's SQL_DESC_CONCISE_TYPE for an ODBC 3 one), the
// nullability; SQLColAttribute refuses SQL_COLUMN_COUNT locally; every ODBC
// 2 identifier of every column answers as directly, the numeric attribute
// written as an SQLLEN and no further.
TEST_F(ClientDescribe, ColAttributesMapsTheOdbc2Identifiers)
{
    for (const source &src : {sources[0], sources[2]}) {
        const bool sqlite = std::string(src.direct) == "qm_sqlite";
        for (const SQLULEN version : {SQL_OV_ODBC2, SQL_OV_ODBC3}) {
            SCOPED_TRACE(std::string(src.bridge) + ", " + version_name(version));
            session bridge(qmtest::bridge_api(), std::string("DSN=") + src.bridge, version);
            session direct(qmtest::direct_api(), std::string("DSN=") + src.direct, version);
            ASSERT_TRUE(bridge.connected);
            ASSERT_TRUE(direct.connected);
            for (session *s : {&bridge, &direct})
                ASSERT_TRUE(SQL_SUCCEEDED(s->api.ExecDirect(s->stmt, (SQLCHAR *)select_typed, SQL_NTS)))
                    << s->message();

            for (SQLUSMALLINT column : {1, 4}) {
                const column_answer count = col_attributes(bridge, column, SQL_COLUMN_COUNT);
                EXPECT_EQ(count.rc, SQL_SUCCESS) << count.state;
                EXPECT_EQ(count.number, select_columns);
            }
            EXPECT_EQ(col_attributes(bridge, 3, SQL_COLUMN_NAME).text, "note");
            EXPECT_EQ(col_attributes(bridge, 4, SQL_COLUMN_TYPE).number,
                      version == SQL_OV_ODBC2 ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP);
            if (version == SQL_OV_ODBC3) {
                EXPECT_EQ(col_attributes(bridge, 4, SQL_DESC_CONCISE_TYPE, false).number, SQL_TYPE_TIMESTAMP);
            }
            if (!sqlite) {
                EXPECT_EQ(col_attributes(bridge, 1, SQL_COLUMN_NULLABLE).number, SQL_NO_NULLS);
                EXPECT_EQ(col_attributes(bridge, 2, SQL_COLUMN_NULLABLE).number, SQL_NULLABLE);
            }
            const std::size_t mark = qmtest::rpc_trace_mark();
            const column_answer refused = col_attributes(bridge, 1, SQL_COLUMN_COUNT, false);
            EXPECT_EQ(refused.rc, SQL_ERROR);
            EXPECT_EQ(refused.state, "HY091 0");
            EXPECT_EQ(qmtest::rpc_calls_since("", mark), 0);

            for (SQLUSMALLINT column = 1; column <= select_columns; ++column) {
                for (SQLUSMALLINT field = 0; field <= last_odbc2_field; ++field) {
                    if (answered_apart(field, sqlite))
                        continue;
                    SCOPED_TRACE("column " + std::to_string(column) + " field " + std::to_string(field));
                    const column_answer got = col_attributes(bridge, column, field);
                    const column_answer want = col_attributes(direct, column, field);
                    EXPECT_EQ(got.rc, want.rc) << got.state << " / directly: " << want.state;
                    EXPECT_EQ(got.state, want.state);
                    EXPECT_EQ(got.number, want.number);
                    EXPECT_EQ(got.text, want.text);
                    EXPECT_TRUE(got.guards_kept()) << "bytes written beside the SQLLEN attribute";
                }
            }
        }
    }
}
