// Applications reading through the bridge as they read the data sources
// directly: isql (as an ODBC 2 and an ODBC 3 application), iusql (its wide
// calls mapped onto the driver's entry points by unixODBC), a pyodbc script,
// a Perl DBD::ODBC script and a PHP script (tests/client/apps/), each run
// against SQLite and PostgreSQL directly and through the bridge DSNs with
// and without blocks (BLOCKFETCHSIZE 20), their outputs compared by the
// runner. The client's RPC trace shows that the block variants fetch in
// blocks.
//
// SQLite's driver opens static cursors, which stay out of block mode, and
// none of these applications asks for another cursor type: the driver
// manager sets it on every statement of the forward-only DSNs this test adds
// (DMStmtAttr), directly as through the bridge.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare_runner.h"
#include "dm_program.h"
#include "rpc_trace_count.h"
#include "server_process_util.h"

namespace {

constexpr int typed_rows = 45;

// What a fixture needs of its database's dialect.
struct dialect {
    const char *direct;  // the cluster's DSN the fixture is made on
    const char *decimal, *binary;
    const char *blob_open, *blob_close;  // around a blob's hexadecimal digits
    const char *long_open, *long_close;  // the 100 KB row, around its pattern
};
constexpr dialect dialects[] = {
    {"qm_sqlite", "DECIMAL(10,2)", "BLOB", "X'", "'",
     "INSERT INTO fa_long VALUES (1, replace(hex(zeroblob(1024)), '00', '", "'))"},
    {"qm_pg", "NUMERIC(10,2)", "BYTEA", "'\\x", "'", "INSERT INTO fa_long VALUES (1, repeat('", "', 1024))"},
};

// 45 typed rows (integers, big and negative ones, negative decimals, 2- to
// 4-byte UTF-8, dates, timestamps with fractions, one- to five-byte blobs;
// every seventh row NULL but for its key) and one row of 1024 copies of a
// 105-byte text.
std::vector<std::string> fixture(const dialect &d)
{
    std::vector<std::string> sql = {
        "DROP TABLE IF EXISTS fa_typed",
        std::string("CREATE TABLE fa_typed (id INTEGER, big BIGINT, amount ") + d.decimal +
            ", label VARCHAR(40), day DATE, moment TIMESTAMP, data " + d.binary + ")",
        "DROP TABLE IF EXISTS fa_long",
        "CREATE TABLE fa_long (id INTEGER, body TEXT)",
    };
    const char *const labels[] = {"Grüße aus Köln", "東京 – ½ €", "smile 😀 done", "plain"};
    for (int i = 1; i <= typed_rows; ++i) {
        char row[512];
        if (i % 7 == 0) {
            std::snprintf(row, sizeof row, "INSERT INTO fa_typed VALUES (%d, NULL, NULL, NULL, NULL, NULL, NULL)", i);
        } else {
            std::string hex;
            for (int k = 0; k <= i % 5; ++k) {
                char byte[3];
                std::snprintf(byte, sizeof byte, "%02x", (i * 37 + k * 11) % 256);
                hex += byte;
            }
            const std::string blob = d.blob_open + hex + d.blob_close;
            // The fraction has three digits, and a trailing zero every tenth
            // row.
            std::snprintf(row, sizeof row,
                          "INSERT INTO fa_typed VALUES (%d, %lld, %s%d.%02d, '%s %d', '2024-%02d-%02d', "
                          "'2024-02-29 13:%02d:%02d.%03d', %s)",
                          i, (1LL << 40) * i * (i % 3 ? 1 : -1), i % 2 ? "-" : "", i, i % 100, labels[i % 4], i,
                          i % 12 + 1, i % 28 + 1, i % 60, i * 7 % 60, i * 123 % 1000, blob.c_str());
        }
        sql.push_back(row);
    }
    sql.push_back(std::string(d.long_open) +
                  "The long text, line by line: Grüße aus Köln, 東京 – ½ €, 😀 and plain ASCII to fill it up!!!!" +
                  d.long_close);
    return sql;
}

// A data source directly and one of its bridge DSNs; kind names the
// database to the scripts.
struct dsn_pair {
    const char *direct, *bridge, *kind;
    bool wide_variant;  // lets wide columns into the blocks (DISGUISEWIDE)
};
constexpr dsn_pair pairs[] = {
    // BLOCKFETCHSIZE 0; then 20 on forward-only cursors (blocks) and on
    // SQLite's static cursor (no blocks).
    {"qm_sqlite", "qm_bridge_sqlite", "sqlite", false},
    {"qm_sqlite_fwd", "qm_bridge_sqlite_fwd", "sqlite", false},
    {"qm_sqlite_fwd", "qm_bridge_sqlite_block_fwd", "sqlite", false},
    {"qm_sqlite", "qm_bridge_sqlite_block", "sqlite", false},
    {"qm_pg", "qm_bridge_pg", "pg", false},
    {"qm_pg", "qm_bridge_pg_block", "pg", false},
    {"qm_pg", "qm_bridge_pg_wide", "pg", true},
};

// The forward-only DSNs: copies of the cluster's with the driver manager's
// statement attribute added.
constexpr struct {
    const char *name, *copy_of;
} forward_only_dsns[] = {{"qm_sqlite_fwd", "qm_sqlite"},
                         {"qm_bridge_sqlite_fwd", "qm_bridge_sqlite"},
                         {"qm_bridge_sqlite_block_fwd", "qm_bridge_sqlite_block"}};

// The section of an odbc.ini text named name, its header line excluded.
std::string ini_section(const std::string &ini, const std::string &name)
{
    const std::string header = "[" + name + "]\n";
    std::size_t from = ini.find(header);
    if (from == std::string::npos)
        return "";
    from += header.size();
    const std::size_t to = ini.find("\n[", from);
    std::string body = ini.substr(from, to == std::string::npos ? std::string::npos : to - from);
    while (!body.empty() && body.back() == '\n')
        body.pop_back();
    return body + "\n";
}

// The cluster's odbc.ini with the forward-only DSNs added, in the
// sandbox's own /tmp; the programs this test starts read it.
std::string write_forward_only_ini()
{
    const std::string ini = qmtest::read_file(std::getenv("ODBCINI"));
    std::string text = ini;
    for (const auto &d : forward_only_dsns) {
        const std::string body = ini_section(ini, d.copy_of);
        if (body.empty())
            return "";
        text +=
            "\n[" + std::string(d.name) + "]\n" + body + "DMStmtAttr = SQL_ATTR_CURSOR_TYPE=SQL_CURSOR_FORWARD_ONLY\n";
    }
    const std::string path = "/tmp/qm-fetch-apps-odbc.ini";
    std::ofstream(path, std::ios::trunc) << text;
    return path;
}

std::string script(const char *name)
{
    return std::string(std::getenv("QM_SOURCE_DIR")) + "/tests/client/apps/" + name;
}

// What isql and iusql read: the typed rows, the blobs, the long text (cut
// by isql) and a column that is not there.
constexpr char isql_input[] = "SELECT id, big, amount, label, day, moment FROM fa_typed ORDER BY id\n"
                              "SELECT id, data FROM fa_typed ORDER BY id\n"
                              "SELECT id, body FROM fa_long\n"
                              "SELECT id, no_such_column FROM fa_typed\n";

// One program of the comparison: its command line ("{kind}" becomes the
// pair's kind), its input, whether it reads wide (then it runs on the _wide
// variant too), a text its output must hold (so that two runs failing alike
// do not pass), and under the sanitizer (the driver instrumented, its
// runtime preloaded into the program) whether it runs and what it needs.
struct program {
    const char *name;
    std::vector<std::string> argv;
    const char *input;
    bool wide_reader;
    const char *must_show;
    bool under_sanitizer;
    std::vector<std::string> sanitized_env;
};

std::vector<program> programs()
{
    return {
        {"isql", {"/usr/bin/isql", "-v", "-b", "{dsn}"}, isql_input, false, "45 rows fetched", true, {}},
        {"isql -3", {"/usr/bin/isql", "-3", "-v", "-b", "{dsn}"}, isql_input, false, "45 rows fetched", true, {}},
        // iusql copies a text onto itself with strncpy as it starts: the
        // string checks are off (ASan names the ones replace_str leaves on).
        {"iusql",
         {"/usr/bin/iusql", "-v", "-b", "{dsn}"},
         isql_input,
         true,
         "45 rows fetched",
         true,
         {"ASAN_OPTIONS=detect_leaks=0:replace_str=0:intercept_strlen=0:intercept_strchr=0:intercept_strndup=0"}},
        {"pyodbc",
         {"/usr/bin/python3", script("fetch_pyodbc.py"), "{dsn}", "{kind}"},
         "",
         true,
         "fetchall int:45 int:-49478023249920",
         true,
         {}},
        {"DBD::ODBC",
         {"/usr/bin/perl", script("fetch_dbd_odbc.pl"), "{dsn}"},
         "",
         false,
         "LongReadLen 200000 LongTruncOk 0: id 1 length 107520",
         true,
         {}},
        // PHP loads its extensions with RTLD_DEEPBIND, which the sanitizer's
        // runtime refuses.
        {"PHP", {"/usr/bin/php", script("fetch_php.php"), "{dsn}"}, "", false, "row 45: '45'", false, {}},
    };
}

// Where a program's output through a bridge DSN is known to differ from the
// direct one: the DSN, the programs, what becomes of the direct output (a
// regular expression and its replacement) and why. Each entry must change
// the direct output of every case it names, so that none outlives its
// reason.
struct known_difference {
    const char *bridge;
    std::vector<std::string> programs;
    const char *pattern, *replacement;
    const char *reason;
};
const known_difference known_differences[] = {
    {"qm_bridge_sqlite_block_fwd",
     {"isql", "isql -3", "iusql"},
     "X'([0-9A-F]*)'( *)",
     "$1$2   ",
     "intended: a binary cell as text is two upper-case hexadecimal digits a byte, where SQLite's driver writes its "
     "X'..' literal"},
    {"qm_bridge_sqlite_block_fwd",
     {"isql", "isql -3", "iusql"},
     "(:[0-9]{2}\\.[0-9]{2})0( +\\|)",
     "$1 $2",
     "not mended: a TIMESTAMP cell is held as the driver's struct and written without the fraction's trailing "
     "zeros, where SQLite's driver gives the text it stored (13:10:10.230)"},
};

// What the bridge must print for a program on a pair, of the direct output.
std::string expected_through(const program &p, const dsn_pair &pair, const std::string &direct)
{
    std::string out = direct;
    for (const known_difference &k : known_differences) {
        if (pair.bridge != std::string(k.bridge) ||
            std::find(k.programs.begin(), k.programs.end(), p.name) == k.programs.end())
            continue;
        const std::string changed = std::regex_replace(out, std::regex(k.pattern), k.replacement);
        EXPECT_NE(changed, out) << "a known difference no longer met: " << k.reason;
        out = changed;
    }
    return out;
}

class ClientFetchApps : public qmtest::bridge_suite<ClientFetchApps> {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("QM_PG_DIR"))
            return;
        listener = new qmtest::bridge_listener;
        for (const dialect &d : dialects)
            EXPECT_EQ(qmtest::run_sql(d.direct, fixture(d)), "");
        // After the listener started: the serving processes read the
        // cluster's own file.
        const std::string ini = write_forward_only_ini();
        EXPECT_NE(ini, "");
        ::setenv("ODBCINI", ini.c_str(), 1);
    }
};

