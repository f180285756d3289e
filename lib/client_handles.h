// The client's handle records: every handle the driver gives an application
// is the address of one of these, valid while it is registered in the handle
// registry under its type and still carries its tag.
//
// Records are zero-filled when made; the comments give the initial value of
// a field that does not start at zero. Fields that hold an application's
// address or an ODBC length keep their native width; the server's identities
// are the 32-bit values the wire carries.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "diag.h"
#include "odbc_dm_loader.h"
#include "stmt.h"

struct RpcHandle;
struct dsn_list;

inline constexpr char ENV_TAG[4] = {'E', 'N', 'V', ' '};
inline constexpr char DBC_TAG[4] = {'D', 'B', 'C', ' '};
inline constexpr char DESC_TAG[4] = {'C', 'D', 'E', 'S'};
inline constexpr char DESC_RECORD_TAG[4] = {'D', 'E', 'S', 'R'};

// Handle types of the registry and of kivc_chk_handle.
inline constexpr int KIVC_HANDLE_ENV = 1;
inline constexpr int KIVC_HANDLE_DBC = 2;
inline constexpr int KIVC_HANDLE_STMT = 3;
inline constexpr int KIVC_HANDLE_DESC = 5;
inline constexpr int KIVC_HANDLE_DESC_RECORD = 6;

// client_env attribute-set flags.
inline constexpr std::uint32_t ENV_SET_CP_MATCH = 0x2;
inline constexpr std::uint32_t ENV_SET_ODBC_VERSION = 0x4;
inline constexpr std::uint32_t ENV_SET_OUTPUT_NTS = 0x8;

struct client_dbc;

struct client_env {
    char tag[4];  // "ENV "
    client_dbc *first_connection;  // newest first
    std::uint32_t set_flags;       // ENV_SET_*
    std::uint32_t cp_match;
    std::uint32_t odbc_version;    // 3; 2 after SQLAllocEnv
    std::uint32_t output_nts;      // 1
    std::uint32_t drivers_listed;  // 1 after SQLDrivers returned its one entry
    dsn_list *data_sources;        // walked by SQLDataSources; none until then
    diag_header diag;              // handle type 1
};

// client_dbc cached-attribute mask: a bit is set once the application has
// set that connection attribute; connecting replays the set ones.
inline constexpr std::uint32_t DBC_CACHED_ACCESS_MODE = 0x1;
inline constexpr std::uint32_t DBC_CACHED_ASYNC_ENABLE = 0x2;
inline constexpr std::uint32_t DBC_CACHED_AUTOCOMMIT = 0x4;
inline constexpr std::uint32_t DBC_CACHED_CONNECTION_TIMEOUT = 0x10;
inline constexpr std::uint32_t DBC_CACHED_CURRENT_CATALOG = 0x20;
inline constexpr std::uint32_t DBC_CACHED_LOGIN_TIMEOUT = 0x40;
inline constexpr std::uint32_t DBC_CACHED_METADATA_ID = 0x80;
inline constexpr std::uint32_t DBC_CACHED_ODBC_CURSORS = 0x100;
inline constexpr std::uint32_t DBC_CACHED_PACKET_SIZE = 0x200;
inline constexpr std::uint32_t DBC_CACHED_QUIET_MODE = 0x400;
inline constexpr std::uint32_t DBC_CACHED_TRANSLATE_LIB = 0x800;
inline constexpr std::uint32_t DBC_CACHED_TRANSLATE_OPTION = 0x1000;
inline constexpr std::uint32_t DBC_CACHED_TXN_ISOLATION = 0x2000;
inline constexpr std::uint32_t DBC_CACHED_ANSI_APP = 0x4000;
inline constexpr std::uint32_t DBC_CACHED_ATTR_1224 = 0x8000;

