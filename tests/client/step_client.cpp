// The step-driven test client of the server's RPC session, built on the
// generated client stubs: connects to host:port over the TCP transport,
// negotiates, runs the steps named on the command line in order and prints
// one line per step with what came back, so that shell and GoogleTest tests
// can drive a serving process, and compare its ODBC answers with the driver
// manager's own, without the ODBC driver.
//
//   step_client HOST PORT STEP...
//
// The steps and their lines are in the table `steps` below (also printed by
// the usage text). Before the steps: "connect=0", or "connect=1 code=C
// text=T" and status 2. A step whose call fails in the RPC runtime prints
// "rpc-error code=C text=T" instead of its line and ends the run with status
// 2; an unknown step or a missing argument prints "unknown step S" and ends
// it with status 2. A failed ODBC call is an answer like any other: its line
// is printed ("diag N STATE NATIVE TEXT" lines follow for each record after
// a failed connect or execution) and the run goes on.
//
// Environment: STEP_CLIENT_PASSWORD the logon password, scrambled with the
// second variant once "server-attr 2" succeeded, else the first (several
// passwords separated by blanks: the n-th logon step takes the n-th, and the
// last one again once they run out); and
// STEP_CLIENT_RETRY attempts to connect, 100 ms apart (default 1), for a
// server that is still starting. No password and no connection string is
// ever printed.
#include "logon_scramble.h"
#include "qmrpc.h"
#include "rpc_call.h"
#include "rpc_client_calls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

constexpr char interface_uuid[] = "1999-1014-0000000001";
constexpr char tcp_driver[] = "*BSD Driver";
constexpr char connect_timeout_seconds[] = "5";
constexpr int retry_pause_us = 100 * 1000;
constexpr std::int32_t default_capacity = 256;
constexpr std::int32_t max_capacity = 65536;
constexpr SQLINTEGER second_variant_attribute = 2;
constexpr SQLSMALLINT max_diag_records = 20;

// What the steps share: the connection and the handles they made.
struct session {
    RpcHandle *rpc = nullptr;
    bool second_variant = false;
    std::uint32_t env = 0;
    std::uint32_t dbc = 0;
    std::uint32_t stmt = 0;  // the statement of the statement steps
    int logons = 0;  // logon steps run so far
};

// A step's words after its name; optional ones are numbers.
struct step_args {
    char **word;
    int optional_given;
};

struct step {
    std::string_view name;
    int words;     // required words after the name
    int optional;  // optional numeric words after those
    const char *usage;
    bool (*run)(session &s, const step_args &a);  // false: stop with status 2
};

const char *error_text(RpcHandle *rpc, int *code)
{
    const char *text = nullptr;
    *code = RPCReportError(rpc, &text);
    return text != nullptr ? text : "";
}

// True (and the error printed) when the last call failed in the runtime.
bool rpc_failed(RpcHandle *rpc)
{
    int code = 0;
    const char *text = error_text(rpc, &code);
    if (code == 0)
        return false;
    std::printf("rpc-error code=%d text=%s\n", code, text);
    return true;
}

// The scrambled form of a text, in a buffer that is wiped after use; room
// for a prefix of unscrambled bytes before it.
struct scrambled {
    std::vector<char> bytes;
    scrambled(std::string_view prefix, const char *plain, bool second)
    {
        const std::size_t n = std::strlen(plain);
        bytes.assign(prefix.size() + 2 * n + 1, '\0');
        std::memcpy(bytes.data(), prefix.data(), prefix.size());
        std::memcpy(bytes.data() + prefix.size(), plain, n);
        faze(bytes.data() + prefix.size(), second ? FAZE_SCRAMBLE_2 : FAZE_SCRAMBLE_1);
    }
    ~scrambled() { kiv_wipe(bytes.data(), bytes.size()); }
    scrambled(const scrambled &) = delete;
    scrambled &operator=(const scrambled &) = delete;
    const char *text() const { return bytes.data(); }
};