// The driver is instrumented: its sanitizer's runtime is preloaded into
// the programs (dm_program.h).
bool sanitized()
{
    return std::getenv("QM_SANITIZER_PRELOAD") != nullptr;
}

qmtest::compare_run run_of(const program &p, const dsn_pair &pair)
{
    qmtest::compare_run run;
    for (const std::string &a : p.argv)
        run.argv.push_back(a == "{kind}" ? pair.kind : a);
    run.input = p.input;
    run.seconds = 60;
    if (sanitized())
        run.env = p.sanitized_env;
    return run;
}

TEST_F(ClientFetchApps, ProgramsReadThroughTheBridgeAsDirectly)
{
    for (const program &p : programs()) {
        if (sanitized() && !p.under_sanitizer)
            continue;
        for (const dsn_pair &pair : pairs) {
            if (pair.wide_variant && !p.wide_reader)
                continue;
            SCOPED_TRACE(std::string(p.name) + " on " + pair.direct + " and " + pair.bridge);
            const qmtest::compare_result got =
                qmtest::expect_same_output(pair.direct, pair.bridge, run_of(p, pair), [&](const std::string &direct) {
                    return expected_through(p, pair, direct);
                });
            EXPECT_EQ(got.status, 0);
            EXPECT_NE(got.out.find(p.must_show), std::string::npos) << got.out.substr(0, 2000);
        }
    }
}

