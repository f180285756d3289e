// Connecting through the bridge as an application does: this program and
// isql go through unixODBC, which loads the client driver from the test
// cluster's files; the server program runs standalone on the sandbox's
// loopback (the bridge data sources' 127.0.0.1:8888), logs the sandbox's
// users on and serves the cluster's SQLite and PostgreSQL data sources.
// Every log of both sides is on, and the server makes the client trace its
// calls and values, so the last test can look for the passwords the others
// used in everything the run wrote.
#include <sql.h>
#include <sqlext.h>

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rpc_trace_count.h"
#include "kiv_paths.h"
#include "server_process_util.h"

namespace {

constexpr int port = 8888;  // the bridge data sources' server
constexpr char dir[] = "/tmp/cc";
constexpr char client_ini[] = "/tmp/cc/odbc.ini";
constexpr char client_trace[] = "/tmp/cc/client.log";
constexpr char log_dir[] = "/tmp/qmlogs";
constexpr char audit_file[] = "/tmp/qmlogs/qmkiv_access.log";
constexpr char server_err[] = "/tmp/qmlogs/server.err";
constexpr char client_prefix[] = "[Quillmar ODBC (Client)]";

// Authentication on, the audit trail, the server's data-source listing.
constexpr char flags[] = "0x8044";

struct record {
    std::string state;
    long native;
    std::string message;
};

std::string shown(const std::vector<record> &rs)
{
    std::string s;
    for (const record &r : rs)
        s += r.state + " " + std::to_string(r.native) + " " + r.message + "\n";
    return s;
}

const record *find_state(const std::vector<record> &rs, const std::string &state)
{
    for (const record &r : rs)
        if (r.state == state)
            return &r;
    return nullptr;
}

// An application's environment and connection handle, freed at the end
// (disconnected first when still connected).
struct app_connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;

    app_connection()
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    }
    ~app_connection()
    {
        if (connected) {
            EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << shown(records());
        }
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
    app_connection(const app_connection &) = delete;
    app_connection &operator=(const app_connection &) = delete;

    SQLRETURN note(SQLRETURN rc)
    {
        connected = connected || SQL_SUCCEEDED(rc);
        return rc;
    }
    SQLRETURN driver_connect(std::string in, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT, char *out = nullptr,
                             SQLSMALLINT out_size = 0, SQLSMALLINT *out_length = nullptr)
    {
        return note(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(in.data()), SQL_NTS,
                                     reinterpret_cast<SQLCHAR *>(out), out_size, out_length, completion));
    }
    SQLRETURN connect(const char *dsn, const char *user, const char *password)
    {
        auto text = [](const char *s) { return reinterpret_cast<SQLCHAR *>(const_cast<char *>(s)); };
        return note(SQLConnect(dbc, text(dsn), SQL_NTS, text(user), SQL_NTS, text(password), SQL_NTS));
    }
    SQLRETURN disconnect()
    {
        const SQLRETURN rc = SQLDisconnect(dbc);
        connected = connected && !SQL_SUCCEEDED(rc);
        return rc;
    }
    std::vector<record> records() const
    {
        std::vector<record> out;
        for (SQLSMALLINT n = 1;; ++n) {
            SQLCHAR state[6] = {};
            SQLINTEGER native = 0;
            SQLCHAR message[1024] = {};
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, n, state, &native, message, sizeof message, &length)))
                break;
            out.push_back({reinterpret_cast<char *>(state), native, reinterpret_cast<char *>(message)});
        }
        return out;
    }
    std::string text_info(SQLUSMALLINT type, SQLRETURN *rc = nullptr)
    {
        char value[512] = {};
        const SQLRETURN r = SQLGetInfo(dbc, type, value, sizeof value, nullptr);
        if (rc != nullptr)
            *rc = r;
        return value;
    }
};

// The passwords of the suite: none may be found in anything the run wrote.
const std::string os_password = "Os;Logon}Pw{2";      // qmtest2's, made by the last test
const std::string pg_password = "Pg;Role}Pw{1";       // the PostgreSQL role qm_braced's
const std::string wrong_logon = "Wrong;Logon}Auth";
const std::string wrong_target = "Wrong;Target}Auth";
constexpr int decoy_port = 9555;
const std::string decoy_password = "x;SERVERPORT=127.0.0.1:" + std::to_string(decoy_port);
constexpr char pg_role[] = "qm_braced";