void print_diags(RpcHandle *rpc, SQLSMALLINT type, std::uint32_t handle)
{
    for (SQLSMALLINT n = 1; n < max_diag_records; ++n) {
        char state[6] = {};
        char message[1024] = {};
        std::int32_t length = sizeof message;
        SQLINTEGER native = 0;
        SQLSMALLINT text_length = 0;
        if (!SQL_SUCCEEDED(sql_get_diag_rec(rpc, type, handle, n, state, &native, &length, message, sizeof message,
                                            &text_length)))
            break;
        std::printf("diag %d %.5s %ld %s\n", n, state, static_cast<long>(native), message);
    }
}

SQLINTEGER number(const char *word)
{
    return static_cast<SQLINTEGER>(std::atoi(word));
}

// ---- The session calls ---------------------------------------------------

bool server_info(session &s, const step_args &a)
{
    const SQLINTEGER id = number(a.word[0]);
    std::int32_t length = a.optional_given > 0 ? number(a.word[1]) : default_capacity;
    if (length < 0 || length > max_capacity)
        length = default_capacity;
    std::vector<char> block(static_cast<std::size_t>(length) + 1, '\0');
    const std::int32_t result = server_get_info(s.rpc, id, &length, length > 0 ? block.data() : nullptr);
    if (rpc_failed(s.rpc))
        return false;
    std::printf("server-info %ld result=%d length=%d text=%s\n", static_cast<long>(id), result, length,
                block.data());
    return true;
}

bool server_attr(session &s, const step_args &a)
{
    const SQLINTEGER id = number(a.word[0]);
    const std::int32_t result = server_set_attribute(s.rpc, id, 2, "1");
    if (rpc_failed(s.rpc))
        return false;
    if (id == second_variant_attribute && result == 0)
        s.second_variant = true;
    std::printf("server-attr %ld result=%d\n", static_cast<long>(id), result);
    return true;
}

