// Fuzzes the environment, connection, information, descriptor, diagnostics,
// statement, bind, statement-attribute and block-transfer handlers (the
// variant arrays of both block transfers) with client-chosen handles,
// identifiers and lengths
// against a real driver connection (the test cluster's SQLite data source
// when ODBCINI names it, on a database file of this process's own, so that
// runs side by side do not share one). Every output block is allocated at the
// capacity the input gives the way the runtime allocates it (rpc_output.h),
// and the BufferLength that sizes it is bounded the way its stub bounds it, so
// a write past what the runtime would have allocated is caught by ASan.
//
// Input: a sequence of 12-byte steps: call, handle choice, three 16-bit
// values, a 16-bit capacity, a 16-bit length. An input that begins with
// "CS:" is instead a client's connection string (the rest of it), given to
// sql_driver_connect on a connection of its own under a rule that denies
// the data source "sales"; the driver manager never sees such a string
// (the seam of test_dm_seam.h refuses the call): a string the rules grant
// may still name files and libraries of the driver's own (a database
// anywhere, SQLite's extensions), and this run must not create or load them.
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "access/dsn_acl.h"
#include "service/net_connection.h"
#include "qmrpc.h"
#include "rpc_output.h"
#include "rpc_server_calls.h"
#include "service/rpc_stub_support.h"
#include "service/server_handles.h"
#include "service/server_session.h"
#include "settings/listener_settings.h"
#include "test_dm_seam.h"

namespace {

RpcHandle *rpc = nullptr;
net_connection_info_t net{};
std::uint32_t env = 0, dbc = 0, stmt = 0, desc = 0;
bool connected = false;
std::string work_dir;   // this process's database and audit trail
std::string connect_text;

void cleanup()
{
    kivs_cleanup_all();
    RPCFreeHandle(rpc);
    std::error_code ignored;
    std::filesystem::remove_all(work_dir, ignored);
}

void ensure_connection()
{
    if (!rpc) {
        char dir[] = "/tmp/qm_fuzz_handlers_XXXXXX";
        if (!mkdtemp(dir))
            std::abort();
        work_dir = dir;
        connect_text = "DSN=qm_sqlite;Database=" + work_dir + "/fuzz.sqlite";
        std::snprintf(ini_log_dir, sizeof ini_log_dir, "%s", dir);
        kivs_build_dsn_acls("sales,,0.0.0.0/0.0.0.0", nullptr);
        std::atexit(cleanup);
        rpc = RPCAllocHandle();
        std::strcpy(net.client_ip, "127.0.0.1");
        RPCRegisterPrivatePtr(rpc, &net, 0);
        server_logon_accepted(rpc);
        s_sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_ENV, 0, &env);
        s_sql_set_env_attr(env, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3);
        s_sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_DBC, env, &dbc);
    }
    if (!lookup_dbc(dbc))
        s_sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_DBC, env, &dbc);
    if (!connected) {
        std::int32_t length = 0;
        connected = SQL_SUCCEEDED(s_sql_driver_connect(dbc, static_cast<std::int32_t>(connect_text.size()),
                                                       connect_text.data(), &length, nullptr, 0, 0));
        stmt = desc = 0;
    }
    if (connected && !lookup_stmt(stmt))
        s_sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_STMT, dbc, &stmt);
    if (connected && !lookup_desc(desc))
        s_sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_DESC, dbc, &desc);
}

// A client's connection string through the rules, never to a driver.
void client_connect(const std::uint8_t *data, std::size_t size)
{
    std::uint32_t other = 0;
    if (!SQL_SUCCEEDED(s_sql_alloc_handle(rpc, SQL_OV_ODBC3, SQL_HANDLE_DBC, env, &other)))
        return;
    const std::vector<char> text(data, data + std::min<std::size_t>(size, 2048));
    std::vector<char> completed(64);
    std::int32_t length = static_cast<std::int32_t>(completed.size());
    test_dm_pass_connects(false);
    s_sql_driver_connect(other, static_cast<std::int32_t>(text.size()), text.data(), &length, completed.data(),
                         static_cast<SQLSMALLINT>(completed.size()), 0);
    test_dm_pass_connects(true);
    s_sql_free_handle(rpc, SQL_HANDLE_DBC, other);
}