// A value in braces as the driver manager reads it: '}' doubled.
std::string braced(const std::string &value)
{
    std::string out = "{";
    for (char ch : value)
        out += ch == '}' ? std::string("}}") : std::string(1, ch);
    return out + "}";
}

// The cluster's PostgreSQL role with that password, made by the cluster's
// superuser (peer authentication over the cluster's socket).
bool make_pg_role(const std::string &role, const std::string &password)
{
    const std::string pg_dir = std::getenv("QM_PG_DIR");
    std::string port;
    std::istringstream env(qmtest::read_file(pg_dir + "/pg.env"));
    for (std::string line; std::getline(env, line);)
        if (line.rfind("PGPORT=", 0) == 0)
            port = line.substr(7);
    const std::string script =
        "bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1); "
        "printf '%s\\n' \"DROP ROLE IF EXISTS " + role + ";\" \"CREATE ROLE " + role +
        " LOGIN PASSWORD :'pw';\" | runuser -u postgres -- \"$bin/psql\" -X -q -v ON_ERROR_STOP=1 -v pw=\"$PW\" -h " +
        pg_dir + "/sock -p " + port + " -d postgres";
    const qmtest::run_result r = qmtest::run({"/bin/sh", "-c", script}, {"PW=" + password, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.status == 0;
}

// The sandbox's own copy of /etc/shadow gets the user's new password.
bool set_os_password(const std::string &user, const std::string &password)
{
    const char *hash = crypt(password.c_str(), "$6$qmconnect$");
    if (hash == nullptr)
        return false;
    std::istringstream in(qmtest::read_file("/etc/shadow"));
    std::string out;
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(user + ":", 0) == 0) {
            const std::size_t second = line.find(':', user.size() + 1);
            line = user + ":" + hash + line.substr(second);
            found = true;
        }
        out += line + "\n";
    }
    std::ofstream("/etc/shadow", std::ios::trunc) << out;
    return found;
}

// The serving processes of the listener now.
std::vector<pid_t> serving_processes(pid_t listener)
{
    std::vector<pid_t> all = qmtest::children_of(listener);
    std::vector<pid_t> zombies = qmtest::children_of(listener, true);
    std::vector<pid_t> live;
    for (pid_t p : all)
        if (std::find(zombies.begin(), zombies.end(), p) == zombies.end())
            live.push_back(p);
    return live;
}

// Lowercase hexadecimal of the bytes, and a text reduced to the hexadecimal
// digits it shows, whatever the separators ("0x73,0x65", "73 65", "\x73").
std::string hex_of(const std::string &text)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : text) {
        out += digits[ch >> 4];
        out += digits[ch & 0xf];
    }
    return out;
}

std::string hex_digits_of(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        if (ch == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            ++i;
            continue;
        }
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            out += ch;
    }
    return out;
}

