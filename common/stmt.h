// The statement record that both halves use.
//
// The client's statement wraps the serving process's 32-bit statement
// identity; the server's wraps the driver manager's SQLHSTMT. Fields that
// hold an address or a handle are native words, so one layout serves both
// sides on a 64-bit host. The side-specific fields are given their meaning by
// the code of each side; the other side leaves them zero.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "diag.h"

inline constexpr char STMT_TAG[4] = {'S', 'T', 'M', 'T'};
inline constexpr int STMT_ATTR_CACHE_WORDS = 16;

// Server flag bit: the current result set has been described into the IRD.
inline constexpr std::uint32_t STMT_SERVER_DESCRIBED = 0x80;

// The word of stmt_record::attr_cache that keeps a statement attribute, in
// the one order both sides use, or -1 for an attribute not kept there. Word 1
// holds the fetch-bookmark pointer (the application's on the client, the
// serving process's own buffer on the server). The ODBC 2 statement options
// of the same numbers share the words.
inline constexpr int STMT_ATTR_WORD_FETCH_BOOKMARK = 1;
constexpr int kiv_attr_cache_word(SQLINTEGER attribute)
{
    switch (attribute) {
    case SQL_ATTR_ASYNC_ENABLE: return 0;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: return STMT_ATTR_WORD_FETCH_BOOKMARK;
    case SQL_ATTR_CONCURRENCY: return 2;
    case SQL_ATTR_CURSOR_SCROLLABLE: return 3;
    case SQL_ATTR_CURSOR_SENSITIVITY: return 4;
    case SQL_ATTR_CURSOR_TYPE: return 5;
    case SQL_ATTR_ENABLE_AUTO_IPD: return 6;
    case SQL_ATTR_KEYSET_SIZE: return 7;
    case SQL_ATTR_MAX_LENGTH: return 8;
    case SQL_ATTR_MAX_ROWS: return 9;
    case SQL_ATTR_METADATA_ID: return 10;
    case SQL_ATTR_NOSCAN: return 11;
    case SQL_ATTR_QUERY_TIMEOUT: return 12;
    case SQL_ATTR_RETRIEVE_DATA: return 13;
    case SQL_ATTR_SIMULATE_CURSOR: return 14;
    case SQL_ATTR_USE_BOOKMARKS: return 15;
    default: return -1;
    }
}

struct stmt_record {
    char tag[4];        // "STMT" for the whole life of the record
    void *connection;   // the owning client_dbc / server_dbc
    stmt_record *next;  // the connection's statement list
    stmt_record *previous;
    union {
        std::uint32_t remote;  // client: the serving process's statement identity
        SQLHSTMT driver;       // server: the driver manager's statement
    } peer;
    void *param_descriptions;    // client: described parameters
    void *column_attributes;     // client: SQLColAttribute answers kept for the current result
    std::int32_t block_cursor;   // client: current row of the cached block, -1 past the end
    std::int32_t rows_in_block;  // client: rows held in the cached block
    void *implicit_apd, *implicit_ard, *implicit_ipd, *implicit_ird;  // made with the statement
    void *apd, *ard, *ipd, *ird;  // in force: implicit, or explicit of the same connection
    std::int16_t result_columns;  // columns of the current result set
    std::uint32_t flags;          // client bits, or STMT_SERVER_DESCRIBED
    std::int32_t block_size;      // client block fetch
    std::int32_t saved_block_size;
    std::int32_t saved_flags;
    std::int32_t getdata_count;
    std::int32_t last_fetch_call;               // 1 SQLFetch, 2 SQLExtendedFetch, 3 SQLFetchScroll (server)
    void *block_status;                         // client: block status array
    std::int32_t dae_param;                     // client: parameter being sent by SQLPutData; -1 none
    std::int16_t last_execute_result;           // client: SQLRETURN of the last execute
    std::int32_t dae_origin;                    // 1 execute, 2 execute direct, 3 SQLSetPos, 4 bulk operations
    std::int32_t dae_operation;                 // client: the SQLSetPos or SQLBulkOperations operation of origin 3, 4
    SQLULEN dae_row;                            // client: SQLSetPos's row of origin 3 (0: every row)
    SQLULEN attr_cache[STMT_ATTR_CACHE_WORDS];  // statement attributes kept locally; may hold addresses
    SQLULEN fetch_bookmark_bytes;               // server: size of the fetch-bookmark buffer in attr_cache
    void *driver_attr_values;                   // server: buffers of driver-specific attribute values
    char *last_sql;                             // server: copy of the last prepared text
    std::int32_t failing_sql_pending;           // server: failing statement written, diagnostic still due
    diag_header diag;                           // handle type 3
};

using client_stmt = stmt_record;
using server_stmt = stmt_record;

// A new zero-filled record with the tag "STMT", the connection, dae_param -1
// and diag.error_remaining -1; null when memory is exhausted. The caller links
// it into its connection, sets diag.handle_type to 3 and makes the implicit
// descriptors. Free it with free_statement.
stmt_record *allocate_statement(void *connection);

// Frees the record's diagnostics and last SQL text, clears its tag so that a
// stale pointer fails the tag check, and frees it. Descriptors and list links
// are the caller's. A null record is ignored.
void free_statement(stmt_record *stmt);

// True when stmt is non-null and carries the "STMT" tag.
bool stmt_tag_ok(const stmt_record *stmt);