std::uint32_t pick(std::uint8_t choice, std::uint16_t raw)
{
    const server_stmt *s = lookup_stmt(stmt);
    switch (choice % 9) {
    case 0: return env;
    case 1: return dbc;
    case 2: return stmt;
    case 3: return desc;
    case 4: return s && s->ird ? static_cast<const server_desc *>(s->ird)->id : 0;
    case 5: return s && s->ard ? static_cast<const server_desc *>(s->ard)->id : 0;
    case 6: return 0;
    case 7: return 0xFFFFFFFFu;
    default: return raw;  // a forged identity
    }
}

// An output block of n bytes as the runtime allocates it (none for 0), and
// a BufferLength for it as its stub bounds it.
struct block {
    char *data;
    std::int32_t capacity, length;
    explicit block(std::uint16_t n)
        : data(n ? static_cast<char *>(rpc_output_alloc(n)) : nullptr), capacity(n), length(n)
    {
    }
    ~block() { rpc_output_free(data, static_cast<std::size_t>(capacity), false); }
    block(const block &) = delete;
    block &operator=(const block &) = delete;
    char *get() { return data; }
    template <typename T>
    T sized(T buffer_length) const
    {
        return rpcstub::clamp_buffer_length(buffer_length, capacity);
    }
};

// A variant array of the kinds and lengths a client may send, from three
// seeds: up to 12 items, each in a buffer of exactly its length (as the
// runtime allocates an item), length items holding the lengths that matter.
struct fuzz_items {
    std::vector<std::vector<unsigned char>> buffers;
    std::vector<RpcWvItem> items;
    fuzz_items(std::uint16_t a, std::uint16_t b, std::uint16_t c)
    {
        static constexpr std::uint32_t kinds[] = {0x4, 0x8, 0x10, 0x1, 0x2, 0x20, 0x4000, 0x1000, 0x2000, 0x20000,
                                                  0x40000};
        static constexpr std::int32_t lengths[] = {0, 1, 2, 4, 6, 8, 16, 19, 20, 28, 40, 65, 160, 800};
        static constexpr SQLLEN values[] = {0, 1, 3, SQL_NULL_DATA, SQL_NTS, SQL_NO_TOTAL, SQL_COLUMN_IGNORE, 64,
                                            1000, SQL_LEN_DATA_AT_EXEC_OFFSET, -7, 0x7fffffff};
        std::uint32_t state = (std::uint32_t{a} << 16) ^ b ^ (std::uint32_t{c} << 7);
        const auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 8; };
        const std::size_t count = 1 + c % 12;
        buffers.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t kind = kinds[next() % (sizeof kinds / sizeof kinds[0])];
            std::int32_t length = lengths[next() % (sizeof lengths / sizeof lengths[0])];
            if (kind == 0x1 || kind == 0x2 || kind == 0x20)
                length = kind == 0x1 ? 2 : kind == 0x2 ? 4 : 8;
            std::vector<unsigned char> &bytes = buffers[i];
            bytes.resize(static_cast<std::size_t>(length));
            for (unsigned char &byte : bytes)
                byte = static_cast<unsigned char>(next());
            if (kind == 0x20000 || kind == 0x40000)
                for (std::size_t at = 0; at + sizeof(SQLLEN) <= bytes.size(); at += sizeof(SQLLEN))
                    std::memcpy(&bytes[at], &values[next() % (sizeof values / sizeof values[0])], sizeof(SQLLEN));
            items.push_back({bytes.empty() ? nullptr : bytes.data(), length, static_cast<std::int32_t>(kind)});
        }
    }
};