std::string lower(std::string text)
{
    for (char &ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}


// The program started standalone on the bridge's port for the whole suite.
class ClientConnect : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char *ini = std::getenv("ODBCINI");
        const char *sysini = std::getenv("ODBCSYSINI");
        if (ini == nullptr || sysini == nullptr)
            return;
        cluster_ini = ini;
        // The serving processes, once logged on, write as the test users.
        ::mkdir(log_dir, 0777);
        ::chmod(log_dir, 01777);
        ::mkdir(dir, 0700);
        // The application's copy of the cluster's files: the driver's trace
        // on, and a data source that names no server.
        std::string text = qmtest::read_file(ini);
        const std::string odbc = "[ODBC]\n";
        text.replace(text.find(odbc), odbc.size(),
                     odbc + "Trace = 1\nTraceFile = " + client_trace + "\n");
        text += "\n[qm_bridge_bare]\nDriver = Quillmar ODBC\nLOGONUSER = qmtest1\n";
        std::ofstream(client_ini) << text;
        std::ofstream(std::string(dir) + "/odbcinst.ini") << qmtest::read_file(std::string(sysini) + "/odbcinst.ini");

        std::filesystem::create_directories(kiv_paths::install_dir);
        std::ofstream(kiv_paths::server_settings) << "{Settings}\nFlags=" << flags << "\nPort=" << port
                                                  << "\nLogDir=" << log_dir << "\nLogging=0x7FFFFFFF\n";
        qmtest::spawn_args s;
        s.argv = {qmtest::server_program(), "standalone", std::to_string(port)};
        // The server reads the cluster's own files; the driver manager's
        // leaks at a driver's unload are not the server's.
        s.env = {"ODBCINI=" + cluster_ini, "QMRPC=y", "ASAN_OPTIONS=detect_leaks=0"};
        const int err = ::open(server_err, O_WRONLY | O_CREAT | O_APPEND, 0600);
        s.err = err;
        listener = qmtest::spawn(s);
        ::close(err);
        qmtest::wait_listening(port, 10);

        ::setenv("ODBCINI", client_ini, 1);
        ::setenv("ODBCSYSINI", dir, 1);
        role_made = make_pg_role(pg_role, pg_password);
    }
    static void TearDownTestSuite()
    {
        if (listener <= 0)
            return;
        ::kill(listener, SIGTERM);
        EXPECT_EQ(qmtest::wait_exit(listener, 30), 5) << qmtest::read_file(server_err);
        ::unlink(kiv_paths::server_settings);
    }
    void SetUp() override
    {
        if (listener <= 0)
            GTEST_SKIP() << "run with the test cluster (qm_use_pg)";
    }

    static std::string cluster_ini;
    static pid_t listener;
    static bool role_made;
};

std::string ClientConnect::cluster_ini;
pid_t ClientConnect::listener = -1;
bool ClientConnect::role_made = false;

}  // namespace


TEST_F(ClientConnect, IsqlConnectsToBothBridgeDataSources)
{
    std::vector<std::string> env = {std::string("ODBCINI=") + client_ini, std::string("ODBCSYSINI=") + dir};
    if (const char *preload = std::getenv("QM_SANITIZER_PRELOAD"))
        env.push_back(std::string("LD_PRELOAD=") + preload);  // the driver is instrumented, isql is not
    if (const char *lsan = std::getenv("LSAN_OPTIONS"))
        env.push_back(std::string("LSAN_OPTIONS=") + lsan);
    for (const char *dsn : {"qm_bridge_sqlite", "qm_bridge_pg"}) {
        SCOPED_TRACE(dsn);
        const qmtest::run_result r = qmtest::run({"/usr/bin/isql", "-v", dsn}, env);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Connected!"), std::string::npos) << r.out << r.err;
    }
}

