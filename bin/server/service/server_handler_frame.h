// The frame that every handler of the ODBC service opens with: its log
// lines, the one lookup-and-clear of its record, the refusals every area
// posts alike, and the driver's success test.
//
// What a handler trusts of its generated stub (rpc_stub_support.h) and does
// not check again: every output block is zeroed and null only when the
// client allowed none; its length holds the block's capacity on entry and is
// clamped to it on the way back; a BufferLength that sizes the block is no
// larger than the capacity, and 0 without a block. The runtime allocated
// every block inside a guard and slack (rpc_output.h), so a handler gives the
// block to the driver as it is, and returns the length of what the driver
// wrote there.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>

#include "kiv_lengths.h"
#include "kivlog.h"
#include "service/server_handles.h"

// Log lines formatted only when the mask asks for them.
#define KIVS_LOG_ENTRY(...)              \
    do {                                 \
        if (kivlog_on(KIVLOG_ENTRY))     \
            log_msg(__VA_ARGS__);        \
    } while (0)
#define KIVS_LOG_EXIT(...)               \
    do {                                 \
        if (kivlog_on(KIVLOG_EXIT))      \
            log_msg(__VA_ARGS__);        \
    } while (0)
#define KIVS_LOG_BITS(bits, ...)         \
    do {                                 \
        if (kivlog_on(bits))             \
            log_msg(__VA_ARGS__);        \
    } while (0)

inline bool kivs_succeeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// ---- opening a handler on its record ---------------------------------------

// The typed lookup of each record kind.
template <typename Record>
Record *kivs_find(std::uint32_t id);
template <>
inline server_env *kivs_find<server_env>(std::uint32_t id) { return lookup_env(id); }
template <>
inline server_dbc *kivs_find<server_dbc>(std::uint32_t id) { return lookup_dbc(id); }
template <>
inline server_stmt *kivs_find<server_stmt>(std::uint32_t id) { return lookup_stmt(id); }
template <>
inline server_desc *kivs_find<server_desc>(std::uint32_t id) { return lookup_desc(id); }

// The live record of that identity and kind (server_env, server_dbc,
// server_stmt or server_desc), its diagnostics cleared, so that it shows only
// those of the call now served. Null, after the exit line
// "-<name>()=SQL_INVALID_HANDLE", when there is none: the handler answers
// SQL_INVALID_HANDLE, without a diagnostic.
template <typename Record>
Record *kivs_open(std::uint32_t id, const char *name)
{
    Record *record = kivs_find<Record>(id);
    if (!record) {
        KIVS_LOG_EXIT("-%s()=SQL_INVALID_HANDLE\n", name);
        return nullptr;
    }
    clear_error_list(&record->diag);
    return record;
}

// The same lookup for the calls that must leave the record's diagnostics as
// the call before them left them: the bulk descriptions and the block
// transfers answer beside a fetch or an execution whose diagnostics the
// client has still to ask for.
template <typename Record>
Record *kivs_open_keeping_diags(std::uint32_t id, const char *name)
{
    Record *record = kivs_find<Record>(id);
    if (!record)
        KIVS_LOG_EXIT("-%s()=SQL_INVALID_HANDLE\n", name);
    return record;
}

// ---- the refusals every area posts alike -------------------------------------

// HY001 "Memory allocation error" on a record's list (the data source of dbc
// as server name; none without a connection); SQL_ERROR.
inline SQLRETURN kivs_post_no_memory(diag_header *diag, const server_dbc *dbc, long native = 0)
{
    post_server_error(diag, dbc, "HY001", native, "Memory allocation error");
    return SQL_ERROR;
}

// HY090 "Invalid string or buffer length", native 0; SQL_ERROR.
inline SQLRETURN kivs_post_bad_length(diag_header *diag, const server_dbc *dbc)
{
    post_server_error(diag, dbc, "HY090", 0, "Invalid string or buffer length");
    return SQL_ERROR;
}

// ---- values whose size the driver decides --------------------------------------

// Zeroed room for what a driver writes for a client-chosen information type,
// attribute or field into a scalar output, or where the client allowed no
// block: any fixed-size value fits, and so does a text of `told` bytes with
// as much again after it. value() reads the first sizeof(T) bytes.
struct kivs_value_room {
    static constexpr SQLSMALLINT told = 1024;
    alignas(16) unsigned char bytes[2 * told] = {};
    template <typename T>
    T value() const
    {
        T v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
};
