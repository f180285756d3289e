// Scrollable cursors as an application meets them through unixODBC: our
// scroll_program (rowsets of five, every orientation, bookmarks bound and
// read, column-wise and row-wise, guard words around the count and the
// status array) run against each data source directly and through its bridge
// DSN on a fresh fixture, the outputs compared line by line. ODBC 3
// SQLFetchScroll and ODBC 2 SQLExtendedFetch; SQLite's and psqlODBC's static
// cursors and psqlODBC's keyset cursor (UpdatableCursors=1).
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare_runner.h"

namespace {

// 23 rows, so that rowsets of five end in a short one: integers, labels
// longer than the program's 12-byte buffer (truncated, a row status with
// info) and with 2-byte UTF-8, negative decimals, dates, every sixth row
// NULL but for its key.
std::vector<std::string> fixture()
{
    std::vector<std::string> sql = {
        "DROP TABLE IF EXISTS sc_rows",
        "CREATE TABLE sc_rows (id INTEGER, label VARCHAR(20), amount DECIMAL(8,2), day DATE)"};
    const char *const labels[] = {"one", "two", "three", "a longer label", "Grüße", "xxxxxxxxxxxxxxxx",
                                  "seven", "", "nine", "ten"};
    for (int i = 1; i <= 23; ++i) {
        char row[200];
        if (i % 6 == 0)
            std::snprintf(row, sizeof row, "INSERT INTO sc_rows VALUES (%d, NULL, NULL, NULL)", i);
        else
            std::snprintf(row, sizeof row, "INSERT INTO sc_rows VALUES (%d, '%s %d', %s%d.%02d, '2023-%02d-%02d')", i,
                          labels[i % 10], i, i % 2 ? "-" : "", i * 3, i * 7 % 100, i % 12 + 1, i % 28 + 1);
        sql.push_back(row);
    }
    return sql;
}

struct scroll_case {
    const char *mode;    // odbc3: SQLFetchScroll; odbc2: SQLExtendedFetch
    const char *cursor;  // static or keyset
    const char *direct, *bridge;
};

constexpr scroll_case cases[] = {
    {"odbc3", "static", "qm_sqlite", "qm_bridge_sqlite"},
    {"odbc3", "static", "qm_pg", "qm_bridge_pg"},
    {"odbc3", "keyset", "qm_pg_upd", "qm_bridge_pg_upd"},
    {"odbc2", "static", "qm_sqlite", "qm_bridge_sqlite"},
    {"odbc2", "static", "qm_pg", "qm_bridge_pg"},
    {"odbc2", "keyset", "qm_pg_upd", "qm_bridge_pg_upd"},
};

class ClientScroll : public qmtest::bridge_suite<ClientScroll, ::testing::TestWithParam<scroll_case>> {
protected:
    static void SetUpTestSuite()
    {
        if (std::getenv("QM_PG_DIR"))
            listener = new qmtest::bridge_listener;
    }
};

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The bridge's output equals the direct one; and the direct one is a real
// scroll (so that two runs failing alike do not pass): every orientation
// answered, the short rowset at the end, a fetch by bookmark, the guards and
// the slot past the rowset untouched.
TEST_P(ClientScroll, BridgePrintsWhatTheDriverPrints)
{
    const scroll_case &c = GetParam();
    qmtest::compare_run run;
    run.argv = {QM_SCROLL_PROGRAM, c.mode, c.cursor, "{dsn}"};
    run.fixture = fixture();
    run.seconds = 60;
    const qmtest::compare_result got = qmtest::expect_same_output(c.direct, c.bridge, run);
    EXPECT_EQ(got.status, 0) << got.out;
    const std::string call = std::string(c.mode) == "odbc3" ? "SQLFetchScroll(" : "SQLExtendedFetch(";
    for (const char *step : {"NEXT, 0) = SQL_SUCCESS", "PRIOR, 0) = SQL_SUCCESS", "FIRST, 0) = SQL_SUCCESS",
                             "LAST, 0) = SQL_SUCCESS", "ABSOLUTE, 7) = SQL_SUCCESS", "ABSOLUTE, -3) = SQL_SUCCESS",
                             "RELATIVE, -2) = SQL_SUCCESS", "RELATIVE, 100) = SQL_NO_DATA"})
        EXPECT_TRUE(contains(got.out, call + step)) << call + step << "\n" << got.out;
    EXPECT_TRUE(std::regex_search(got.out, std::regex(call.substr(0, call.size() - 1) +
                                                      "\\(BOOKMARK, [0-9]+\\) = SQL_SUCCESS\n.*\n  bound bookmark")))
        << got.out;
    EXPECT_TRUE(contains(got.out, "rows fetched: 3, guards intact")) << got.out;
    EXPECT_TRUE(contains(got.out, "rows fetched: 0, guards intact\n  status: NOROW NOROW NOROW NOROW NOROW")) << got.out;
    EXPECT_TRUE(contains(got.out, "[0] id=(length 4) 7 label=(length 2) ' 7'")) << got.out;
    EXPECT_FALSE(contains(got.out, "OVERWRITTEN")) << got.out;
    EXPECT_FALSE(contains(got.out, "GUARD SLOT WRITTEN")) << got.out;
}

INSTANTIATE_TEST_SUITE_P(Drivers, ClientScroll, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<scroll_case> &info) {
                             return std::string(info.param.mode) + "_" + info.param.cursor + "_" +
                                    info.param.direct;
                         });

}  // namespace