void step(const std::uint8_t *p)
{
    const std::uint8_t call = p[0];
    const auto v16 = [&](int at) { return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8)); };
    const std::uint32_t h = pick(p[1], v16(2));
    const auto a = static_cast<SQLSMALLINT>(v16(2));
    const auto b = static_cast<SQLSMALLINT>(v16(4));
    const auto c = static_cast<SQLSMALLINT>(v16(6));
    const std::uint16_t capacity = v16(8) % 4096;
    const auto length = static_cast<SQLSMALLINT>(v16(10));
    block out(capacity);
    SQLSMALLINT s16 = 0;
    SQLINTEGER s32 = 0;
    SQLLEN sl = 0;
    std::uint32_t u32 = 0;
    // Whole texts only: the SQLite driver reads past the end of an escape
    // clause cut short ("{fn UCAS"), a fault of that driver, not of ours.
    const char text[] = "SELECT {fn UCASE('a')} FROM sqlite_master";
    const std::int32_t text_lengths[] = {0, 1, 6, static_cast<std::int32_t>(sizeof text - 1), -3, -100, 70000};
    const std::int32_t text_length = text_lengths[static_cast<std::uint16_t>(length) % 7];
    // A client's text block of exactly the bytes that arrived, so that a read
    // past it is caught.
    const std::size_t sent = static_cast<std::size_t>(std::clamp<std::int32_t>(text_length, 0, sizeof text - 1));
    const std::unique_ptr<char[]> sent_text(new char[sent ? sent : 1]);
    std::memcpy(sent_text.get(), text, sent);
    const std::int32_t sent_length = text_length < 0 ? text_length : static_cast<std::int32_t>(sent);
    SQLULEN ul = 0;
    SQLSMALLINT t = 0, d = 0, n = 0;
    switch (call % 59) {
    case 0: s_sql_get_info_string(h, a, &out.length, out.get(), out.sized(length), &s16); break;
    case 1: s_sql_get_info_integer(h, a, &s32, length, &s16); break;
    case 2: s_sql_get_info_smallint(h, a, &s16, length, &s16); break;
    case 3: s_sql_get_functions_odbc3_all(h, a, &out.length, reinterpret_cast<SQLSMALLINT *>(out.get())); break;
    case 4: s_sql_get_functions_all(h, a, &out.length, reinterpret_cast<SQLSMALLINT *>(out.get())); break;
    case 5: s_sql_get_function(h, a, &s16); break;
    case 6: s_sql_get_connect_attr_integer(h, a, &sl); break;
    case 7: s_sql_get_connect_attr_handle(h, a, &u32); break;
    case 8: s_sql_get_connect_attr_string(h, a, &out.length, out.get(), out.sized<SQLINTEGER>(length), &s32); break;
    case 9: s_sql_get_connect_attr_binary(h, a, &out.length, out.get(), out.sized<SQLINTEGER>(length), &s32); break;
    // Tracing and translation (which would write and load files of the
    // host) are the handlers' to refuse.
    case 10: s_sql_set_connect_attr_long(h, a, b, c); break;
    case 11: s_sql_set_connect_attr_ptr(h, a, static_cast<std::uint16_t>(b), c); break;
    case 12:
        s_sql_set_connect_attr_strbin(h, a, std::min<std::int32_t>(text_length, sizeof text - 1), text, length);
        break;
    case 13:
        s_sql_native_sql(h, std::min<std::int32_t>(text_length, sizeof text - 1), text, &out.length, out.get(),
                         out.sized<SQLINTEGER>(length), &s32);
        break;
    case 14: s_set_config_param(h, a, b, 0, nullptr); break;
    case 15: s_sql_end_tran(a, h, b); break;
    case 16: s_sql_cancel(h); break;
    case 17: s_sql_get_env_attr_integer(h, a, &sl); break;
    case 18: if (a != SQL_ATTR_CONNECTION_POOLING) s_sql_set_env_attr(h, a, b); break;
    case 19: {
        block other(static_cast<std::uint16_t>(c) % 512);
        s_sql_data_sources(h, a, &s16, &out.length, out.get(), &s16, &other.length, other.get());
        break;
    }
    case 20: s_sql_set_desc_rec(h, a, b, c, length, b, c, p[8] & 1, p[8] & 2, (p[8] >> 2) & 3); break;
    case 21: s_sql_set_desc_field_integer(h, a, b, c, length); break;
    case 22: s_sql_set_desc_field_smallint(h, a, b, c, length); break;
    case 23: s_sql_set_desc_field_strbin(h, a, b, std::min<std::int32_t>(text_length, sizeof text - 1), text, length); break;
    case 24: s_sql_get_desc_field(h, a, b, &u32, length, &s32); break;
    case 25: s_sql_get_desc_field_integer(h, a, b, &sl, length); break;
    case 26: s_sql_get_desc_field_smallint(h, a, b, &s16, length); break;
    case 27: s_sql_get_desc_field_string(h, a, b, &out.length, out.get(), out.sized<SQLINTEGER>(length), &s32); break;
    case 28: s_sql_get_desc_field_binary(h, a, b, &out.length, out.get(), out.sized<SQLINTEGER>(length), &s32); break;
    case 29: s_sql_copy_desc(h, pick(p[3], v16(4))); break;
    case 30: {
        SQLSMALLINT t = 0, st = 0, pr = 0, sc = 0, nu = 0;
        s_sql_get_desc_rec(h, a, &out.length, out.get(), out.sized(length), &s16, &t, &st, &sl, &pr, &sc, &nu);
        break;
    }
    case 31: {
        block state(static_cast<std::uint16_t>(c) % 8);
        s_sql_get_diag_rec(static_cast<SQLSMALLINT>(p[1] % 6), h, a, &state.length, state.get(), &s32, &out.length,
                           out.get(), out.sized(length), &s16);
        break;
    }
    case 32: {
        const auto type = static_cast<SQLSMALLINT>(p[1] % 6);
        s_sql_get_diag_field_integer(type, h, a, b, &s32);
        s_sql_get_diag_field_smallint(type, h, a, b, &s16);
        s_sql_get_diag_field_string(type, h, a, b, &out.length, out.get(), out.sized(length), &s16);
        break;
    }
    case 33: s_sql_prepare(h, sent_length, sent_text.get(), b); break;
    case 34: s_sql_exec_direct(h, sent_length, sent_text.get()); break;
    case 35: s_sql_execute(h); break;
    case 36: s_sql_fetch(h); break;
    case 37: s_sql_fetch_scroll(h, a, b); break;
    case 38:
        s_sql_extended_fetch(h, a, b, &ul, &out.length, reinterpret_cast<SQLSMALLINT *>(out.get()));
        break;
    case 39: s_sql_more_results(h); break;
    case 40:
        s_sql_num_result_cols(h, &s16);
        s_sql_num_params(h, &s16);
        s_sql_row_count(h, &sl);
        break;
    case 41: s_sql_describe_col(h, a, &out.length, out.get(), out.sized(length), &s16, &t, &ul, &d, &n); break;
    case 42: s_sql_describe_param(h, a, &t, &ul, &d, &n); break;
    case 43: s_sql_col_attribute(h, a, b, &out.length, out.get(), out.sized(length), &s16, &sl); break;
    case 44:
        s_sql_set_cursor_name(h, sent_length, sent_text.get());
        s_sql_get_cursor_name(h, &out.length, out.get(), out.sized(length), &s16);
        break;
    case 45: s_sql_get_stmt_attr_integer(h, a, &sl); break;
    case 46:
        if (p[1] & 1)
            s_sql_get_stmt_attr_string(h, a, &out.length, out.get(), out.sized<SQLINTEGER>(length), &s32);
        else
            s_sql_get_stmt_attr_binary(h, a, &out.length, out.get(), out.sized<SQLINTEGER>(length), &s32);
        break;
    case 47:
        s_sql_setpos(h, a, b, c);
        s_sql_bulk_operations(h, b);
        s_sql_param_data(h, &s16);
        break;
    case 48: s_sql_free_stmt(h, a); break;
    case 49: s_sql_set_connect_option_integer(h, a, b); break;
    // Bound buffers and statement attributes: sizes and lengths as the
    // wire carries them (signed values in SQLULEN slots).
    case 50: s_sql_bind_col(h, a, b, p[8] & 1, static_cast<SQLULEN>(SQLLEN{length}), p[8] & 2); break;
    case 51:
        s_sql_bind_parameter(h, a, static_cast<SQLSMALLINT>(p[8] % 5), b, c, p[8] & 1, v16(10), 0,
                             static_cast<SQLULEN>(SQLLEN{length}), p[8] & 2);
        break;
    case 52: s_sql_set_stmt_attr_integer(h, a, b, c); break;
    case 53: s_sql_set_stmt_attr_handle(h, a, pick(p[3], v16(4)), c); break;
    case 54: s_sql_set_stmt_attr_strbin(h, a, std::min<std::int32_t>(text_length, sizeof text - 1), text, length); break;
    case 55: s_sql_get_stmt_attr_handle(h, a, &u32); break;
    // Both variant-array walkers over the buffers bound above.
    case 57: {
        fuzz_items items(v16(2), v16(4), v16(6));
        s_fetch_bound_colswv(h, static_cast<std::int32_t>(items.items.size()), items.items.data());
        break;
    }
    case 58: {
        fuzz_items items(v16(2), v16(4), v16(6));
        s_synch_bound_paramswv(h, static_cast<std::int32_t>(items.items.size()), items.items.data());
        break;
    }
    default:
        // Not the live connection: the driver manager unloads a driver at
        // its last disconnect, and the drivers' own leaks then show without
        // a name that the suppressions could match.
        if (h != dbc)
            s_sql_disconnect(h);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ensure_connection();
    if (size >= 3 && std::memcmp(data, "CS:", 3) == 0) {
        client_connect(data + 3, size - 3);
        return 0;
    }
    for (std::size_t at = 0; at + 12 <= size && at < 12 * 64; at += 12)
        step(data + at);
    return 0;
}
