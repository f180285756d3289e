// Fetching through the bridge against the same database directly, in one
// run: for each pair of data sources (direct, bridge) given, five measures,
// each taken on both and printed with their ratio (how many times slower the
// bridge is):
//   bound     SQLFetch with four bound columns, one row per fetch (rows/s)
//   getdata   SQLFetch and four SQLGetData per row, nothing bound (rows/s)
//   rowset    SQL_ATTR_ROW_ARRAY_SIZE 1000 with ROWS_FETCHED_PTR (rows/s)
//   select1   SELECT 1: execute, fetch, close (median latency, us)
//   connect   SQLDriverConnect and SQLDisconnect (median, ms)
// The fetch measures read the table bench(id INTEGER, name VARCHAR(20),
// amount DOUBLE, stamp TIMESTAMP) ordered by id, and check that the bridge
// gave the same rows as the direct run: equal counts and checksums over the
// rows both read. The per-row measures stop at a time cap and report the
// rate over the rows they read; the rowset measure reads every row.
//
// usage: bench_fetch [--cap SECONDS] LABEL DIRECT_DSN BRIDGE_DSN [LABEL DIRECT BRIDGE ...]
// (scripts/bench.sh makes the data, the server and the data sources.)
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

[[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE handle, const char *what)
{
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length);
    std::fprintf(stderr, "bench_fetch: %s: %s %s\n", what, state, text);
    std::exit(1);
}

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char *what)
{
    if (!SQL_SUCCEEDED(rc)) fail(type, handle, what);
}

struct connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;

    explicit connection(const std::string &dsn)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        std::string in = "DSN=" + dsn;
        check(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(in.data()), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, dbc, in.c_str());
    }
    ~connection()
    {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;
};

struct statement {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    explicit statement(const connection &c)
    {
        check(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt), SQL_HANDLE_DBC, c.dbc, "alloc stmt");
        // A forward-only reader, as most applications are (SQLite's driver
        // would open a static cursor).
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
    }
    ~statement() { SQLFreeHandle(SQL_HANDLE_STMT, stmt); }
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;
    void exec(const char *sql)
    {
        check(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS), SQL_HANDLE_STMT,
              stmt, sql);
    }
};

constexpr char query[] = "SELECT id, name, amount, stamp FROM bench ORDER BY id";
constexpr std::size_t checkpoint_rows = 1000;

// A checksum of the rows read so far, kept every checkpoint_rows rows so
// that two runs that stopped at different rows compare over the rows both read.
struct rows_read {
    std::uint64_t rows = 0;
    std::uint64_t sum = 0;
    std::vector<std::uint64_t> checkpoints;

    void add(SQLINTEGER id, const char *name, SQLLEN name_length, double amount, const SQL_TIMESTAMP_STRUCT &ts)
    {
        std::uint64_t h = static_cast<std::uint64_t>(id) * 1000003u;
        for (SQLLEN i = 0; i < name_length && name[i]; ++i) h = h * 31 + static_cast<unsigned char>(name[i]);
        h ^= static_cast<std::uint64_t>(std::llround(amount * 100));
        h += static_cast<std::uint64_t>(ts.year) * 372 + ts.month * 31 + ts.day;
        h += (static_cast<std::uint64_t>(ts.hour) * 3600 + ts.minute * 60 + ts.second) * 7;
        sum += h;
        if (++rows % checkpoint_rows == 0) checkpoints.push_back(sum);
    }
};

struct fetch_result {
    rows_read read;
    double seconds = 0;
    double rate() const { return seconds > 0 ? static_cast<double>(read.rows) / seconds : 0; }
};

fetch_result fetch_bound(const connection &c, double cap)
{
    statement s(c);
    SQLINTEGER id = 0;
    char name[21] = {};
    double amount = 0;
    SQL_TIMESTAMP_STRUCT ts{};
    SQLLEN id_ind = 0, name_ind = 0, amount_ind = 0, ts_ind = 0;
    s.exec(query);
    SQLBindCol(s.stmt, 1, SQL_C_SLONG, &id, 0, &id_ind);
    SQLBindCol(s.stmt, 2, SQL_C_CHAR, name, sizeof name, &name_ind);
    SQLBindCol(s.stmt, 3, SQL_C_DOUBLE, &amount, 0, &amount_ind);
    SQLBindCol(s.stmt, 4, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ts_ind);
    fetch_result r;
    const auto start = clock_type::now();
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(s.stmt))) {
        r.read.add(id, name, name_ind, amount, ts);
        if (r.read.rows % checkpoint_rows == 0 && seconds_since(start) > cap) break;
    }
    r.seconds = seconds_since(start);
    if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) fail(SQL_HANDLE_STMT, s.stmt, "bound fetch");
    return r;
}

fetch_result fetch_getdata(const connection &c, double cap)
{
    statement s(c);
    s.exec(query);
    fetch_result r;
    const auto start = clock_type::now();
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(s.stmt))) {
        SQLINTEGER id = 0;
        char name[21] = {};
        double amount = 0;
        SQL_TIMESTAMP_STRUCT ts{};
        SQLLEN ind = 0, name_ind = 0;
        SQLGetData(s.stmt, 1, SQL_C_SLONG, &id, 0, &ind);
        SQLGetData(s.stmt, 2, SQL_C_CHAR, name, sizeof name, &name_ind);
        SQLGetData(s.stmt, 3, SQL_C_DOUBLE, &amount, 0, &ind);
        SQLGetData(s.stmt, 4, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind);
        r.read.add(id, name, name_ind, amount, ts);
        if (r.read.rows % checkpoint_rows == 0 && seconds_since(start) > cap) break;
    }
    r.seconds = seconds_since(start);
    if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) fail(SQL_HANDLE_STMT, s.stmt, "getdata fetch");
    return r;
}

