// The serving process's records around the driver manager's handles, and the
// identities that its client holds for them.
//
// Every handle that the client allocates is mirrored here by a record of its
// own: server_env, server_dbc, server_stmt (the common statement record),
// server_desc, and the descriptor entries server_desc_record. The client
// never sees an address: it holds a 32-bit identity that the handle registry
// issued for the record (never reused within the process), and every call
// looks that identity up, for the kind it expects, before any field of a
// record is read. A forged, stale or wrong-kind identity is answered with
// SQL_INVALID_HANDLE and no diagnostic.
//
// Ownership: an environment owns its connections; a connection owns its
// statements and all its descriptors (each statement's four implicit
// descriptors are in the connection's descriptor list too); a descriptor owns
// its record array and every buffer in it. Lists are singly linked, newest
// first; the statement list is also linked backwards.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <vector>

#include "diag.h"
#include "qmrpc.h"
#include "stmt.h"

struct server_dbc;
struct server_desc;

inline constexpr char ENV_TAG[4] = {'E', 'N', 'V', ' '};
inline constexpr char DBC_TAG[4] = {'D', 'B', 'C', ' '};
inline constexpr char SDES_TAG[4] = {'S', 'D', 'E', 'S'};
inline constexpr char DESR_TAG[4] = {'D', 'E', 'S', 'R'};

// Kinds of record, as the client names them by handle type.
inline constexpr int SERVER_KIND_ENV = 1;
inline constexpr int SERVER_KIND_DBC = 2;
inline constexpr int SERVER_KIND_STMT = 3;
inline constexpr int SERVER_KIND_DESC = 4;
inline constexpr int SERVER_KIND_DESC_RECORD = 7;

struct server_env {
    char tag[4];               // "ENV "
    SQLHENV driver;            // the driver manager's environment
    server_dbc *connections;   // newest first
    diag_header diag;          // handle type 1
    std::int32_t odbc_version; // 2 for an ODBC 2 application, otherwise 3
    std::uint32_t id;          // identity held by the client
};

struct server_dbc {
    char tag[4];               // "DBC "
    SQLHDBC driver;            // 0 once freed
    diag_header diag;          // handle type 2
    server_env *env;
    server_dbc *next;
    server_stmt *statements;   // newest first, linked both ways
    server_desc *descriptors;  // implicit and explicit, newest first
    std::int32_t process_id;
    char driver_name[256];     // SQL_DRIVER_NAME, filled at connect
    char dsn[256];             // server name of every diagnostic of the connection
    std::int32_t driver_kind;  // 0 any, 1 the SQL Server drivers, 2 the Access driver
    std::int32_t block_fetch_size;
    std::int32_t max_bookmark_size;
    std::int32_t default_param_size;  // 255 until set
    RpcHandle *rpc;
    std::uint32_t id;
};

struct server_desc_record {
    char tag[4];               // "DESR"
    std::int16_t type;         // concise type
    std::int16_t c_type;       // IRD: default C type of the column
    void *data_buffer;
    std::int16_t datetime_interval_code;
    SQLINTEGER datetime_interval_precision;
    void *indicator_array;     // may be the octet-length array itself
    SQLULEN length;
    char name[128];
    std::int16_t name_length;
    std::int16_t nullable;
    SQLINTEGER num_prec_radix;
    SQLLEN octet_length;
    void *octet_length_array;
    std::int16_t parameter_type;
    std::int16_t precision;
    std::int16_t scale;
    std::int16_t verbose_type;
    std::int16_t unnamed;
    SQLULEN rows_sized_for;
    SQLULEN bytes_allocated;
};

struct server_desc {
    char tag[4];               // "SDES"
    server_stmt *owner;        // the statement of an implicit descriptor; null for an explicit one
    server_desc *next;
    SQLHDESC driver;
    server_dbc *dbc;
    std::int16_t alloc_type;   // 1 implicit (SQL_DESC_ALLOC_AUTO), 2 explicit (SQL_DESC_ALLOC_USER)
    SQLULEN array_size;        // 1 at allocation
    void *status_array;
    SQLULEN status_rows;
    void *ext_fetch_status;
    SQLULEN ext_fetch_status_rows;  // the rows ext_fetch_status holds
    SQLULEN rowset_size;       // 1 at allocation
    void *bind_offset;
    SQLINTEGER bind_type;
    std::int16_t count;
    void *rows_processed;
    std::int16_t records_allocated;
    server_desc_record *records;  // index 0 the bookmark record
    diag_header diag;          // handle type 4
    std::uint32_t id;
};