// The password of the n-th logon (from 0) out of the blank-separated list.
std::string nth_password(int n)
{
    const char *list = std::getenv("STEP_CLIENT_PASSWORD");
    std::string_view rest = list != nullptr ? list : "";
    std::string_view word;
    for (int i = 0; i <= n && !rest.empty(); ++i) {
        const std::size_t blank = rest.find(' ');
        word = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    return std::string(word);
}

bool logon(session &s, const step_args &a)
{
    std::string password = nth_password(s.logons++);
    const scrambled secret("", password.c_str(), s.second_variant);
    kiv_wipe(password.data(), password.size());
    const std::int32_t result = authenticate(s.rpc, a.word[0], secret.text());
    if (rpc_failed(s.rpc))
        return false;
    std::printf("logon %s result=%d\n", a.word[0], result);
    return true;
}

bool hold(session &, const step_args &)
{
    std::printf("held\n");
    std::fflush(stdout);
    char discard[256];
    while (std::fgets(discard, sizeof discard, stdin) != nullptr) {
    }
    return true;
}

// ---- Environment and connection ------------------------------------------

bool alloc(session &s, SQLSMALLINT type, std::uint32_t parent, std::uint32_t *out, const char *name)
{
    const SQLRETURN result = sql_alloc_handle(s.rpc, SQL_OV_ODBC3, type, parent, out);
    if (rpc_failed(s.rpc))
        return false;
    std::printf("%s result=%d handle=%u\n", name, result, *out);
    return true;
}

bool alloc_env(session &s, const step_args &)
{
    return alloc(s, SQL_HANDLE_ENV, 0, &s.env, "alloc-env");
}

bool alloc_dbc(session &s, const step_args &)
{
    return alloc(s, SQL_HANDLE_DBC, s.env, &s.dbc, "alloc-dbc");
}

bool odbc_version(session &s, const step_args &a)
{
    const SQLINTEGER version = number(a.word[0]);
    const SQLRETURN result = sql_set_env_attr(s.rpc, s.env, SQL_ATTR_ODBC_VERSION, version);
    if (rpc_failed(s.rpc))
        return false;
    std::printf("odbc-version %ld result=%d\n", static_cast<long>(version), result);
    return true;
}

// The remote string travels scrambled with the variant agreed, after two
// bytes the server skips; the completed string comes back as as many 'x'.
bool driver_connect(session &s, const step_args &a)
{
    const scrambled remote("xx", a.word[0], s.second_variant);
    char completed[512];
    std::int32_t completed_length = sizeof completed;
    const SQLRETURN result =
        sql_driver_connect(s.rpc, s.dbc, static_cast<std::int32_t>(std::strlen(remote.text())), remote.text(),
                           &completed_length, completed, sizeof completed, SQL_DRIVER_NOPROMPT);
    if (rpc_failed(s.rpc))
        return false;
    const bool all_x = completed_length >= 0 && completed_length <= static_cast<std::int32_t>(sizeof completed) &&
                       std::all_of(completed, completed + completed_length, [](char c) { return c == 'x'; });
    std::printf("driver-connect result=%d length=%d allx=%d\n", result, completed_length, all_x ? 1 : 0);
    if (!SQL_SUCCEEDED(result))
        print_diags(s.rpc, SQL_HANDLE_DBC, s.dbc);
    return true;
}

bool info(session &s, const step_args &a)
{
    const auto type = static_cast<SQLSMALLINT>(number(a.word[0]));
    char text[512] = {};
    std::int32_t length = sizeof text;
    SQLSMALLINT string_length = 0;
    const SQLRETURN result = sql_get_info_string(s.rpc, s.dbc, type, &length, text, sizeof text, &string_length);
    if (rpc_failed(s.rpc))
        return false;
    std::printf("info %d result=%d text=%s\n", type, result, text);
    return true;
}

bool integer(session &s, const step_args &a)
{
    const auto type = static_cast<SQLSMALLINT>(number(a.word[0]));
    SQLINTEGER value = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN result = sql_get_info_integer(s.rpc, s.dbc, type, &value, sizeof value, &length);
    if (rpc_failed(s.rpc))
        return false;
    std::printf("integer %d result=%d value=%ld\n", type, result, static_cast<long>(value));
    return true;
}

bool functions(session &s, const step_args &)
{
    SQLSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    const SQLRETURN result = sql_get_functions_odbc3_all(s.rpc, s.dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bits);
    if (rpc_failed(s.rpc))
        return false;
    std::printf("functions result=%d bits=", result);
    for (const SQLSMALLINT b : bits)
        std::printf("%04x", static_cast<unsigned>(static_cast<SQLUSMALLINT>(b)));
    std::printf("\n");
    return true;
}

bool autocommit(session &s, const step_args &a)
{
    const SQLLEN wanted = std::string_view(a.word[0]) == "on" ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    const SQLRETURN set = sql_set_connect_attr_long(s.rpc, s.dbc, SQL_ATTR_AUTOCOMMIT, wanted, 0);
    if (rpc_failed(s.rpc))
        return false;
    SQLLEN value = -1;
    const SQLRETURN get = sql_get_connect_attr_integer(s.rpc, s.dbc, SQL_ATTR_AUTOCOMMIT, &value);
    if (rpc_failed(s.rpc))
        return false;
    std::printf("autocommit set=%d get=%d value=%ld\n", set, get, static_cast<long>(value));
    return true;
}

// A connection attribute set as a text or as a number.
bool attr_text(session &s, const step_args &a)
{
    const SQLINTEGER attribute = std::atoi(a.word[0]);
    const char *text = a.word[1];
    const SQLRETURN result = sql_set_connect_attr_strbin(s.rpc, s.dbc, attribute,
                                                         static_cast<std::int32_t>(std::strlen(text) + 1), text, SQL_NTS);
    if (rpc_failed(s.rpc))
        return false;
    std::printf("attr-text %ld result=%d\n", static_cast<long>(attribute), result);
    return true;
}

bool attr_number(session &s, const step_args &a)
{
    const SQLINTEGER attribute = std::atoi(a.word[0]);
    const SQLRETURN result =
        sql_set_connect_attr_long(s.rpc, s.dbc, attribute, std::atol(a.word[1]), SQL_IS_INTEGER);
    if (rpc_failed(s.rpc))
        return false;
    std::printf("attr-number %ld result=%d\n", static_cast<long>(attribute), result);
    return true;
}

// One SQL text on a statement of its own, freed afterwards.
bool exec(session &s, const step_args &a)
{
    const char *text = a.word[0];
    std::uint32_t stmt = 0;
    SQLRETURN result = sql_alloc_handle(s.rpc, SQL_OV_ODBC3, SQL_HANDLE_STMT, s.dbc, &stmt);
    if (rpc_failed(s.rpc))
        return false;
    if (SQL_SUCCEEDED(result)) {
        result = sql_exec_direct(s.rpc, stmt, static_cast<std::int32_t>(std::strlen(text) + 1), text);
        if (rpc_failed(s.rpc))
            return false;
    }
    std::printf("exec result=%d\n", result);
    if (!SQL_SUCCEEDED(result))
        print_diags(s.rpc, stmt != 0 ? SQL_HANDLE_STMT : SQL_HANDLE_DBC, stmt != 0 ? stmt : s.dbc);
    if (stmt != 0) {
        sql_free_handle(s.rpc, SQL_HANDLE_STMT, stmt);
        if (rpc_failed(s.rpc))
            return false;
    }
    return true;
}

// ---- The statement steps, on the session's statement ------------------------

// The line "NAME result=R" and, after a failure, the statement's records.
bool stmt_line(session &s, const char *name, SQLRETURN result)
{
    if (rpc_failed(s.rpc))
        return false;
    std::printf("%s result=%d\n", name, result);
    if (!SQL_SUCCEEDED(result) && result != SQL_NO_DATA && result != SQL_INVALID_HANDLE)
        print_diags(s.rpc, SQL_HANDLE_STMT, s.stmt);
    return true;
}

bool alloc_stmt(session &s, const step_args &)
{
    return alloc(s, SQL_HANDLE_STMT, s.dbc, &s.stmt, "alloc-stmt");
}

bool prepare(session &s, const step_args &a)
{
    const char *text = a.word[0];
    return stmt_line(s, "prepare",
                     sql_prepare(s.rpc, s.stmt, static_cast<std::int32_t>(std::strlen(text) + 1), text, SQL_NTS));
}

bool execute(session &s, const step_args &)
{
    return stmt_line(s, "execute", sql_execute(s.rpc, s.stmt));
}

bool exec_direct(session &s, const step_args &a)
{
    const char *text = a.word[0];
    return stmt_line(s, "exec-direct",
                     sql_exec_direct(s.rpc, s.stmt, static_cast<std::int32_t>(std::strlen(text) + 1), text));
}

bool more_results(session &s, const step_args &)
{
    return stmt_line(s, "more-results", sql_more_results(s.rpc, s.stmt));
}

bool fetch(session &s, const step_args &)
{
    return stmt_line(s, "fetch", sql_fetch(s.rpc, s.stmt));
}

bool free_stmt(session &s, const step_args &a)
{
    const auto option = static_cast<SQLSMALLINT>(number(a.word[0]));
    const SQLRETURN result = sql_free_stmt(s.rpc, s.stmt, option);
    if (rpc_failed(s.rpc))
        return false;
    std::printf("free-stmt %d result=%d\n", option, result);
    return true;
}

bool num_cols(session &s, const step_args &)
{
    SQLSMALLINT count = -1;
    const SQLRETURN result = sql_num_result_cols(s.rpc, s.stmt, &count);
    if (rpc_failed(s.rpc))
        return false;
    std::printf("num-cols result=%d count=%d\n", result, count);
    return true;
}

bool row_count(session &s, const step_args &)
{
    SQLLEN count = -9;
    const SQLRETURN result = sql_row_count(s.rpc, s.stmt, &count);
    if (rpc_failed(s.rpc))
        return false;
    std::printf("row-count result=%d count=%ld\n", result, static_cast<long>(count));
    return true;
}

bool describe(session &s, const step_args &a)
{
    const auto column = static_cast<SQLSMALLINT>(number(a.word[0]));
    char name[128] = {};
    std::int32_t length = sizeof name - 1;
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    const SQLRETURN result = sql_describe_col(s.rpc, s.stmt, column, &length, name, sizeof name - 1, &name_length,
                                              &type, &size, &digits, &nullable);
    if (rpc_failed(s.rpc))
        return false;
    std::printf("describe %d result=%d name=%s type=%d size=%lu digits=%d nullable=%d\n", column, result, name, type,
                static_cast<unsigned long>(size), digits, nullable);
    return true;
}

bool col_attr(session &s, const step_args &a)
{
    const auto column = static_cast<SQLSMALLINT>(number(a.word[0]));
    const auto field = static_cast<SQLSMALLINT>(number(a.word[1]));
    char text[128] = {};
    std::int32_t length = sizeof text - 1;
    SQLSMALLINT text_length = 0;
    SQLLEN value = 0;
    const SQLRETURN result =
        sql_col_attribute(s.rpc, s.stmt, column, field, &length, text, sizeof text - 1, &text_length, &value);
    if (rpc_failed(s.rpc))
        return false;
    std::printf("col-attr %d %d result=%d text=%s number=%ld\n", column, field, result, text,
                static_cast<long>(value));
    return true;
}

// A call on the connection whose line is its name and result.
template <SQLRETURN (*call)(session &)>
bool result_line(session &s, const char *name)
{
    const SQLRETURN result = call(s);
    if (rpc_failed(s.rpc))
        return false;
    std::printf("%s result=%d\n", name, result);
    return true;
}

SQLRETURN commit(session &s)
{
    return sql_end_tran(s.rpc, SQL_HANDLE_DBC, s.dbc, SQL_COMMIT);
}
SQLRETURN disconnect_dbc(session &s)
{
    return sql_disconnect(s.rpc, s.dbc);
}
SQLRETURN free_dbc(session &s)
{
    return sql_free_handle(s.rpc, SQL_HANDLE_DBC, s.dbc);
}
SQLRETURN free_env(session &s)
{
    return sql_free_handle(s.rpc, SQL_HANDLE_ENV, s.env);
}

constexpr step steps[] = {
    {"server-info", 1, 1, "server-info ID [CAPACITY]  server_get_info -> server-info ID result=R length=L text=T",
     server_info},
    {"server-attr", 1, 0, "server-attr ID    server_set_attribute -> server-attr ID result=R", server_attr},
    {"logon", 1, 0, "logon USER        authenticate -> logon USER result=R", logon},
    {"alloc-env", 0, 0, "alloc-env         -> alloc-env result=R handle=H", alloc_env},
    {"odbc-version", 1, 0, "odbc-version V    the environment's SQL_ATTR_ODBC_VERSION -> odbc-version V result=R",
     odbc_version},
    {"alloc-dbc", 0, 0, "alloc-dbc         on the environment -> alloc-dbc result=R handle=H", alloc_dbc},
    {"driver-connect", 1, 0,
     "driver-connect CONNECTION-STRING  -> driver-connect result=R length=L allx=0|1, diag lines after a failure",
     driver_connect},
    {"info", 1, 0, "info TYPE         SQLGetInfo of a text -> info TYPE result=R text=X", info},
    {"integer", 1, 0, "integer TYPE      SQLGetInfo of a number -> integer TYPE result=R value=V", integer},
    {"functions", 0, 0, "functions         SQLGetFunctions, all of ODBC 3 -> functions result=R bits=HEX", functions},
    {"autocommit", 1, 0, "autocommit on|off set, then read back -> autocommit set=R get=R value=V", autocommit},
    {"attr-text", 2, 0, "attr-text ID TEXT  a connection attribute as text -> attr-text ID result=R", attr_text},
    {"attr-number", 2, 0, "attr-number ID N  a connection attribute as a number -> attr-number ID result=R",
     attr_number},
    {"exec", 1, 0, "exec SQL          on a statement of its own -> exec result=R, diag lines after a failure", exec},
    {"alloc-stmt", 0, 0, "alloc-stmt        on the connection, the statement of the steps below -> alloc-stmt result=R "
     "handle=H", alloc_stmt},
    {"prepare", 1, 0, "prepare SQL       -> prepare result=R, diag lines after a failure", prepare},
    {"execute", 0, 0, "execute           -> execute result=R, diag lines after a failure", execute},
    {"exec-direct", 1, 0, "exec-direct SQL   -> exec-direct result=R, diag lines after a failure", exec_direct},
    {"more-results", 0, 0, "more-results      -> more-results result=R", more_results},
    {"fetch", 0, 0, "fetch             -> fetch result=R", fetch},
    {"num-cols", 0, 0, "num-cols          -> num-cols result=R count=N", num_cols},
    {"row-count", 0, 0, "row-count         -> row-count result=R count=N", row_count},
    {"describe", 1, 0, "describe N        -> describe N result=R name=X type=T size=S digits=D nullable=U", describe},
    {"col-attr", 2, 0, "col-attr N FIELD  -> col-attr N FIELD result=R text=X number=V", col_attr},
    {"free-stmt", 1, 0, "free-stmt OPTION  SQLFreeStmt -> free-stmt OPTION result=R", free_stmt},
    {"endtran", 0, 0, "endtran           commit the connection -> endtran result=R",
     [](session &s, const step_args &) { return result_line<commit>(s, "endtran"); }},
    {"disconnect", 0, 0, "disconnect        -> disconnect result=R",
     [](session &s, const step_args &) { return result_line<disconnect_dbc>(s, "disconnect"); }},
    {"free-dbc", 0, 0, "free-dbc          -> free-dbc result=R",
     [](session &s, const step_args &) { return result_line<free_dbc>(s, "free-dbc"); }},
    {"free-env", 0, 0, "free-env          -> free-env result=R",
     [](session &s, const step_args &) { return result_line<free_env>(s, "free-env"); }},
    {"hold", 0, 0, "hold              prints \"held\", waits until standard input ends", hold},
};

const step *find_step(std::string_view name)
{
    for (const step &st : steps)
        if (st.name == name)
            return &st;
    return nullptr;
}

bool is_number(const char *word)
{
    return word[0] >= '0' && word[0] <= '9';
}

int run_steps(session &s, int argc, char **argv)
{
    for (int i = 0; i < argc; ++i) {
        const step *st = find_step(argv[i]);
        if (st == nullptr || i + st->words >= argc) {
            std::printf("unknown step %s\n", argv[i]);
            return 2;
        }
        step_args a{argv + i + 1, 0};
        i += st->words;
        while (a.optional_given < st->optional && i + 1 < argc && is_number(argv[i + 1])) {
            ++a.optional_given;
            ++i;
        }
        const bool go_on = st->run(s, a);
        std::fflush(stdout);
        if (!go_on)
            return 2;
    }
    return 0;
}

void drop(RpcHandle *rpc)
{
    if (rpc == nullptr)
        return;
    RPCDisconnect(rpc);
    RPCTerminate(rpc);
    RPCFreeHandle(rpc);
}

// One attempt; the handle when connected, else null with the reason printed
// when last is set.
RpcHandle *connect_once(const char *host, const char *port, bool last)
{
    RpcHandle *rpc = RPCAllocHandle();
    if (rpc == nullptr)
        return nullptr;
    int transport = -1;
    if (RPCInitialise(rpc, RPC_MODE_CLIENT, -1) == 0) {
        for (int i = 0;; ++i) {
            const char *name = nullptr;
            const char *description = nullptr;
            if (RPCEnumerateTransports(rpc, i, &name, &description) != 0)
                break;
            if (name != nullptr && std::strcmp(name, tcp_driver) == 0)
                transport = i;
        }
    }
    if (transport >= 0 &&
        RPCSetTransportOpts(rpc, transport, host, port, nullptr, nullptr, nullptr, nullptr,
                            connect_timeout_seconds) == 0 &&
        RPCConnect(rpc, interface_uuid, 1, 0) == 0)
        return rpc;
    if (last) {
        int code = 0;
        const char *text = error_text(rpc, &code);
        std::printf("connect=1 code=%d text=%s\n", code, text);
    }
    drop(rpc);
    return nullptr;
}

void usage()
{
    std::fputs("usage: step_client HOST PORT STEP...\nsteps:\n", stderr);
    for (const step &st : steps)
        std::fprintf(stderr, "  %s\n", st.usage);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        usage();
        return 2;
    }
    int attempts = 1;
    if (const char *retry = std::getenv("STEP_CLIENT_RETRY"))
        attempts = std::max(1, std::atoi(retry));
    session s;
    for (int a = 1; a <= attempts && s.rpc == nullptr; ++a) {
        s.rpc = connect_once(argv[1], argv[2], a == attempts);
        if (s.rpc == nullptr && a < attempts)
            usleep(retry_pause_us);
    }
    if (s.rpc == nullptr)
        return 2;
    std::printf("connect=0\n");
    std::fflush(stdout);
    const int status = run_steps(s, argc - 3, argv + 3);
    drop(s.rpc);
    return status;
}