fetch_result fetch_rowset(const connection &c)
{
    constexpr SQLULEN n = 1000;
    statement s(c);
    std::vector<SQLINTEGER> id(n);
    std::vector<char> name(n * 21);
    std::vector<double> amount(n);
    std::vector<SQL_TIMESTAMP_STRUCT> ts(n);
    std::vector<SQLLEN> id_ind(n), name_ind(n), amount_ind(n), ts_ind(n);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(n), 0);
    SQLSetStmtAttr(s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    s.exec(query);
    SQLBindCol(s.stmt, 1, SQL_C_SLONG, id.data(), 0, id_ind.data());
    SQLBindCol(s.stmt, 2, SQL_C_CHAR, name.data(), 21, name_ind.data());
    SQLBindCol(s.stmt, 3, SQL_C_DOUBLE, amount.data(), 0, amount_ind.data());
    SQLBindCol(s.stmt, 4, SQL_C_TYPE_TIMESTAMP, ts.data(), 0, ts_ind.data());
    fetch_result r;
    const auto start = clock_type::now();
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(s.stmt)))
        for (SQLULEN i = 0; i < fetched && i < n; ++i) r.read.add(id[i], &name[i * 21], name_ind[i], amount[i], ts[i]);
    r.seconds = seconds_since(start);
    if (rc != SQL_NO_DATA) fail(SQL_HANDLE_STMT, s.stmt, "rowset fetch");
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double select1_us(const connection &c, int times)
{
    statement s(c);
    std::vector<double> t;
    for (int i = 0; i < times; ++i) {
        const auto start = clock_type::now();
        s.exec("SELECT 1");
        SQLINTEGER one = 0;
        SQLLEN ind = 0;
        check(SQLFetch(s.stmt), SQL_HANDLE_STMT, s.stmt, "fetch SELECT 1");
        SQLGetData(s.stmt, 1, SQL_C_SLONG, &one, 0, &ind);
        SQLCloseCursor(s.stmt);
        t.push_back(seconds_since(start) * 1e6);
    }
    return median(t);
}

double connect_ms(const std::string &dsn, int times)
{
    std::vector<double> t;
    for (int i = 0; i < times; ++i) {
        const auto start = clock_type::now();
        { connection c(dsn); }
        t.push_back(seconds_since(start) * 1e3);
    }
    return median(t);
}

// Equal over the rows both runs read.
bool same_rows(const rows_read &a, const rows_read &b, bool both_complete)
{
    if (both_complete) return a.rows == b.rows && a.sum == b.sum;
    const std::size_t n = std::min(a.checkpoints.size(), b.checkpoints.size());
    return n > 0 && a.checkpoints[n - 1] == b.checkpoints[n - 1];
}

void line(const char *measure, const char *unit, double direct, double bridge, bool higher_is_better, const char *note)
{
    const double ratio = higher_is_better ? (bridge > 0 ? direct / bridge : 0) : (direct > 0 ? bridge / direct : 0);
    std::printf("  %-8s %12.1f %12.1f  %-6s %6.2fx %s\n", measure, direct, bridge, unit, ratio, note);
}

void run_pair(const std::string &label, const std::string &direct, const std::string &bridge, double cap)
{
    std::printf("%s: %s directly, %s through the bridge\n", label.c_str(), direct.c_str(), bridge.c_str());
    std::printf("  %-8s %12s %12s  %-6s %7s\n", "measure", "direct", "bridge", "unit", "slower");
    connection d(direct), b(bridge);
    {
        fetch_result x = fetch_bound(d, cap), y = fetch_bound(b, cap);
        line("bound", "rows/s", x.rate(), y.rate(), true, same_rows(x.read, y.read, false) ? "" : "ROWS DIFFER");
    }
    {
        fetch_result x = fetch_getdata(d, cap), y = fetch_getdata(b, cap);
        line("getdata", "rows/s", x.rate(), y.rate(), true, same_rows(x.read, y.read, false) ? "" : "ROWS DIFFER");
    }
    {
        fetch_result x = fetch_rowset(d), y = fetch_rowset(b);
        char note[64];
        std::snprintf(note, sizeof note, "%llu rows%s", static_cast<unsigned long long>(x.read.rows),
                      same_rows(x.read, y.read, true) ? "" : ", ROWS DIFFER");
        line("rowset", "rows/s", x.rate(), y.rate(), true, note);
    }
    line("select1", "us", select1_us(d, 2000), select1_us(b, 2000), false, "median");
    line("connect", "ms", connect_ms(direct, 50), connect_ms(bridge, 50), false, "median");
}

}  // namespace

int main(int argc, char **argv)
{
    double cap = 20;
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "--cap") == 0) {
        cap = std::atof(argv[i + 1]);
        i += 2;
    }
    if ((argc - i) < 3 || (argc - i) % 3 != 0) {
        std::fprintf(stderr, "usage: bench_fetch [--cap SECONDS] LABEL DIRECT_DSN BRIDGE_DSN [...]\n");
        return 2;
    }
    for (; i + 2 < argc; i += 3) run_pair(argv[i], argv[i + 1], argv[i + 2], cap);
    return 0;
}
