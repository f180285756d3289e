// What the transfers of bound columns and parameters, the binding calls and
// the block-fetch cache share: the C type groups, the bytes of one row of a
// bound buffer, checked size arithmetic, the records' internal buffers, the
// bind offset, and the statement's own records.
//
// Serves SQLBindCol, SQLBindParameter, SQLSetStmtAttr, the fetch and
// execute calls (through the transfers) and the block cache.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "client_handles.h"

// ---- C type groups ------------------------------------------------------------

constexpr bool kivc_is_short(SQLSMALLINT t) { return t == SQL_C_SHORT || t == SQL_C_SSHORT || t == SQL_C_USHORT; }
constexpr bool kivc_is_long(SQLSMALLINT t) { return t == SQL_C_LONG || t == SQL_C_SLONG || t == SQL_C_ULONG; }
constexpr bool kivc_is_bigint(SQLSMALLINT t) { return t == SQL_C_SBIGINT || t == SQL_C_UBIGINT; }
constexpr bool kivc_is_tinyint(SQLSMALLINT t)
{
    return t == SQL_C_TINYINT || t == SQL_C_STINYINT || t == SQL_C_UTINYINT;
}
constexpr bool kivc_is_date(SQLSMALLINT t) { return t == SQL_C_DATE || t == SQL_C_TYPE_DATE; }
constexpr bool kivc_is_time(SQLSMALLINT t) { return t == SQL_C_TIME || t == SQL_C_TYPE_TIME; }
constexpr bool kivc_is_stamp(SQLSMALLINT t) { return t == SQL_C_TIMESTAMP || t == SQL_C_TYPE_TIMESTAMP; }
constexpr bool kivc_is_interval(SQLSMALLINT t)
{
    return t >= SQL_C_INTERVAL_YEAR && t <= SQL_C_INTERVAL_MINUTE_TO_SECOND;
}
constexpr bool kivc_is_year_month(SQLSMALLINT t)
{
    return t == SQL_C_INTERVAL_YEAR || t == SQL_C_INTERVAL_MONTH || t == SQL_C_INTERVAL_YEAR_TO_MONTH;
}
// Text and binary: the only C types whose row is the buffer length.
constexpr bool kivc_is_variable(SQLSMALLINT t) { return t == SQL_C_CHAR || t == SQL_C_WCHAR || t == SQL_C_BINARY; }
// Types that travel as wire arrays of their fields.
constexpr bool kivc_is_structured(SQLSMALLINT t)
{
    return t == SQL_C_NUMERIC || t == SQL_C_GUID || kivc_is_date(t) || kivc_is_time(t) || kivc_is_stamp(t) ||
           kivc_is_interval(t);
}

// The bytes of one row of a buffer bound with c_type and BufferLength
// octet_length: the type's fixed size, or, for text and binary, the buffer
// length (0 when it is not positive). -1 for a code with neither.
SQLLEN kivc_row_bytes(SQLSMALLINT c_type, SQLLEN octet_length);

// ---- checked sizes --------------------------------------------------------------

// a x b, false when it does not fit in a size_t.
bool kivc_mul(std::size_t a, std::size_t b, std::size_t *out);
// rows x per_row as the byte length of one item: false above INT32_MAX.
bool kivc_item_bytes(std::size_t rows, std::size_t per_row, std::int32_t *out);
// The local bytes of a length or indicator array of rows rows.
inline std::size_t kivc_length_bytes(std::size_t rows) { return rows * sizeof(SQLLEN); }

// Grows *buffer (holding *have bytes) to at least need bytes, the new bytes
// zeroed; never shrinks. False when memory runs out (the old buffer stays).
bool kivc_grow(void **buffer, std::size_t *have, std::size_t need);

// ---- addresses ------------------------------------------------------------------

// Adds offset to each of the three addresses that is not null.
void add_offset(void **data, SQLLEN **lengths, SQLLEN **indicators, SQLLEN offset);
// The value BIND_OFFSET_PTR points at, 0 without one.
inline SQLLEN kivc_bind_offset(const client_desc *d) { return d->bind_offset_ptr ? *d->bind_offset_ptr : 0; }
// base advanced by bytes (null stays null).
inline void *kivc_at(void *base, SQLLEN bytes)
{
    return base ? static_cast<unsigned char *>(base) + bytes : nullptr;
}

// ---- the statement's records -----------------------------------------------------

