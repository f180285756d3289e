// kivping: the administrator's connection test from a client machine, built
// twice from this file: kivpings, statically linked with everything compiled
// in, for a machine where nothing else of ours or of unixODBC is installed,
// and kivpingd, linked with our shared libraries.
//
//   kivping [-h host | -d ODBC_connection_string] {-t port}
//           {-u osuser -p ospassword} {-e}
//
// -h opens a QuillRPC connection to the server, reports its version and
// name, and logs on when both -u and -p are given. -d opens an ODBC
// connection through the client's entry points themselves, as an
// application would but without a driver manager, and reports what the
// remote data source says about itself; -h is then not used. Progress goes
// to standard output, every failure to standard error (standard output is
// flushed first, so that a line still open, such as "Attempting
// connection...", keeps its place in a terminal and in a pipe). Exit status:
// 0 the test passed, 2 it failed, 1 a usage error.
//
// The password never shows: -p's value is overwritten in argv as soon as it
// is read; every buffer that holds it (the program's copy, the connection
// string, the completed string, the scrambled form) is wiped when it goes;
// the echoed connection strings show the values of PWD, TARGETAUTH and
// LOGONAUTH as xxxx.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <sys/time.h>

#include "kiv_log_secrets.h"
#include "kivping_elapsed.h"
#include "logon_scramble.h"
#include "qmrpc.h"
#include "rpc_call.h"
#include "rpc_client_calls.h"