// The out string: the application's own for NOPROMPT, the completed one
// (the data source's keywords merged, the target logon under the driver
// manager's names, SERVERPORT for SERVER and PORT) otherwise, cut with
// 01004 when the buffer is one byte short.
TEST_F(ClientConnect, DriverConnectHandsBackTheStringAskedFor)
{
    struct out_case {
        const char *name;
        std::string in;
        SQLUSMALLINT completion;
        std::string out;  // the whole out string
        int short_by;     // the buffer is the out string's length plus 1 less this
    };
    const std::string full = "DRIVER={Quillmar ODBC};SERVERPORT=127.0.0.1:8888;TARGETDSN=qm_sqlite;LOGONUSER=qmtest1;"
                             "LOGONAUTH=secret1";
    // The data source's keywords in the order the merge takes them.
    const std::string dsn_completed = "DSN=qm_bridge_sqlite;LOGONAUTH=secret1;TARGETDSN=qm_sqlite;"
                                      "SERVERPORT=127.0.0.1:8888;LOGONUSER=qmtest1;";
    const out_case cases[] = {
        {"full string, no prompt", full, SQL_DRIVER_NOPROMPT, full, 0},
        {"data source only, no prompt", "DSN=qm_bridge_sqlite", SQL_DRIVER_NOPROMPT, "DSN=qm_bridge_sqlite", 0},
        {"data source only, complete", "DSN=qm_bridge_sqlite", SQL_DRIVER_COMPLETE, dsn_completed, 0},
        {"full string, complete", full, SQL_DRIVER_COMPLETE, full + ";", 0},
        {"server and port, target logon, a default, complete",
         std::string("DRIVER={Quillmar ODBC};SERVER=127.0.0.1;PORT=8888;TARGETDSN=qm_pg;CONNECTATTEMPTS=5;"
                     "LOGONUSER=qmtest1;LOGONAUTH=secret1;TARGETUSER=") +
             pg_role + ";TARGETAUTH=" + braced(pg_password),
         SQL_DRIVER_COMPLETE,
         std::string("DRIVER={Quillmar ODBC};TARGETDSN=qm_pg;LOGONUSER=qmtest1;LOGONAUTH=secret1;UID=") + pg_role +
             ";PWD=" + braced(pg_password) + ";SERVERPORT=127.0.0.1:8888;",
         0},
        {"no prompt, one byte short", "DSN=qm_bridge_sqlite", SQL_DRIVER_NOPROMPT, "DSN=qm_bridge_sqlite", 1},
        {"complete, one byte short", "DSN=qm_bridge_sqlite", SQL_DRIVER_COMPLETE, dsn_completed, 1},
    };
    for (const out_case &k : cases) {
        SCOPED_TRACE(k.name);
        app_connection c;
        std::string out(k.out.size() + 8, '\x7f');
        SQLSMALLINT length = -1;
        const SQLSMALLINT size = static_cast<SQLSMALLINT>(k.out.size() + 1 - k.short_by);
        const SQLRETURN rc = c.driver_connect(k.in, k.completion, out.data(), size, &length);
        const std::vector<record> rs = c.records();
        EXPECT_EQ(rc, k.short_by ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << shown(rs);
        EXPECT_EQ(length, static_cast<SQLSMALLINT>(k.out.size()));
        std::string expected(k.out.size() + 8, '\x7f');
        expected.replace(0, size, k.out.substr(0, size - 1) + '\0');
        EXPECT_EQ(out, expected);
        if (k.short_by) {
            const record *r = find_state(rs, "01004");
            ASSERT_NE(r, nullptr) << shown(rs);
            EXPECT_NE(r->message.find(std::string(client_prefix) + "String data, right truncated"), std::string::npos);
        }
        EXPECT_EQ(c.disconnect(), SQL_SUCCESS) << shown(c.records());
    }
}

// SQLConnect's user and password are the target data source's, both or
// neither: PostgreSQL would refuse a user without its password.
TEST_F(ClientConnect, SqlConnectTakesTheTargetLogonOnlyWhole)
{
    struct names_case {
        const char *dsn;
        const char *user;
        const char *password;
        bool connects;
    };
    const std::string wrong = wrong_target;
    const names_case cases[] = {
        {"qm_bridge_sqlite", nullptr, nullptr, true},
        {"qm_bridge_pg", "", "", true},
        {"qm_bridge_pg", "nobody", nullptr, true},  // the data source's own logon
        {"qm_bridge_pg", "qmtest", wrong.c_str(), false},
    };
    for (const names_case &k : cases) {
        SCOPED_TRACE(std::string(k.dsn) + " " + (k.user ? k.user : "(none)"));
        app_connection c;
        const SQLRETURN rc = c.connect(k.dsn, k.user, k.password);
        EXPECT_EQ(SQL_SUCCEEDED(rc), k.connects) << shown(c.records());
        if (k.connects) {
            SQLRETURN info = SQL_ERROR;
            EXPECT_FALSE(c.text_info(SQL_DBMS_NAME, &info).empty());
            EXPECT_EQ(info, SQL_SUCCESS);
            EXPECT_EQ(c.disconnect(), SQL_SUCCESS) << shown(c.records());
        }
    }
}

TEST_F(ClientConnect, AWrongLogonIsRefusedWithTheServersNumber)
{
    app_connection c;
    EXPECT_EQ(c.driver_connect("DSN=qm_bridge_sqlite;LOGONAUTH=" + braced(wrong_logon)), SQL_ERROR);
    const std::vector<record> rs = c.records();
    const record *refused = find_state(rs, "28000");
    const record *number = find_state(rs, "HY000");
    ASSERT_NE(refused, nullptr) << shown(rs);
    ASSERT_NE(number, nullptr) << shown(rs);
    EXPECT_EQ(refused->native, -1) << "the server's answer";
    EXPECT_NE(refused->message.find(std::string(client_prefix) + "Invalid authorization specification"),
              std::string::npos);
    EXPECT_EQ(number->native, 401);
    EXPECT_NE(number->message.find("authentication error number -1"), std::string::npos);
    // Unconnected: the driver manager answers for it, and a connect may
    // follow at once.
    SQLRETURN info = SQL_SUCCESS;
    c.text_info(SQL_DBMS_NAME, &info);
    EXPECT_EQ(info, SQL_ERROR);
    ASSERT_NE(find_state(c.records(), "08003"), nullptr) << shown(c.records());
    EXPECT_EQ(c.driver_connect("DSN=qm_bridge_sqlite"), SQL_SUCCESS) << shown(c.records());

    bool audited = false;
    for (int i = 0; i < 200 && !audited; ++i) {
        audited = qmtest::read_file(audit_file).find("AUTH_DENIED") != std::string::npos;
        if (!audited)
            ::usleep(50 * 1000);
    }
    EXPECT_TRUE(audited) << qmtest::read_file(audit_file);
}

// A target connect the server's driver manager refuses: its records, as
// the server's driver manager gave them, on the application's connection;
// the next connect works at once.
TEST_F(ClientConnect, TheServersRecordsOfARefusedTargetReachTheApplication)
{
    struct refused_case {
        const char *name;
        std::string in;
        const char *state;
        const char *text;  // in the server's record
    };
    const refused_case cases[] = {
        {"wrong target password", "DSN=qm_bridge_pg;TARGETAUTH=" + braced(wrong_target), "08001",
         "password authentication failed"},
        {"unknown target data source", "DSN=qm_bridge_sqlite;TARGETDSN=qm_nowhere", "IM002",
         "[unixODBC][Driver Manager]Data source name not found"},
    };
    for (const refused_case &k : cases) {
        SCOPED_TRACE(k.name);
        app_connection c;
        EXPECT_EQ(c.driver_connect(k.in), SQL_ERROR);
        const std::vector<record> rs = c.records();
        const record *r = find_state(rs, k.state);
        ASSERT_NE(r, nullptr) << shown(rs);
        EXPECT_NE(r->message.find(k.text), std::string::npos) << shown(rs);
        EXPECT_EQ(r->message.find(client_prefix), std::string::npos) << "the server's own record";
        EXPECT_EQ(c.driver_connect("DSN=qm_bridge_pg"), SQL_SUCCESS) << shown(c.records());
    }
}

// SQLConnect's password is one value: text in it that reads as a keyword
// never sends the data source's logon to another server.
TEST_F(ClientConnect, APasswordCannotNameAnotherServer)
{
    const int decoy = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(decoy, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(decoy_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(decoy, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(decoy, 8), 0);
    {
        app_connection c;
        EXPECT_EQ(c.connect("qm_bridge_sqlite", "qmtest1", decoy_password.c_str()), SQL_SUCCESS) << shown(c.records());
    }
    EXPECT_LT(::accept(decoy, nullptr, nullptr), 0) << "something connected to the decoy";
    EXPECT_EQ(errno, EAGAIN);
    ::close(decoy);
}

// A target password holding ';' and '}' arrives whole: PostgreSQL takes it.
TEST_F(ClientConnect, ATargetPasswordWithSeparatorsReachesPostgres)
{
    ASSERT_TRUE(role_made);
    {
        app_connection c;
        EXPECT_EQ(c.driver_connect(std::string("DSN=qm_bridge_pg;TARGETUSER=") + pg_role + ";TARGETAUTH=" + braced(pg_password)),
                  SQL_SUCCESS)
            << shown(c.records());
        EXPECT_EQ(c.text_info(SQL_USER_NAME), pg_role);
    }
    app_connection c;
    EXPECT_EQ(c.connect("qm_bridge_pg", pg_role, pg_password.c_str()), SQL_SUCCESS) << shown(c.records());
    EXPECT_EQ(c.text_info(SQL_USER_NAME), pg_role);
}

TEST_F(ClientConnect, AutocommitOffBeforeConnectingIsTheServersAnswer)
{
    app_connection c;
    ASSERT_EQ(SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_EQ(c.driver_connect("DSN=qm_bridge_pg"), SQL_SUCCESS) << shown(c.records());
    const int asked = qmtest::rpc_calls_since("sql_get_connect_attr_integer");
    SQLUINTEGER value = 99;
    EXPECT_EQ(SQLGetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_SUCCESS) << shown(c.records());
    EXPECT_EQ(value, SQL_AUTOCOMMIT_OFF);
    EXPECT_EQ(qmtest::rpc_calls_since("sql_get_connect_attr_integer"), asked + 1) << "the server was asked";
}

TEST_F(ClientConnect, FunctionsAreTheServerDriverManagersOwn)
{
    app_connection bridge;
    ASSERT_EQ(bridge.driver_connect("DSN=qm_bridge_sqlite"), SQL_SUCCESS) << shown(bridge.records());
    app_connection direct;
    ASSERT_TRUE(SQL_SUCCEEDED(direct.driver_connect("DSN=qm_sqlite"))) << shown(direct.records());
    SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    SQLUSMALLINT direct_bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    ASSERT_EQ(SQLGetFunctions(bridge.dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
    ASSERT_EQ(SQLGetFunctions(direct.dbc, SQL_API_ODBC3_ALL_FUNCTIONS, direct_bitmap), SQL_SUCCESS);
    EXPECT_EQ(std::memcmp(bitmap, direct_bitmap, sizeof bitmap), 0);
}

// The link dies under the connection: the next remote call says so, the
// connection reads dead, and SQLDisconnect ends it without asking anyone.
TEST_F(ClientConnect, AKilledServingProcessLeavesADeadConnectionToDisconnect)
{
    const std::vector<pid_t> before = serving_processes(listener);
    app_connection c;
    ASSERT_EQ(c.driver_connect("DSN=qm_bridge_sqlite"), SQL_SUCCESS) << shown(c.records());
    pid_t serving = -1;
    for (pid_t p : serving_processes(listener))
        if (std::find(before.begin(), before.end(), p) == before.end())
            serving = p;
    ASSERT_GT(serving, 0);
    ASSERT_EQ(::kill(serving, SIGKILL), 0);
    for (int i = 0; i < 200 && ::kill(serving, 0) == 0 && qmtest::children_of(listener, true).empty(); ++i)
        ::usleep(20 * 1000);

    SQLUINTEGER dead = 7;
    EXPECT_EQ(SQLGetConnectAttr(c.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, SQL_CD_FALSE) << "nothing has failed yet";
    SQLRETURN info = SQL_SUCCESS;
    c.text_info(SQL_DBMS_NAME, &info);
    EXPECT_EQ(info, SQL_ERROR);
    EXPECT_NE(find_state(c.records(), "08S01"), nullptr) << shown(c.records());
    EXPECT_EQ(SQLGetConnectAttr(c.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, SQL_CD_TRUE);
    const int disconnects = qmtest::rpc_calls_since("sql_disconnect");
    EXPECT_EQ(c.disconnect(), SQL_SUCCESS) << shown(c.records());
    EXPECT_EQ(qmtest::rpc_calls_since("sql_disconnect"), disconnects) << "no remote call";
}

// The dialogue for a data source that names no server: what is missing,
// then the server's data sources, then the connect to the one chosen.
TEST_F(ClientConnect, TheBrowseDialogueListsTheServersDataSources)
{
    app_connection c;
    auto browse = [&](std::string in, std::string &out) {
        char buffer[2048] = {};
        SQLSMALLINT length = -1;
        const SQLRETURN rc = c.note(SQLBrowseConnect(c.dbc, reinterpret_cast<SQLCHAR *>(in.data()), SQL_NTS,
                                                     reinterpret_cast<SQLCHAR *>(buffer), sizeof buffer, &length));
        out = buffer;
        EXPECT_EQ(length, static_cast<SQLSMALLINT>(out.size()));
        return rc;
    };
    std::string out;
    EXPECT_EQ(browse("DSN=qm_bridge_bare", out), SQL_NEED_DATA) << shown(c.records());
    EXPECT_EQ(out, "DSN=qm_bridge_bare;LOGONUSER=qmtest1;SERVERPORT:ServerPort=?;*LOGONAUTH:Logon Auth=?;"
                   "*TARGETUSER:Target User=?;*TARGETAUTH:Target Auth=?;");
    EXPECT_EQ(browse("DSN=qm_bridge_bare;LOGONUSER=qmtest1;SERVERPORT=127.0.0.1:8888;LOGONAUTH=secret1", out),
              SQL_NEED_DATA)
        << shown(c.records());
    // The server's system data sources, as its driver manager lists them:
    // the sections of the cluster's odbc.ini in their order, its own [ODBC]
    // section among them.
    std::string sections;
    const std::string ini = qmtest::read_file(cluster_ini);
    for (std::size_t at = ini.find('['); at != std::string::npos; at = ini.find('[', at + 1))
        if (at == 0 || ini[at - 1] == '\n')
            sections += (sections.empty() ? "" : ",") + ini.substr(at + 1, ini.find(']', at) - at - 1);
    EXPECT_EQ(out, "TARGETDSN:Target DSN={" + sections + "};");
    EXPECT_EQ(browse("TARGETDSN=qm_sqlite", out), SQL_SUCCESS) << shown(c.records());
    // The keywords of the calls after the first.
    EXPECT_EQ(out, "DSN=qm_bridge_bare;LOGONUSER=qmtest1;SERVERPORT=127.0.0.1:8888;LOGONAUTH=secret1;"
                   "TARGETDSN=qm_sqlite;");
    EXPECT_EQ(c.text_info(SQL_DBMS_NAME), "SQLite");
}

// Every log of both sides on and the client's RPC trace of calls and
// values: a logon and a connect with passwords holding ';' and '}' succeed,
// and no password of the suite is in anything the run wrote, in any case,
// nor as hexadecimal.
TEST_F(ClientConnect, NoPasswordReachesAnyLog)
{
    ASSERT_TRUE(set_os_password("qmtest2", os_password));
    ASSERT_TRUE(role_made);
    {
        app_connection c;
        EXPECT_EQ(c.driver_connect("DSN=qm_bridge_pg;LOGONUSER=qmtest2;LOGONAUTH=" + braced(os_password) +
                                   ";TARGETUSER=" + pg_role + ";TARGETAUTH=" + braced(pg_password)),
                  SQL_SUCCESS)
            << shown(c.records());
        EXPECT_EQ(c.text_info(SQL_USER_NAME), pg_role);
    }
    // The logs looked at: the client's trace, its RPC trace of values, and
    // the serving processes' logs.
    ASSERT_NE(qmtest::read_file(kiv_paths::rpc_trace).find("Calling function: sql_driver_connect"), std::string::npos);
    ASSERT_NE(qmtest::read_file(client_trace).find("SQLDriverConnect("), std::string::npos);
    bool server_logs = false;
    for (const auto &entry : std::filesystem::directory_iterator(log_dir))
        server_logs = server_logs || (entry.path().filename().string().rfind("qmkivserver.log_", 0) == 0 &&
                                      entry.file_size() > 0);
    ASSERT_TRUE(server_logs);

    const std::string passwords[] = {os_password, pg_password, wrong_logon, wrong_target, decoy_password, "secret1"};
    for (const auto &entry : std::filesystem::recursive_directory_iterator("/tmp")) {
        // The files this test wrote itself hold the data sources' logon.
        if (!entry.is_regular_file() || entry.path().extension() == ".ini")
            continue;
        const std::string text = qmtest::read_file(entry.path());
        const std::string as_lower = lower(text);
        const std::string digits = hex_digits_of(text);
        for (const std::string &password : passwords) {
            EXPECT_EQ(as_lower.find(lower(password)), std::string::npos) << password << " in " << entry.path();
            EXPECT_EQ(digits.find(hex_of(password)), std::string::npos) << password << " as hex in " << entry.path();
        }
    }
}