// The remote calls that fetch rows, and those that read a cell (one name
// per C type of the answer).
constexpr const char *fetch_calls[] = {"sql_fetch", "sql_fetch_scroll", "sql_extended_fetch"};
constexpr const char *get_data_calls[] = {"sql_get_data",      "get_data_short",  "get_data_long", "get_data_float",
                                          "get_data_double",   "get_data_time",   "get_data_date", "get_data_timestamp",
                                          "get_data_interval", "get_data_numeric"};

struct section_calls {
    int fetches, get_data;
};

// The remote calls of one section of the pyodbc script through a bridge
// DSN, pyodbc's own at connecting (a run of the section "connect")
// subtracted.
section_calls pyodbc_calls(const char *bridge, const char *kind, const char *section)
{
    const auto count = [&](const char *which) {
        const std::size_t mark = qmtest::rpc_trace_mark();
        const qmtest::run_result r =
            qmtest::run_with_input({"/usr/bin/python3", script("fetch_pyodbc.py"), bridge, kind, which}, "");
        EXPECT_EQ(r.status, 0) << r.out;
        section_calls n{0, 0};
        for (const char *call : fetch_calls)
            n.fetches += qmtest::rpc_calls_since(call, mark);
        for (const char *call : get_data_calls)
            n.get_data += qmtest::rpc_calls_since(call, mark);
        return n;
    };
    const section_calls all = count(section), own = count("connect");
    return {all.fetches - own.fetches, all.get_data - own.get_data};
}