// ---- the handle registry ------------------------------------------------

// Issues the next identity for a record of a kind (1 to 4): never 0, never an
// address, never one issued before in this process. 0 when the identities are
// used up or memory is short; the record is then not registered.
std::uint32_t handle_register(int kind, void *record);
// Forgets an identity; an unknown one is ignored.
void handle_unregister(std::uint32_t id);
// The record of that identity when it is live and of that kind, else null.
// Reads no record.
void *handle_lookup(int kind, std::uint32_t id);
// True when the record is live with that kind (for back references).
bool handle_is_live(int kind, const void *record);
// The live records of a kind, newest first.
std::vector<void *> handle_records(int kind);
// Live identities of every kind.
std::size_t handle_live_count();
// Test support: forget every identity and issue `next` as the next one.
void test_handle_registry_reset(std::uint32_t next);

// 0 when handle is the identity of a live record of kind (1 to 4) whose tag is
// that of the kind; 1 for a null handle; 2 for any other kind (logged with
// KIVLOG_INTERNAL); 3 for an identity that is not a live record of the kind.
int kivs_chk_handle(int kind, std::uint32_t handle);

// Typed lookups: the live record with its tag intact, or null.
server_env *lookup_env(std::uint32_t id);
server_dbc *lookup_dbc(std::uint32_t id);
server_stmt *lookup_stmt(std::uint32_t id);
server_desc *lookup_desc(std::uint32_t id);
// The identity of a live record (0 when it is not live).
std::uint32_t stmt_identity(const server_stmt *stmt);
bool desc_record_tag_ok(const server_desc_record *record);

// ---- lists ----------------------------------------------------------------

inline constexpr int LIST_FIND = 0;
inline constexpr int LIST_CREATE = 1;
inline constexpr int LIST_REMOVE = 2;

// FIND: the connection's statement whose driver handle is driver, or null.
// CREATE: a new registered statement for driver with its four implicit
//   descriptors, linked at the heads of the connection's lists; null on
//   failure (HY001 posted on the connection).
// REMOVE: removes and frees stmt and its implicit descriptors; null on
//   success, stmt itself on failure (HY000 native 6 posted on the connection).
server_stmt *find_statement_in_list(server_dbc *dbc, server_stmt *stmt, SQLHSTMT driver, int mode);

// FIND: the connection's descriptor whose driver handle is driver, or null.
// CREATE: desc when it is in the list, otherwise a new registered descriptor
//   for driver with the given owner at the head of the list (null on failure).
// REMOVE: unlinks and frees desc (an explicit one is first replaced in every
//   statement that uses it by that statement's implicit descriptor); null on
//   success, desc itself when it was not in the list or its tag was wrong.
server_desc *find_descriptor_in_list(server_dbc *dbc, server_stmt *owner, server_desc *desc,
                                     SQLHDESC driver, int mode);

// A new, unlinked, registered descriptor: tag "SDES", owner, driver handle,
// connection, allocation type 1 with an owner and 2 without, array and
// rowset size 1, everything else zero; null when memory or identities run out.
server_desc *kivs_alloc_desc(server_dbc *dbc, server_stmt *owner, SQLHDESC driver);

// 0 when desc may become the statement's SQL_ATTR_APP_PARAM_DESC (10011) or
// SQL_ATTR_APP_ROW_DESC (10010): an explicit descriptor of the statement's own
// connection, or the statement's own implicit one of that kind; 1 otherwise.
int check_descriptor_set_valid(const server_stmt *stmt, SQLINTEGER attribute, const server_desc *desc);

// The number of current descriptor slots of the connection's statements that
// refer to desc; the first such statement goes to *first (null when none).
int find_statement_descriptor_refs(const server_desc *desc, server_stmt **first);