// client_dbc option flags, set by the connection keywords.
inline constexpr std::uint32_t DBC_OPT_UNQUOTE_CATALOG_FNS = 0x1;
inline constexpr std::uint32_t DBC_OPT_METADATA_ID_IDENTIFIERS = 0x2;
inline constexpr std::uint32_t DBC_OPT_DISGUISEWIDE = 0x4;
inline constexpr std::uint32_t DBC_OPT_METADATABLOCKFETCH = 0x8;  // set at creation
inline constexpr std::uint32_t DBC_OPT_USEKIVDBAUTH = 0x10;
inline constexpr std::uint32_t DBC_OPT_GETINFOPASSTHRU = 0x20;
inline constexpr std::uint32_t DBC_OPT_MAPEXECDIRECT = 0x40;
inline constexpr std::uint32_t DBC_OPT_OVERRIDELENGTH = 0x80;
inline constexpr std::uint32_t DBC_OPT_NO_PARAM_STATUS_PTR = 0x100;  // the server refused SQL_ATTR_PARAM_STATUS_PTR

// client_dbc server capability bits, learnt at logon.
inline constexpr std::uint32_t DBC_CAP_SCRAMBLE_V2 = 0x2;
inline constexpr std::uint32_t DBC_CAP_BYTE_ORDER_DIFFERS = 0x4;

// client_dbc initial values that are not zero.
inline constexpr std::uint32_t DBC_DEFAULT_LOGIN_TIMEOUT = 15;
inline constexpr std::int32_t DBC_DEFAULT_PARAM_SIZE = 255;
inline constexpr std::int32_t DBC_DEFAULT_MAX_BOOKMARK = 32;

inline constexpr int DBC_INFO_CACHE_ENTRIES = 100;
inline constexpr int DBC_IGNORED_STMT_ATTRS = 10;
inline constexpr int DBC_DSN_NAME_BYTES = 256;

struct info_cache_entry {
    std::uint16_t info_type;
    union {
        std::uint32_t u32;
        std::uint16_t u16;
        char character;
    } value;
};

struct client_desc;

struct client_dbc {
    char tag[4];  // "DBC "
    client_env *environment;
    client_dbc *next, *previous;  // the environment's list
    RpcHandle *rpc;               // present exactly while connected
    client_stmt *first_statement;
    client_desc *first_descriptor;  // implicit and user descriptors alike
    std::uint32_t remote_connection;   // 0 when none
    std::uint32_t remote_environment;  // 0 when none
    std::int32_t browse_step;          // completed SQLBrowseConnect steps; 0 none in progress
    char *browse_string;               // owned

    std::uint32_t cached_mask;  // DBC_CACHED_*
    std::uint32_t access_mode;
    std::uint32_t async_enable;
    std::uint32_t autocommit;  // 1
    std::uint32_t connection_timeout;
    char *current_catalog;  // owned
    std::uint32_t login_timeout;  // 15
    std::uint32_t metadata_id;
    std::uint32_t odbc_cursors;  // 2
    std::uint32_t packet_size;
    std::uint32_t quiet_mode;
    char *translate_lib;  // owned
    std::uint32_t translate_option;
    std::uint32_t txn_isolation;
    std::uint32_t ansi_app;  // 1
    std::uint32_t attr_1224;

    std::int32_t param_count_support;  // -1 not yet known, then 0 or 1
    std::int32_t default_param_size;   // 255
    std::uint32_t option_flags;        // DBC_OPT_*; METADATABLOCKFETCH at creation
    std::int32_t block_fetch_size;     // 0: block fetch off for new statements
    std::int32_t max_bookmark_size;    // 32
    std::int32_t net_rcvlowat;         // -1 each: the transport keeps its default
    std::int32_t net_rcvbuf;
    std::int32_t net_sndbuf;
    std::int32_t connect_attempts;
    std::uint32_t server_caps;  // DBC_CAP_*

    std::int32_t info_cache_count;
    info_cache_entry info_cache[DBC_INFO_CACHE_ENTRIES];

    char dsn_name[DBC_DSN_NAME_BYTES];  // the DSN of the last connect; server name of the client's diagnostics
    diag_header diag;                   // handle type 2

    void *installer_library;  // from init_unixodbc_functions at creation
    odbc_profile_fn profile_string;
    std::int32_t link_dead;  // 1 once a remote call has failed on the link

    std::int32_t ignored_stmt_attr_count;  // at most DBC_IGNORED_STMT_ATTRS
    std::int32_t ignored_stmt_attrs[DBC_IGNORED_STMT_ATTRS];
};