inline client_desc *kivc_desc(void *d) { return static_cast<client_desc *>(d); }
inline client_dbc *kivc_stmt_dbc(const client_stmt *s) { return static_cast<client_dbc *>(s->connection); }
// Whether the connection's application asked for ODBC 2 (SQLAllocEnv).
inline bool kivc_odbc2_application(const client_dbc *dbc)
{
    return dbc->environment && dbc->environment->odbc_version == SQL_OV_ODBC2;
}
// A record of desc that exists and carries its tag; null otherwise.
client_desc_record *kivc_record(client_desc *desc, int n);
// Rows of a column transfer: ROWSET_SIZE after SQLExtendedFetch, else
// ARRAY_SIZE; at least 1.
std::size_t kivc_column_rows(const client_stmt *stmt);
// Rows of a parameter transfer: the APD's ARRAY_SIZE, at least 1.
std::size_t kivc_param_rows(const client_stmt *stmt);

inline bool kivc_ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Posts an "ISO 9075" error on the statement (the connection's data-source
// name as server name) and returns SQL_ERROR.
SQLRETURN kivc_stmt_fail(client_stmt *stmt, const char *sqlstate, long native, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
SQLRETURN kivc_no_memory(client_stmt *stmt, long native = 0);

// Internal buffers of record r grown to hold rows x per_row data bytes and
// rows lengths (and rows indicators when `indicators`); HY001 with the
// given natives on failure.
SQLRETURN kivc_grow_internal(client_stmt *stmt, client_desc_record *r, std::size_t rows, std::size_t per_row,
                             bool indicators, long data_native = 0, long length_native = 0, long indicator_native = 0);

// ---- packed wire arrays of one transfer -------------------------------------------

// The wire arrays of one structured column or parameter during one transfer.
struct packbuf {
    std::uint16_t index = 0;  // column (0: bookmark) or parameter number
    void *buffer[3] = {};     // malloc'd, or null
};

// The packbuf entries of one transfer; every buffer is freed with it.
class packbufs {
public:
    packbufs() = default;
    packbufs(const packbufs &) = delete;
    packbufs &operator=(const packbufs &) = delete;
    ~packbufs();
    // A new entry (null when memory runs out, after posting HY001).
    packbuf *new_packbuf(client_stmt *stmt);
    std::size_t size() const { return count_; }
    packbuf &operator[](std::size_t i) { return entries_[i]; }

private:
    packbuf *entries_ = nullptr;
    std::size_t count_ = 0;
};

// Sets the entry's index and mallocs each non-zero size in turn (zeroed);
// the first failure logs, posts HY001 with `native` and returns SQL_ERROR.
SQLRETURN alloc_packbufs(client_stmt *stmt, packbuf *entry, int index, std::size_t size1, std::size_t size2,
                         std::size_t size3, const char *caller, long native, const char *type_name);

// ---- one record's places in a transfer and the row-wise copies ---------------------

// Where one column's or parameter's values, lengths and indicators are read
// or written in a transfer: the application's arrays plus the bind offset
// (column-wise), or the record's dense internal buffers (row-wise).
struct bound_place {
    client_desc_record *r = nullptr;
    SQLSMALLINT type = 0;     // the effective C type
    std::size_t element = 0;  // bytes of one row's value
    void *data = nullptr;
    SQLLEN *lengths = nullptr;
    SQLLEN *indicators = nullptr;  // only when apart from the lengths
    bool separate = false;         // INDICATOR_PTR is not OCTET_LENGTH_PTR
};

// Row r of a row-wise binding: the bound address plus the offset and r
// times the row size.
struct row_wise {
    SQLLEN offset;
    SQLLEN stride;
    void *at(void *bound, std::size_t r) const
    {
        return bound ? static_cast<unsigned char *>(bound) + offset + static_cast<SQLLEN>(r) * stride : nullptr;
    }
};

// The places of record r for `rows` rows, binding with `bind_type` (0:
// column-wise) and the bind offset `offset`; a row-wise binding's internal
// buffers are grown (HY001 with the given natives).
SQLRETURN kivc_place(client_stmt *stmt, client_desc_record *r, SQLSMALLINT type, std::size_t rows,
                     std::int32_t bind_type, SQLLEN offset, const char *name, bound_place *p,
                     long length_native = 0, long indicator_native = 0);

// The bytes of a text row up to and with its terminator, never past its slot.
std::size_t kivc_nts_bytes(const void *row, std::size_t slot, SQLSMALLINT type);

// Scatter after a row-wise transfer: for the rows from first up to end, each
// row's whole element (the fixed size, or the buffer length of text and
// binary), its length and its separate indicator into the application's row.
void copyin_row_bound(const bound_place &p, std::size_t first, std::size_t end, const row_wise &w);
// Gather before a row-wise transfer into the dense internal buffers: per
// row nothing of a NULL or ignored row, the text of an SQL_NTS row within
// its slot, else the whole element; the lengths and indicators with it.
void copyout_row_bound(const bound_place &p, std::size_t rows, const row_wise &w);