// For connections whose environment is ODBC 2: 91, 92, 93 become 9, 10, 11
// (and, for SQL types, -10 becomes -1); anything else is returned unchanged.
SQLSMALLINT map_sql_types(const server_dbc *dbc, SQLSMALLINT type);
SQLSMALLINT map_c_types(const server_dbc *dbc, SQLSMALLINT type);

// Frees a descriptor's owned buffers and its record array (not the record).
void release_desc_buffers(server_desc *desc);

// ---- the end of a connection ---------------------------------------------

// Disconnects and frees the driver connection (rolling back once when the
// driver reports an open transaction, 25000); the record's driver handle
// becomes 0.
void disconnect_from_driver(server_dbc *dbc);

// Frees one environment with every connection, statement and descriptor under
// it, disconnecting from the driver first. An environment whose tag is wrong
// is left alone.
void kivs_cleanup(server_env *env);

// Frees every live environment (and so every record) of this serving process
// and closes the log; what the RPC runtime calls when the client connection
// ends. Registered as the terminate function while an environment lives.
void kivs_cleanup_all();
void kivs_terminate(void *unused);

// Native error numbers of the server's own diagnostics (with their texts in
// the handlers that post them).
inline constexpr long KIVS_NATIVE_INTERNAL = 2;           // "Internal server error (...)"
inline constexpr long KIVS_NATIVE_INVALID_RECORD = 5;     // an invalid descriptor or record met while resizing
inline constexpr long KIVS_NATIVE_FAILED = 6;             // a step of the server failed or was refused
inline constexpr long KIVS_NATIVE_UNKNOWN_PARAMETER = 32; // set_config_param with an id it does not know
inline constexpr long KIVS_NATIVE_ZERO_BUFFERS = 38;      // buffers resized to zero size
inline constexpr long KIVS_NATIVE_PARAM_NOT_BOUND = 18;   // SQLParamData named no buffer of the statement's
inline constexpr long KIVS_NATIVE_ROWSET_MISMATCH = 19;   // an extended fetch's status block against the rowset size
inline constexpr long KIVS_NATIVE_DSN_BROWSE_OFF = 46;    // SQLDataSources without AllowDSNBrowse
inline constexpr long KIVS_NATIVE_ZERO_ARRAY_SIZE = 19;    // a status or operation array for an array size of 0
inline constexpr long KIVS_NATIVE_NO_BOOKMARK_SIZE = 33;   // a fetch bookmark before the client sent its size
inline constexpr long KIVS_NATIVE_DATA_BUFFER = 201;      // no memory for a column's data buffer
inline constexpr long KIVS_NATIVE_OCTET_ARRAY = 202;      // no memory for its octet-length array
inline constexpr long KIVS_NATIVE_INDICATOR_ARRAY = 203;  // no memory for its indicator array
inline constexpr long KIVS_NATIVE_TYPE_LENGTH = 400;      // the length of a column's type cannot be told

// ---- the statement attribute cache ----------------------------------------

// Words of stmt_record::attr_cache on the server: the attribute values kept
// after the driver accepted them. The fetch-bookmark word holds the address
// of the statement's own bookmark buffer (its size: fetch_bookmark_bytes).
inline constexpr int KIVS_CACHE_FETCH_BOOKMARK = STMT_ATTR_WORD_FETCH_BOOKMARK;

// The cache word of a value attribute, or -1 for one that is not kept as a
// value (the fetch-bookmark word holds the statement's own buffer).
constexpr int kivs_attr_cache_word(SQLINTEGER attribute)
{
    return attribute == SQL_ATTR_FETCH_BOOKMARK_PTR ? -1 : kiv_attr_cache_word(attribute);
}

// Own diagnostics of the server records: component "Quillmar ODBC (Server)",
// class origin "ISO 9075", the connection's data source as server name.
void post_server_error(diag_header *diag, const server_dbc *dbc, const char *sqlstate,
                       long native, const char *text);
// The same for a refusal made before the driver is called: the record is the
// call's only one, as the driver's records are an earlier call's (the
// diagnostics handlers pass over them until the handle's next call).
// SQL_ERROR.
SQLRETURN kivs_refuse_before_driver(diag_header *diag, const server_dbc *dbc, const char *sqlstate, long native,
                                    const char *text);