// The client's statement flag word (client_stmt::flags).
inline constexpr std::uint32_t STMT_NEW_RESULT_SET = 0x1;
inline constexpr std::uint32_t STMT_BLOCK_SIZE_SET = 0x2;
inline constexpr std::uint32_t STMT_BLOCK_DECIDED_AGAINST = 0x4;
inline constexpr std::uint32_t STMT_BLOCK_MODE = 0x8;
inline constexpr std::uint32_t STMT_CATALOG_RESULT = 0x10;
inline constexpr std::uint32_t STMT_NO_OUTPUT_BOUND_PARAMETERS = 0x20;
inline constexpr std::uint32_t STMT_PARAM_COUNT_ASKED = 0x40;
inline constexpr std::uint32_t STMT_PARAMS_RESET = 0x100;

// One described parameter of a prepared statement, in the list that
// client_stmt::param_descriptions heads (newest first); the statement owns
// the nodes.
struct client_param_description {
    std::int16_t number;
    std::int16_t sql_type;
    std::uint32_t column_size;
    std::int16_t decimal_digits;
    std::int16_t nullable;
    client_param_description *next;
};

// One element of a descriptor's record array; element 0 is the bookmark
// record. The ODBC fields follow in the alphabetical order of their SQL_DESC_
// names; the eleven name fields are owned texts.
struct client_desc_record {
    char tag[4];  // "DESR"
    std::int32_t auto_unique_value;
    char *base_column_name;
    char *base_table_name;
    std::int32_t case_sensitive;
    char *catalog_name;
    std::int16_t concise_type;
    std::int16_t default_c_type;  // IRD: the C type SQL_C_DEFAULT means for this column
    SQLPOINTER data_ptr;
    std::int16_t datetime_interval_code;
    std::int32_t datetime_interval_precision;
    SQLLEN display_size;
    std::int32_t fixed_prec_scale;
    SQLLEN *indicator_ptr;
    char *label;
    SQLULEN length;
    char *literal_prefix;
    char *literal_suffix;
    char *local_type_name;
    char *name;
    std::int32_t nullable;
    std::int32_t num_prec_radix;
    SQLLEN octet_length;
    SQLLEN *octet_length_ptr;
    std::int16_t parameter_type;
    std::int16_t precision;
    std::int16_t scale;
    char *schema_name;
    std::int32_t searchable;
    char *table_name;
    std::int16_t type;
    char *type_name;
    std::int32_t spare_attr[2];  // neither read nor written here: the server answers those
    std::int32_t dae_row;        // ARD: the row SQLParamData last named of this column in a positioned or
                                 // bulk operation, -1 none yet

    // Gathering buffers of block fetch and bound transfer, each with its size in bytes.
    void *data_buffer;
    std::size_t data_buffer_bytes;
    void *length_buffer;
    std::size_t length_buffer_bytes;
    void *indicator_buffer;
    std::size_t indicator_buffer_bytes;

    std::int32_t getdata_offset;  // bytes of the current row's value already returned piecewise
};

inline constexpr std::int16_t DESC_ALLOC_IMPLICIT = SQL_DESC_ALLOC_AUTO;
inline constexpr std::int16_t DESC_ALLOC_USER = SQL_DESC_ALLOC_USER;

struct client_desc {
    char tag[4];  // "CDES"
    client_dbc *connection;
    client_stmt *statement;  // the owner of an implicit descriptor; none for a user one
    client_desc *next, *previous;  // the connection's descriptor list
    std::uint32_t remote;          // the server's descriptor
    std::int16_t alloc_type;       // DESC_ALLOC_*
    std::int32_t array_size;       // 1
    SQLUSMALLINT *array_status_ptr;
    SQLUSMALLINT *extended_fetch_status;  // SQLExtendedFetch's row-status pointer
    std::int32_t rowset_size;             // 1
    SQLLEN *bind_offset_ptr;
    std::int32_t bind_type;  // 0: column-wise
    std::int16_t count;      // highest record number in use
    SQLULEN *rows_processed_ptr;
    std::int16_t allocated_records;  // bookmark record included
    client_desc_record *records;
    diag_header diag;  // handle type 4
};