// Blocks of twenty serve fetchone, fetchmany, skip and fetchall, and
// SQLGetData of every type, SQL_C_WCHAR of narrow columns included, from the
// cache: three fetches for the 45 rows, one each for the fetch and the skip
// after the end (the end is the driver's answer again), and no SQLGetData.
// Without blocks every row read or skipped costs a fetch and every cell read
// a SQLGetData.
TEST_F(ClientFetchApps, BlockVariantsFetchInBlocks)
{
    constexpr int read_rows = typed_rows - 3;  // skip(3) reads none
    struct reading {
        const char *bridge, *kind, *section;
        int fetches, get_data;
    };
    const reading readings[] = {
        {"qm_bridge_pg_block", "pg", "numbers", 5, 0},
        {"qm_bridge_pg", "pg", "numbers", typed_rows + 3, read_rows * 5},
        {"qm_bridge_sqlite_block_fwd", "sqlite", "numbers", 5, 0},
        {"qm_bridge_sqlite_block_fwd", "sqlite", "wide", 3, 0},
        {"qm_bridge_pg_wide", "pg", "wide", 3, 0},
        // A LONGVARBINARY column keeps the statement out of block mode.
        {"qm_bridge_pg_block", "pg", "bytes", typed_rows + 1, typed_rows * 2},
    };
    for (const reading &r : readings) {
        SCOPED_TRACE(std::string(r.section) + " through " + r.bridge);
        const section_calls got = pyodbc_calls(r.bridge, r.kind, r.section);
        EXPECT_EQ(got.fetches, r.fetches);
        EXPECT_EQ(got.get_data, r.get_data);
    }
}

// What an ODBC 2 application reads of the statement options it sets (PHP
// sets its cursor type so, and scrolls only when the driver took it): each
// option read before and after setting it, with the results and the
// SQLSTATE of a refusal.
std::vector<std::string> statement_options(const char *dsn)
{
    std::vector<std::string> seen;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocEnv(&env);
    SQLAllocConnect(env, &dbc);
    const std::string text = std::string("DSN=") + dsn;
    const bool connected = SQL_SUCCEEDED(
        SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    EXPECT_TRUE(connected) << dsn;
    if (connected)
        SQLAllocStmt(dbc, &stmt);
    const struct {
        SQLUSMALLINT option;
        SQLULEN value;
    } options[] = {{SQL_CURSOR_TYPE, SQL_CURSOR_STATIC},    {SQL_ROWSET_SIZE, 5},           {SQL_MAX_ROWS, 7},
                   {SQL_CONCURRENCY, SQL_CONCUR_READ_ONLY}, {SQL_RETRIEVE_DATA, SQL_RD_ON}, {SQL_KEYSET_SIZE, 0}};
    for (const auto &o : options) {
        if (!connected)
            break;
        SQLULEN before = 99, after = 99;
        const SQLRETURN got_before = SQLGetStmtOption(stmt, o.option, &before);
        const SQLRETURN set = SQLSetStmtOption(stmt, o.option, o.value);
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, stmt, state, &native, nullptr, 0, &length);
        const SQLRETURN got_after = SQLGetStmtOption(stmt, o.option, &after);
        seen.push_back(std::to_string(o.option) + ": " + std::to_string(got_before) + " " + std::to_string(before) +
                       ", set " + std::to_string(set) + " " + reinterpret_cast<char *>(state) + ", " +
                       std::to_string(got_after) + " " + std::to_string(after));
    }
    if (connected) {
        SQLFreeStmt(stmt, SQL_DROP);
        SQLDisconnect(dbc);
    }
    SQLFreeConnect(dbc);
    SQLFreeEnv(env);
    return seen;
}

TEST_F(ClientFetchApps, Odbc2StatementOptionsAsTheDriverTakesThem)
{
    constexpr struct {
        const char *direct, *bridge;
    } sources[] = {{"qm_sqlite", "qm_bridge_sqlite"}, {"qm_pg", "qm_bridge_pg"}};
    for (const auto &s : sources) {
        SCOPED_TRACE(s.bridge);
        const std::vector<std::string> want = statement_options(s.direct);
        ASSERT_EQ(want.size(), 6U);
        EXPECT_EQ(statement_options(s.bridge), want);
    }
}

}  // namespace