namespace {

constexpr int STATUS_PASSED = 0;
constexpr int STATUS_USAGE = 1;
constexpr int STATUS_FAILED = 2;

constexpr char DEFAULT_PORT[] = "8888";
constexpr int TCP_TRANSPORT = 1;
constexpr char IDLE_TIMEOUT_SECONDS[] = "60";
constexpr char INTERFACE_ID[] = "1999-1014-0000000001";
constexpr int PROTOCOL_MAJOR = 1;
constexpr int PROTOCOL_MINOR = 0;

// The server's information items and its scrambling attribute.
constexpr SQLINTEGER SERVER_INFO_VERSION = 1;
constexpr SQLINTEGER SERVER_INFO_NAME = 2;
constexpr SQLINTEGER SERVER_HAS_FAZE2 = 3;
constexpr SQLINTEGER SERVER_ATTR_USE_FAZE2 = 2;

// Buffer sizes, part of what the program prints: an answer longer than its
// buffer is shown cut.
constexpr std::int32_t SERVER_INFO_BYTES = 100;
constexpr SQLSMALLINT OUT_CONNECTION_BYTES = 256;
constexpr SQLSMALLINT INFO_BYTES = 100;
constexpr SQLSMALLINT DIAG_MESSAGE_BYTES = 256;

constexpr char USAGE[] =
    "kivping [-h host | -d ODBC_connection_string] {-t port}\n"
    "        {-u osuser -p ospassword} {-e}\n"
    "  -h host          the machine where the KIV Server runs\n"
    "  -d string        an ODBC connection string: attribute=value pairs\n"
    "                   separated by semicolons; with -u and/or -p a LogonUser\n"
    "                   and a LogonAuth pair are added at its end\n"
    "  -t port          the port on which the KIV Server listens (8888)\n"
    "  -u osuser        a valid user name on the host operating system\n"
    "  -p ospassword    that user's password\n"
    "  -e               show the time the requested operation took\n";

// Standard error, after what standard output holds.
__attribute__((format(printf, 1, 2))) void complain(const char *format, ...)
{
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// A buffer that holds, or may come to hold, a secret: zeroed when made,
// wiped when it goes. Empty (ok() false) when memory was short.
class secret_buffer {
public:
    secret_buffer() = default;
    explicit secret_buffer(std::size_t size) : bytes_(static_cast<char *>(std::calloc(size, 1)))
    {
        size_ = bytes_ != nullptr ? size : 0;
    }
    ~secret_buffer() { release(); }
    secret_buffer(secret_buffer &&other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0))
    {
    }
    secret_buffer &operator=(secret_buffer &&other) noexcept
    {
        if (this != &other) {
            release();
            bytes_ = std::exchange(other.bytes_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    secret_buffer(const secret_buffer &) = delete;
    secret_buffer &operator=(const secret_buffer &) = delete;

    // A terminated copy of text.
    static secret_buffer copy_of(std::string_view text)
    {
        secret_buffer b(text.size() + 1);
        if (b.ok())
            std::memcpy(b.bytes_, text.data(), text.size());
        return b;
    }

    bool ok() const { return bytes_ != nullptr; }
    char *data() const { return bytes_; }
    std::size_t size() const { return size_; }

private:
    void release()
    {
        if (bytes_ != nullptr)
            kiv_wipe(bytes_, size_);
        std::free(bytes_);
        bytes_ = nullptr;
        size_ = 0;
    }
    char *bytes_ = nullptr;
    std::size_t size_ = 0;
};

struct options {
    const char *host = nullptr;
    const char *connection = nullptr;  // -d
    const char *port = nullptr;
    const char *user = nullptr;
    secret_buffer password;  // -p's value (ok() when given)
    bool timing = false;
};

enum class parsed { ok, usage, no_memory };

// Overwrites an argument in place, so that ps and /proc/<pid>/cmdline no
// longer show it.
void hide_argument(char *text)
{
    for (; *text != '\0'; ++text)
        *text = 'x';
}

// Every argument that begins with '-' is an option named by its second
// character; its value is the rest of the argument, else the next argument.
// The value is looked for before the letter is checked, so an unknown
// letter at the end reports the missing value. A later option replaces an
// earlier one; other arguments are ignored.
parsed parse(int argc, char **argv, options &o)
{
    for (int i = 1; i < argc; ++i) {
        char *arg = argv[i];
        if (arg[0] != '-')
            continue;
        const char letter = arg[1];
        if (letter == '\0') {
            complain("Invalid option %s\n", arg);
            return parsed::usage;
        }
        if (letter == 'e') {
            o.timing = true;
            continue;
        }
        char *value = arg[2] != '\0' ? arg + 2 : i + 1 < argc ? argv[++i] : nullptr;
        if (value == nullptr) {
            complain("Missing option value for -%c\n", letter);
            return parsed::usage;
        }
        switch (letter) {
        case 'd': o.connection = value; break;
        case 'h': o.host = value; break;
        case 't': o.port = value; break;
        case 'u': o.user = value; break;
        case 'p':
            o.password = secret_buffer::copy_of(value);
            hide_argument(value);
            if (!o.password.ok())
                return parsed::no_memory;
            break;
        default: complain("Option %c not recognised\n", letter); return parsed::usage;
        }
    }
    if (o.host == nullptr && o.connection == nullptr) {
        complain("No host or connection specified\n");
        return parsed::usage;
    }
    return parsed::ok;
}

// ---- The RPC test (-h) -------------------------------------------------------

const char *rpc_error_text(RpcHandle *h)
{
    const char *text = nullptr;
    RPCReportError(h, &text);
    return text != nullptr ? text : "";
}

// The handle's end in every case: each call refuses the states it does not
// apply to, so the three run whatever step failed.
struct rpc_session {
    RpcHandle *h;
    ~rpc_session()
    {
        RPCDisconnect(h);
        RPCTerminate(h);
        RPCFreeHandle(h);
    }
};

int transport_count(RpcHandle *h)
{
    int count = 0;
    const char *name = nullptr;
    const char *description = nullptr;
    while (RPCEnumerateTransports(h, count, &name, &description) == 0)
        ++count;
    return count;
}

// One server_get_info answer, as far as the length that came back and the
// buffer both reach; false when the call did not answer 0.
bool server_info(RpcHandle *h, SQLINTEGER id, char (&answer)[SERVER_INFO_BYTES], std::string_view *text)
{
    std::int32_t length = SERVER_INFO_BYTES;
    if (server_get_info(h, id, &length, answer) != 0)
        return false;
    const std::size_t within = static_cast<std::size_t>(std::clamp(length, std::int32_t{0}, SERVER_INFO_BYTES));
    *text = std::string_view(answer, strnlen(answer, within));
    return true;
}

// Prints the server's version and name; true when it offers the second
// scrambling variant.
bool examine_server(RpcHandle *h)
{
    std::printf("Examining Server...\n");
    char answer[SERVER_INFO_BYTES] = {};
    std::string_view text;
    if (server_info(h, SERVER_INFO_VERSION, answer, &text))
        std::printf("\tKIV Server Version: %.*s\n", static_cast<int>(text.size()), text.data());
    if (server_info(h, SERVER_INFO_NAME, answer, &text))
        std::printf("\tKIV Server Name: %.*s\n", static_cast<int>(text.size()), text.data());
    const bool second_variant = server_info(h, SERVER_HAS_FAZE2, answer, &text) && text == "1";
    // Asked whatever the answer: a server that does not know the attribute
    // refuses it and keeps the first variant.
    server_set_attribute(h, SERVER_ATTR_USE_FAZE2, 2, "1");
    return second_variant;
}

bool log_on(RpcHandle *h, const char *user, const secret_buffer &password, bool second_variant)
{
    std::printf("Trying to authenticate...");
    // Scrambled in place, in room for twice its length and a terminator.
    const std::size_t n = std::strlen(password.data());
    const secret_buffer scrambled(2 * n + 1);
    if (!scrambled.ok()) {
        complain("Failed to allocate memory for the password\n");
        return false;
    }
    std::memcpy(scrambled.data(), password.data(), n);
    faze(scrambled.data(), second_variant ? FAZE_SCRAMBLE_2 : FAZE_SCRAMBLE_1);
    const std::int32_t result = authenticate(h, user, scrambled.data());
    if (result != 0) {
        std::printf("Fail\n");
        complain("Authentication failure (error number %ld)\n", static_cast<long>(result));
        return false;
    }
    std::printf("OK\n");
    return true;
}

bool rpc_test(const options &o)
{
    RpcHandle *h = RPCAllocHandle();
    if (h == nullptr) {
        complain("Failed to allocate RPC handle. %s\n", "");
        return false;
    }
    const rpc_session session{h};
    if (RPCInitialise(h, RPC_MODE_CLIENT, 0) != 0) {
        complain("Failed to initialise RPC connection as client. %s\n", rpc_error_text(h));
        return false;
    }
    // A call the server announces with other argument kinds than this
    // program was built for counts as absent.
    RPCExpectCatalogue(h, rpc_client_catalogue);
    if (transport_count(h) == 0) {
        complain("Failed to find any transports\n");
        return false;
    }
    const char *port = o.port != nullptr ? o.port : DEFAULT_PORT;
    const char *password = o.password.ok() ? o.password.data() : nullptr;
    if (RPCSetTransportOpts(h, TCP_TRANSPORT, o.host, port, o.user, password, nullptr, IDLE_TIMEOUT_SECONDS,
                            nullptr) != 0) {
        complain("Failed to set RPC Transport options. %s\n", rpc_error_text(h));
        return false;
    }
    std::printf("Host: %s, Port: %s\n", o.host, port);
    std::printf("Attempting connection...");
    if (RPCConnect(h, INTERFACE_ID, PROTOCOL_MAJOR, PROTOCOL_MINOR) != 0) {
        complain("\n%s\n", rpc_error_text(h));
        return false;
    }
    std::printf("OK\n");
    const bool second_variant = examine_server(h);
    if (o.user != nullptr && o.password.ok())
        return log_on(h, o.user, o.password, second_variant);
    return true;
}

// ---- The ODBC test (-d) ------------------------------------------------------

// An ODBC handle of the client's, freed when it goes.
struct odbc_handle {
    SQLSMALLINT type;
    SQLHANDLE handle = SQL_NULL_HANDLE;
    ~odbc_handle()
    {
        if (handle != SQL_NULL_HANDLE)
            SQLFreeHandle(type, handle);
    }
};

void print_diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    for (int record = 1; record <= SHRT_MAX; ++record) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[DIAG_MESSAGE_BYTES] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRec(type, handle, static_cast<SQLSMALLINT>(record), state, &native, message,
                                           DIAG_MESSAGE_BYTES, &length);
        state[5] = '\0';
        message[DIAG_MESSAGE_BYTES - 1] = '\0';
        if (SQL_SUCCEEDED(rc))
            complain("%s:%ld:%ld:%s\n", reinterpret_cast<char *>(state), static_cast<long>(record),
                     static_cast<long>(native), reinterpret_cast<char *>(message));
        if (rc != SQL_SUCCESS)
            return;
    }
}

// The -d text with ";LogonUser=" and the user, and ";LogonAuth=" and the
// password, appended when given.
secret_buffer connection_text(const options &o)
{
    constexpr std::string_view user_key = ";LogonUser=";
    constexpr std::string_view password_key = ";LogonAuth=";
    const std::string_view parts[] = {
        o.connection,
        o.user != nullptr ? user_key : std::string_view(),
        o.user != nullptr ? std::string_view(o.user) : std::string_view(),
        o.password.ok() ? password_key : std::string_view(),
        o.password.ok() ? std::string_view(o.password.data()) : std::string_view(),
    };
    std::size_t size = 1;
    for (const std::string_view part : parts)
        size += part.size();
    secret_buffer text(size);
    if (!text.ok())
        return text;
    char *at = text.data();
    for (const std::string_view part : parts) {
        if (part.empty())
            continue;  // a part not given has no bytes to copy from
        std::memcpy(at, part.data(), part.size());
        at += part.size();
    }
    return text;
}

struct info_row {
    SQLUSMALLINT id;
    const char *label;
};

constexpr info_row INFO_ROWS[] = {
    {SQL_DATABASE_NAME, "Connected to database: "},
    {SQL_DBMS_NAME, "DBMS Name: "},
    {SQL_DRIVER_NAME, "Driver Name: "},
    {SQL_DRIVER_VER, "Driver Version: "},
};

void describe_connection(SQLHDBC dbc)
{
    for (const info_row &row : INFO_ROWS) {
        SQLCHAR value[INFO_BYTES] = {};
        SQLSMALLINT length = 0;
        if (SQL_SUCCEEDED(SQLGetInfo(dbc, row.id, value, INFO_BYTES, &length))) {
            value[INFO_BYTES - 1] = '\0';
            std::printf("%s %s\n", row.label, reinterpret_cast<char *>(value));
        } else {
            print_diagnostics(SQL_HANDLE_DBC, dbc);
        }
    }
}

bool odbc_test(const options &o)
{
    const secret_buffer text = connection_text(o);
    if (!text.ok()) {
        complain("Failed to allocate memory for in connection string\n");
        return false;
    }
    std::printf("Using Connection string :\n%s\n", kiv_masked_connection_string(text.data()).c_str());

    odbc_handle env{SQL_HANDLE_ENV};
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env.handle))) {
        env.handle = SQL_NULL_HANDLE;
        complain("Failed to allocate environment handle\n");
        return false;
    }
    SQLSetEnvAttr(env.handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    odbc_handle dbc{SQL_HANDLE_DBC};
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env.handle, &dbc.handle))) {
        dbc.handle = SQL_NULL_HANDLE;
        complain("Failed to allocate connection handle\n");
        print_diagnostics(SQL_HANDLE_ENV, env.handle);
        return false;
    }

    // The completed string holds the logon password as well.
    const secret_buffer completed(OUT_CONNECTION_BYTES);
    if (!completed.ok()) {
        complain("Failed to allocate memory for out connection string\n");
        return false;
    }
    SQLSMALLINT completed_length = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc.handle, nullptr, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS,
                                          reinterpret_cast<SQLCHAR *>(completed.data()), OUT_CONNECTION_BYTES,
                                          &completed_length, SQL_DRIVER_COMPLETE);
    if (SQL_SUCCEEDED(rc))
        std::printf("Connected OK\n\n");
    if (rc != SQL_SUCCESS)
        print_diagnostics(SQL_HANDLE_DBC, dbc.handle);
    if (!SQL_SUCCEEDED(rc))
        return false;
    completed.data()[OUT_CONNECTION_BYTES - 1] = '\0';
    std::printf("OutConnectionString:\n%s\n\n", kiv_masked_connection_string(completed.data()).c_str());

    describe_connection(dbc.handle);
    std::printf("Disconnecting\n");
    SQLDisconnect(dbc.handle);
    return true;
}

int run(int argc, char **argv)
{
    options o;
    switch (parse(argc, argv, o)) {
    case parsed::ok: break;
    case parsed::usage: complain("%s", USAGE); return STATUS_USAGE;
    case parsed::no_memory: complain("Failed to allocate memory for the password\n"); return STATUS_FAILED;
    }
    timeval start{};
    ::gettimeofday(&start, nullptr);
    const bool passed = o.connection != nullptr ? odbc_test(o) : rpc_test(o);
    if (!passed)
        return STATUS_FAILED;
    if (o.timing) {
        timeval end{};
        ::gettimeofday(&end, nullptr);
        const kivping_elapsed e = kivping_elapsed_between(start, end);
        std::printf("Time for execution: %ld.%03lds\n", e.seconds, e.milliseconds);
    }
    return STATUS_PASSED;
}

}  // namespace

int main(int argc, char **argv)
{
    return run(argc, argv);
}
