// Diagnostic records and return codes of handle records.
//
// Every handle record of both halves embeds one diag_header. Three routines
// write it: set_return_code, post_error and clear_error_list; the diagnostics
// calls read it. Records are numbered from 1 in posting order.
#pragma once

#include <cstdint>

struct diag_record {
    char *class_origin;     // "ISO 9075", "ODBC 3.0" or "UNKNOWN"
    std::int32_t column;    // SQL_DIAG_COLUMN_NUMBER
    char *component;        // name that prefixes the message; "" for copied server records
    char *message;          // "[" component "]" text (copied records: the text alone), at most 1023 characters;
                            // null when no format
    std::int32_t native;    // SQL_DIAG_NATIVE
    std::int32_t row;       // SQL_DIAG_ROW_NUMBER
    char *server_name;      // never null; "" when the poster passed none
    char *sqlstate;         // five characters; null when the poster passed none
    char *subclass_origin;  // null when the poster passed none
    diag_record *next;
};

inline constexpr std::uint32_t DIAG_RETURN_CODE_SET = 0x1;
// The client copied the peer's records of the latest call into the header:
// the peer still holds them, and they must not be counted twice.
inline constexpr std::uint32_t DIAG_PEER_RECORDS_COPIED = 0x2;
// The latest call made no remote call: the peer's records are an earlier
// call's and are not this call's diagnostics.
inline constexpr std::uint32_t DIAG_PEER_STALE = 0x4;

struct diag_header {
    std::int16_t return_code;      // SQLRETURN last recorded
    std::uint32_t flags;           // DIAG_RETURN_CODE_SET, DIAG_PEER_RECORDS_COPIED, DIAG_PEER_STALE since the last clear
    std::int32_t error_remaining;  // ODBC 2 error call: records still to return, -1 none in progress
    std::int32_t error_next;       // ODBC 2 error call: 1-based number of the next record
    std::int32_t record_count;     // records posted since the last clear
    diag_record *records;          // oldest first
    std::int16_t handle_type;      // 1 env, 2 dbc, 3 stmt, 4 desc; set once by the allocator
};

// post_error flags: who posts, which picks the component.
inline constexpr unsigned long DIAG_FROM_SERVER = 0x1;
inline constexpr unsigned long DIAG_FROM_CLIENT = 0x2;
inline constexpr unsigned long DIAG_FROM_COMMON = 0x4;
inline constexpr unsigned long DIAG_COPIED = 0x8;  // copied from the peer: empty component

// post_error class origin selectors.
inline constexpr int DIAG_ODBC_3_0 = 0;
inline constexpr int DIAG_ISO_9075 = 1;

inline constexpr int DIAG_MESSAGE_MAX = 1023;

inline constexpr const char COMPONENT_CLIENT[] = "Quillmar ODBC (Client)";
inline constexpr const char COMPONENT_SERVER[] = "Quillmar ODBC (Server)";
inline constexpr const char COMPONENT_COMMON[] = "Quillmar ODBC (Common)";
inline constexpr const char COMPONENT_DEFAULT[] = "Quillmar ODBC";

// Records `code` as the header's return code, marks it set and returns it as a
// signed 16-bit value. A null header records nothing and returns 0.
std::int16_t set_return_code(diag_header *header, int code);

// Appends one record at the end of the header's list and counts it. The
// component is used as given when not null, else chosen from flags (COPIED,
// CLIENT, SERVER, COMMON tested in that order; none of them: "Quillmar ODBC").
// Class origin: selector 1 "ISO 9075", 0 "ODBC 3.0", any other "UNKNOWN". Null
// subclass origin or SQLSTATE leave them absent; a null server name is "".
// With a format, the message is "[component]" followed by the formatted text,
// cut to 1023 characters (with DIAG_COPIED the formatted text alone: the
// peer's text keeps its bytes); the component is inserted as text, only the format
// is interpreted: pass text from a peer or driver as an argument of "%s",
// never as the format; a null format gives a record without a message.
// Returns 0 when posted, -1 when nothing was posted (null
// header, no memory); callers set the return code themselves.
int post_error(diag_header *header, unsigned long flags, int class_origin, long column, const char *component,
               const char *server_name, long native, long row, const char *subclass_origin, const char *sqlstate,
               const char *format, ...) __attribute__((format(printf, 11, 12)));

// Frees every record; afterwards the list is empty, the count 0, the flags 0
// and error_remaining -1. return_code, error_next and handle_type stay.
void clear_error_list(diag_header *header);

// Record number n (1-based) of the header's own list, null when there is none.
const diag_record *diag_get_record(const diag_header *header, int n);
