// Result-set description and the descriptor calls of the serving process:
// the record array and its buffers (server_desc_calls.h), and the handlers
// s_sql_set_desc_rec, s_sql_set_desc_field_*, s_sql_get_desc_field*,
// s_sql_copy_desc and s_sql_get_desc_rec.
//
// Invariants kept here so that the driver never writes past a buffer or into
// freed memory:
//  - a pointer the driver holds is always a buffer of the descriptor record
//    it was given for; a buffer is freed only after the driver has been given
//    its replacement, and a copied descriptor gets copies of its own;
//  - a record's data buffer always holds rows_sized_for rows of the record's
//    current type and octet length: a field change that needs more grows it;
//  - a value the driver writes for a client-chosen field goes into room at
//    least as large as any field (for a scalar output), or into the client's
//    block whose slack takes a field wider than the block, and only the
//    call's own width goes back.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "odbc_types.h"
#include "rpc_server_calls.h"
#include "service/server_desc_calls.h"
#include "service/server_diag_calls.h"
#include "settings/server_flags.h"
#include "service/server_handler_frame.h"
#include "settings/listener_settings.h"

namespace {

// The order of the tests matters: the tag is read only once the pointer is known to be non-null
// and its handle still live, so a connection already released is not dereferenced.
bool dbc_ok(const server_dbc *dbc)
{
    return dbc && handle_is_live(SERVER_KIND_DBC, dbc) && std::memcmp(dbc->tag, DBC_TAG, 4) == 0;
}

// The record goes into the descriptor's own diagnostic list, with its connection passed along.
// Handlers call this only after connection_live or with a descriptor whose tag was checked.
void post_desc(server_desc *desc, const char *state, long native, const char *text)
{
    post_server_error(&desc->diag, desc->dbc, state, native, text);
}

// What every descriptor handler needs after its frame: the descriptor's
// connection, still live (else HY000 native 2, one text for all of them).
bool connection_live(server_desc *desc)
{
    if (dbc_ok(desc->dbc))
        return true;
    post_desc(desc, "HY000", KIVS_NATIVE_INTERNAL, "General error: Internal server error (sql_set_desc_rec)");
    return false;
}

}  // namespace

// A result of 0 means that no usable size exists: no rows, an element under 1 byte, a product that
// overflows, or one above KIVS_MAX_DESC_BUFFER. For example 100 rows of 8 bytes give 800, while
// 100 rows of element 0 give 0. Callers pass the 0 on to zeroed() or test it, so a bad size ends
// as a failed allocation and not as a short buffer.
std::size_t buffer_bytes(SQLULEN rows, SQLLEN element)
{
    if (element < 1 || rows == 0)
        return 0;
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(rows), static_cast<std::size_t>(element), &bytes))
        return 0;
    return bytes <= KIVS_MAX_DESC_BUFFER ? bytes : 0;
}

// Reserves 8 bytes a row for a fixed-length type whose element is narrower, so 10 rows of a 4-byte
// type get 80 bytes and not 40. Elements of 8 bytes or more, and types for which get_type_len
// gives no fixed length, keep their plain size. Callers record the unpadded size in
// bytes_allocated, so the extra room doesn't count as capacity in later checks.
std::size_t kivs_data_buffer_bytes(SQLULEN rows, SQLLEN element, SQLSMALLINT c_type)
{
    constexpr SQLLEN widest_driver_write = 8;
    const bool small_fixed = element > 0 && element < widest_driver_write && get_type_len(c_type, 0, 0) > 0;
    return buffer_bytes(rows, small_fixed ? widest_driver_write : element);
}

namespace {

// A size of 0 yields null without calling calloc, which may return a non-null pointer for it. That
// lets the 0 from buffer_bytes and a real shortage of memory meet in one null test at the caller.
// The zero fill also gives rows the driver hasn't written a defined content.
void *zeroed(std::size_t bytes)
{
    return bytes ? std::calloc(1, bytes) : nullptr;
}

// An array size that was not set counts as one row, so buffers made from this have at least one
// element.
SQLULEN rows_of(const server_desc *desc)
{
    return desc->array_size > 0 ? desc->array_size : 1;
}

// The test for a bound record throughout this code. Any one of the three buffers is enough: a
// record with just a length array still has an address in the driver that must be withdrawn before
// the array is freed.
bool has_buffer(const server_desc_record &r)
{
    return r.data_buffer || r.octet_length_array || r.indicator_array;
}

// Rows for a buffer newly made for record r: never fewer than its others.
SQLULEN rows_for_new(const server_desc *desc, const server_desc_record &r)
{
    // With an array size of 10 and a record whose buffers hold 50 rows the answer is 50; with an
    // array size of 100 it is 100. A new buffer shorter than its neighbours would lower the row
    // count that holds for the whole record.
    SQLULEN rows = rows_of(desc);
    if (has_buffer(r) && r.rows_sized_for > rows)
        rows = r.rows_sized_for;
    return rows;
}

}  // namespace

// Frees and clears the record's buffers without telling the driver, so the caller must first have
// replaced or withdrawn the addresses there. Calling it on a record already cleared does nothing,
// which the failure path of resize_buffers relies on.
void free_record_buffers(server_desc_record &r)
{
    std::free(r.data_buffer);
    // The length and indicator fields may point at one shared array. Freeing the indicator only
    // when it differs keeps that array from being freed twice.
    if (r.indicator_array != r.octet_length_array)
        std::free(r.indicator_array);
    std::free(r.octet_length_array);
    r.data_buffer = r.indicator_array = r.octet_length_array = nullptr;
    r.bytes_allocated = 0;
    r.rows_sized_for = 0;
}

namespace {

// Both the statement's implicit descriptor and the one now assigned to it count. A descriptor
// without an owning statement gives false here and in the two tests below.
bool is_ird(const server_desc *desc)
{
    const server_stmt *s = desc->owner;
    return s && (s->implicit_ird == desc || s->ird == desc);
}

bool is_ipd(const server_desc *desc)
{
    const server_stmt *s = desc->owner;
    return s && (s->implicit_ipd == desc || s->ipd == desc);
}

// Looks at the implicit descriptor alone, unlike the two tests above: an APD assigned to the
// statement in its place is not matched, so s_sql_set_desc_rec lets record 0 of such a descriptor
// through.
bool is_implicit_apd(const server_desc *desc)
{
    const server_stmt *s = desc->owner;
    return s && s->implicit_apd == desc;
}

// The buffer length is passed as 0, since the value is an address and not text to be measured. A
// null ptr withdraws the field's address.
SQLRETURN set_driver_ptr(server_desc *desc, int rec, SQLSMALLINT field, void *ptr)
{
    return SQLSetDescField(desc->driver, static_cast<SQLSMALLINT>(rec), field, ptr, 0);
}

// After a type or length change: the data buffer of record rec must still
// hold its rows at the new width, or the driver would write past it.
SQLRETURN ensure_data_room(server_desc *desc, int rec)
{
    // Runs after the new type or length is stored in the record, because the width needed is
    // computed from the record's own fields. A record without a data buffer has nothing to
    // overrun.
    server_desc_record &r = desc->records[rec];
    if (!r.data_buffer)
        return SQL_SUCCESS;
    // A driver that unbinds the record on such a change (as ODBC says) no
    // longer holds the buffer: it goes.
    SQLPOINTER held = nullptr;
    // If the driver can't report the pointer, it is assumed to hold the buffer still and the size
    // check below goes ahead. If it reports another address, null included, the buffer has no user
    // left and can be freed at once.
    if (kivs_succeeded(SQLGetDescField(desc->driver, static_cast<SQLSMALLINT>(rec), SQL_DESC_DATA_PTR, &held,
                                       SQL_IS_POINTER, nullptr)) &&
        held != r.data_buffer) {
        std::free(r.data_buffer);
        r.data_buffer = nullptr;
        r.bytes_allocated = 0;
        // The row count belongs to the record as a whole, so it is dropped only if no length or
        // indicator array remains that depends on it.
        if (!has_buffer(r))
            r.rows_sized_for = 0;
        return SQL_SUCCESS;
    }
    // The buffer must keep the rows it was made for, not the descriptor's current array size. With
    // 50 rows and a new width of 20 bytes the need is 1000 bytes; if bytes_allocated is 400 the
    // buffer grows, and if it is 2000 it stays.
    const SQLULEN rows = r.rows_sized_for ? r.rows_sized_for : 1;
    const SQLLEN element = get_type_len(r.type, r.octet_length, TYPE_LEN_GIVEN);
    const std::size_t need = buffer_bytes(rows, element);
    if (element >= 1 && need != 0 && need <= r.bytes_allocated)
        return SQL_SUCCESS;
    // An undeterminable element gives a need of 0 and so no new buffer, which leads to the
    // unbinding below. When there is one, need is larger than bytes_allocated, as the opposite
    // case has returned above, so copying the whole old content fits.
    void *grown = need ? zeroed(need) : nullptr;
    if (grown)
        std::memcpy(grown, r.data_buffer, r.bytes_allocated);
    // Without room for the new width the record is unbound rather than left
    // with a buffer the driver would overrun.
    const SQLRETURN rc = set_driver_ptr(desc, rec, SQL_DESC_DATA_PTR, grown);
    // A driver that refuses the new address is given null before the old buffer is freed below, so
    // it is not left with either address.
    if (!kivs_succeeded(rc) && grown) {
        std::free(grown);
        set_driver_ptr(desc, rec, SQL_DESC_DATA_PTR, nullptr);
        grown = nullptr;
    }
    // Comes after the driver call on purpose: until that call the driver still had this address.
    std::free(r.data_buffer);
    r.data_buffer = grown;
    r.bytes_allocated = grown ? need : 0;
    // All causes end in the same report here: no width, no memory or a refusal by the driver. The
    // record is then without a data buffer, and the caller turns the result into SQL_ERROR.
    if (!grown)
        return kivs_post_no_memory(&desc->diag, desc->dbc, 201);
    return SQL_SUCCESS;
}

// Copies count bytes of a buffer, or null.
void *duplicate(const void *from, std::size_t bytes, bool *failed)
{
    // Nothing to copy is not a failure, so the flag stays as it was. The flag is set on a failed
    // malloc and never cleared here, which lets a caller run several copies and test it once.
    if (!from || bytes == 0)
        return nullptr;
    void *to = std::malloc(bytes);
    if (!to) {
        *failed = true;
        return nullptr;
    }
    std::memcpy(to, from, bytes);
    return to;
}

}  // namespace

// ---- the record array -------------------------------------------------------

server_desc_record *kivs_expand_desc_recs(server_desc *desc, int n)
{
    // The allocated count is a 16-bit value and holds n + 1, so the highest record number accepted
    // is INT16_MAX - 1, that is 32766 with 32767 records. Record 0 exists as well, hence one more
    // record than n.
    if (!desc || n < 0 || n >= INT16_MAX) {
        KIVS_LOG_EXIT("\t-%s()=-1 (invalid count)\n", "kivs_expand_desc_recs");
        return nullptr;
    }
    // Growth may move the array, so a reference to a record taken before this call must not be
    // used after it. The handlers therefore fetch theirs after records_up_to.
    if (n + 1 > desc->records_allocated) {
        const std::size_t bytes = static_cast<std::size_t>(n + 1) * sizeof(server_desc_record);
        auto *grown = static_cast<server_desc_record *>(std::realloc(desc->records, bytes));
        // On failure realloc leaves the old block alone and desc->records still points to it, so
        // the descriptor stays as it was.
        if (!grown) {
            KIVS_LOG_EXIT("\t-%s()=NULL (failed to realloc %ld bytes)\n", "kivs_expand_desc_recs",
                          static_cast<long>(bytes));
            return nullptr;
        }
        // Only the added records are initialised; those already there keep their buffers and
        // fields. The tag is needed because resize_buffers refuses a descriptor with an untagged
        // record. From 3 records to n = 5, records 3, 4 and 5 are set up.
        for (int k = desc->records_allocated; k <= n; ++k) {
            std::memset(&grown[k], 0, sizeof(server_desc_record));
            std::memcpy(grown[k].tag, DESR_TAG, 4);
        }
        // desc->count is left alone: it says how many records are in use, while this is how many
        // exist. Callers raise the count themselves once the driver has accepted a record.
        desc->records = grown;
        desc->records_allocated = static_cast<std::int16_t>(n + 1);
    }
    return &desc->records[n];
}

// Walks the records from the top down in one of three ways. DESC_RELEASE_ALL frees all buffers and
// the array, DESC_RELEASE_ABOVE frees the buffers of records above n, and DESC_RELEASE_TRIM frees
// nothing but lowers the count to the highest record that still has a buffer.
void kivs_release_desc_recs(server_desc *desc, int n, int mode)
{
    if (!desc || !desc->records)
        return;
    const int low = mode == DESC_RELEASE_ALL ? 0 : mode == DESC_RELEASE_ABOVE ? n + 1 : 1;
    // For DESC_RELEASE_ABOVE the resulting count is n, held within the records that exist: n = 5
    // with 4 records allocated gives 3. The other modes start at 0, and trimming raises it when it
    // finds a bound record.
    int kept = mode == DESC_RELEASE_ABOVE ? std::max(0, std::min<int>(n, desc->records_allocated - 1)) : 0;
    for (int k = desc->records_allocated - 1; k >= low && k >= 0; --k) {
        server_desc_record &r = desc->records[k];
        // With 6 records of which 5 and 4 have no buffers and 3 has one, the walk stops at 3 and
        // the count becomes 3. Record 0 is not looked at in this mode, so if no record from 1 up
        // is bound the count is 0.
        if (mode == DESC_RELEASE_TRIM) {
            if (has_buffer(r)) {
                kept = k;
                break;
            }
            continue;
        }
        if (has_buffer(r)) {
            KIVS_LOG_BITS(KIVLOG_DETAIL, "\tfreeing up descriptor record %d data\n", k);
            // The driver must not keep an address about to be freed.
            if (desc->driver && k <= desc->count) {
                // Records above the count are left out, as under ODBC setting a field there can
                // bring a record into being. A caller whose driver has already dropped records
                // lowers desc->count first to use this.
                set_driver_ptr(desc, k, SQL_DESC_DATA_PTR, nullptr);
                set_driver_ptr(desc, k, SQL_DESC_OCTET_LENGTH_PTR, nullptr);
                set_driver_ptr(desc, k, SQL_DESC_INDICATOR_PTR, nullptr);
            }
        }
        free_record_buffers(r);
    }
    desc->count = static_cast<std::int16_t>(mode == DESC_RELEASE_ALL ? 0 : kept);
    if (mode == DESC_RELEASE_ALL) {
        KIVS_LOG_BITS(KIVLOG_DETAIL, "\tdestroying all descriptor records\n");
        // The record buffers were freed in the loop above; this is the array that held them. Any
        // reference into it is dead from here, and kivs_expand_desc_recs can build a new one from
        // the null pointer and the zero count.
        std::free(desc->records);
        desc->records = nullptr;
        desc->records_allocated = 0;
    }
}

// ---- describing a result set ---------------------------------------------------

SQLRETURN kivs_new_result_set(server_stmt *stmt, SQLRETURN rc)
{
    static constexpr char NAME[] = "kivs_new_result_set";
    if (!stmt_tag_ok(stmt))
        return SQL_INVALID_HANDLE;
    // A described result set calls the driver no more: its warnings stay
    // its own, and a copy would show each of them twice.
    if (stmt->flags & STMT_SERVER_DESCRIBED)
        return SQL_SUCCESS;
    // The describing calls below clear the driver's records: its warnings
    // of the call that opened the result set travel in the statement's list.
    if (rc == SQL_SUCCESS_WITH_INFO)
        load_sql_diags(SQL_HANDLE_STMT, stmt, SQL_HANDLE_STMT, stmt->peer.driver);
    // Set before the driver is asked, so a describe that fails further down is not repeated while
    // the flag stands.
    stmt->flags |= STMT_SERVER_DESCRIBED;
    auto *dbc = static_cast<server_dbc *>(stmt->connection);
    SQLSMALLINT columns = 0;
    SQLRETURN r;
    // A statement in asynchronous mode answers SQL_STILL_EXECUTING until it is done, and ODBC has
    // the caller repeat the same call. The loop makes the handler wait for the final answer.
    do {
        r = SQLNumResultCols(stmt->peer.driver, &columns);
    } while (r == SQL_STILL_EXECUTING);
    if (!kivs_succeeded(r)) {
        KIVS_LOG_EXIT("\t-%s()=%d (SQLNumResultCols failed)\n", NAME, r);
        return r;
    }
    if (columns < 0) {
        KIVS_LOG_EXIT("\t-%s()=SQL_ERROR (negative result-set columns)\n", NAME);
        return SQL_ERROR;
    }
    stmt->result_columns = columns;
    auto *ird = static_cast<server_desc *>(stmt->ird);
    // Zero columns is a normal result: the statement gave no result set. The column count is
    // stored before this, so it is right even when no record is filled.
    if (columns == 0 || !ird)
        return SQL_SUCCESS;
    // Columns are numbered from 1 and record 0 comes before them, so 5 columns need 6 records. The
    // expansion comes before the loop because the records may move.
    if (ird->records_allocated < columns + 1 && !kivs_expand_desc_recs(ird, columns))
        return kivs_post_no_memory(&stmt->diag, dbc, 0);
    for (SQLUSMALLINT col = 1; col <= static_cast<SQLUSMALLINT>(columns); ++col) {
        server_desc_record &rec = ird->records[col];
        // One byte longer than the size given to the driver and filled with zeros, so the name has
        // a terminator even if the driver uses the whole room.
        char name[sizeof rec.name + 1] = {};
        SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        r = SQLDescribeCol(stmt->peer.driver, col, reinterpret_cast<SQLCHAR *>(name), sizeof rec.name,
                           &name_length, &type, &size, &digits, &nullable);
        if (!kivs_succeeded(r)) {
            KIVS_LOG_EXIT("\t-%s()=%d (SQLDescribeCol for column %u failed)\n", NAME, r, col);
            return r;
        }
        std::memcpy(rec.name, name, sizeof rec.name);
        rec.name[sizeof rec.name - 1] = '\0';
        // This is the length the driver reports. ODBC gives the full length for a truncated name,
        // so it can be greater than the text stored in rec.name and must not be used as an index
        // into it without a check.
        rec.name_length = name_length;
        rec.type = type;
        rec.octet_length = static_cast<SQLLEN>(size);
        rec.scale = digits;
        rec.nullable = nullable;
        SQLSMALLINT c_type = 0;
        // A column type with no C type ends the describing here. The records before it stay
        // filled, but ird->count has not been raised for them.
        if (sqltype2ctype(type, &c_type) != 0) {
            KIVS_LOG_EXIT("\t-%s()=SQL_ERROR Failed to convert column type %d to a C type for column %u)\n",
                          NAME, type, col);
            return SQL_ERROR;
        }
        rec.c_type = c_type;
        KIVS_LOG_BITS(KIVLOG_DETAIL, "\t(server) column=%d name(len=%d)=%s type=%d size=%lu\n", col,
                      name_length, name_length > 0 ? rec.name : "<zero length>", type,
                      static_cast<unsigned long>(size));
    }
    // The count only grows here: 3 columns on a descriptor with count 8 leave 8. The width of the
    // current result set is in stmt->result_columns.
    if (ird->count < columns)
        ird->count = columns;
    return SQL_SUCCESS;
}

// ---- growing buffers -------------------------------------------------------

namespace {

// Re-binds record k of the statement's current ARD or APD with its buffers.
SQLRETURN rebind(server_stmt *stmt, server_desc *desc, int k)
{
    // Gives the driver the record's present addresses in a single bind call, chosen by the role
    // the descriptor has for this statement. resize_buffers uses it whenever it is called with a
    // statement.
    server_desc_record &r = desc->records[k];
    if (desc == stmt->ard) {
        return SQLBindCol(stmt->peer.driver, static_cast<SQLUSMALLINT>(k), r.type, r.data_buffer,
                          r.octet_length, static_cast<SQLLEN *>(r.octet_length_array));
    }
    if (desc == stmt->apd) {
        auto *ipd = static_cast<server_desc *>(stmt->ipd);
        // A parameter bind needs both sides: the C type and buffers come from the APD, the SQL
        // type and sizes from the IPD. Expanding makes sure record k exists there; a record made
        // just now has zeros in its fields.
        server_desc_record *p = ipd ? kivs_expand_desc_recs(ipd, k) : nullptr;
        if (!p)
            return SQL_ERROR;
        // For number types the column size is the precision, for others the length. The digits are
        // the scale for NUMERIC and DECIMAL and the precision otherwise: a DECIMAL with scale 2
        // passes 2, and a timestamp with precision 6 passes 6.
        const SQLULEN size = is_sql_number_type(p->type) ? static_cast<SQLULEN>(p->precision) : p->length;
        const SQLSMALLINT digits =
            (p->type == SQL_NUMERIC || p->type == SQL_DECIMAL) ? p->scale : p->precision;
        return SQLBindParameter(stmt->peer.driver, static_cast<SQLUSMALLINT>(k), p->parameter_type, r.type,
                                p->type, size, digits, r.data_buffer, r.octet_length,
                                static_cast<SQLLEN *>(r.octet_length_array));
    }
    // A descriptor that is neither the ARD nor the APD of this statement has no bind call. The
    // caller treats this like a refusal by the driver.
    return SQL_ERROR;
}

// Grows one array to bytes, keeping its contents; the old one stays on
// failure. The new address replaces *slot; the old is returned for freeing
// once the driver has the new one.
bool grow(void **slot, std::size_t old_bytes, std::size_t bytes, void **old)
{
    void *fresh = zeroed(bytes);
    if (!fresh)
        return false;
    // The smaller of the two sizes is copied, so neither buffer is overrun, and the rows beyond
    // the old content stay zero.
    if (*slot)
        std::memcpy(fresh, *slot, std::min(old_bytes, bytes));
    *old = *slot;
    *slot = fresh;
    return true;
}

}  // namespace

SQLRETURN resize_buffers(server_stmt *stmt, server_desc *desc, SQLULEN rows)
{
    static constexpr char NAME[] = "resize_buffers";
    char text[256];
    // Checked before any field of the descriptor is used, which is why the error goes to the
    // statement's list: an invalid descriptor's own list can't be relied on.
    if (!desc || std::memcmp(desc->tag, SDES_TAG, 4) != 0) {
        if (stmt)
            post_server_error(&stmt->diag, static_cast<server_dbc *>(stmt->connection), "HY000", KIVS_NATIVE_INVALID_RECORD,
                              "General error: Internal server error, invalid descriptor (resize_buffers)");
        return SQL_ERROR;
    }
    if (rows == 0) {
        post_desc(desc, "HY000", KIVS_NATIVE_ZERO_BUFFERS, "General error: Resizing column/parameter buffers to zero size");
        return SQL_ERROR;
    }
    diag_header *diag = stmt ? &stmt->diag : &desc->diag;
    bool any = false;
    // A first pass over all records before any is changed. A bad tag is found while the buffers
    // and the driver still agree, and not after some of the records have been moved.
    for (int k = 0; k < desc->records_allocated; ++k) {
        if (!desc_record_tag_ok(&desc->records[k])) {
            std::snprintf(text, sizeof text,
                          "General error: Internal server error, invalid descriptor record %d (%s)", k, NAME);
            post_server_error(diag, desc->dbc, "HY000", KIVS_NATIVE_INVALID_RECORD, text);
            return SQL_ERROR;
        }
        any = any || has_buffer(desc->records[k]);
    }
    if (!any) {
        KIVS_LOG_BITS(KIVLOG_DETAIL, "\t\tno bound columns or parameters found\n");
        return SQL_SUCCESS;
    }
    for (int k = 0; k < desc->records_allocated; ++k) {
        server_desc_record &r = desc->records[k];
        if (!has_buffer(r))
            continue;
        // Records are judged one at a time. Going to 50 rows, a record made for 10 grows while one
        // made for 100 keeps its addresses and needs no driver call.
        if (r.rows_sized_for >= rows) {
            KIVS_LOG_BITS(KIVLOG_DETAIL, "\t\tnot resizing downwards\n");
            continue;
        }
        void *old_data = nullptr, *old_octet = nullptr, *old_indicator = nullptr;
        // Must be noted before the length array grows: afterwards the two pointers differ, and the
        // sharing could no longer be seen.
        const bool shared = r.indicator_array && r.indicator_array == r.octet_length_array;
        // The row count is the fewest rows any buffer of the record holds, so this many bytes can
        // be read from either array.
        const std::size_t old_len_bytes = r.rows_sized_for * sizeof(SQLLEN);
        std::size_t data_bytes = 0;
        if (r.data_buffer) {
            const SQLLEN element = get_type_len(r.type, r.octet_length, TYPE_LEN_GIVEN);
            if (element < 1) {
                std::snprintf(text, sizeof text,
                              "General error: Cannot determine length of datatype %d, OctetLength=%ld, column %d (%s)",
                              r.type, static_cast<long>(r.octet_length), k, NAME);
                post_server_error(diag, desc->dbc, "HY000", KIVS_NATIVE_TYPE_LENGTH, text);
                return SQL_ERROR;
            }
            // The plain size is kept for bytes_allocated, while the buffer itself is made with the
            // padding of kivs_data_buffer_bytes. If this fails the record is unchanged, and
            // records handled earlier in the loop are already complete with their new buffers.
            data_bytes = buffer_bytes(rows, element);
            if (!data_bytes ||
                !grow(&r.data_buffer, r.bytes_allocated, kivs_data_buffer_bytes(rows, element, r.type), &old_data))
                return kivs_post_no_memory(diag, desc->dbc, KIVS_NATIVE_DATA_BUFFER);
        }
        const std::size_t len_bytes = buffer_bytes(rows, sizeof(SQLLEN));
        bool ok = true;
        long native = 0;
        if (r.octet_length_array && (!len_bytes || !grow(&r.octet_length_array, old_len_bytes, len_bytes, &old_octet))) {
            ok = false;
            native = KIVS_NATIVE_OCTET_ARRAY;
        }
        // A shared indicator just follows the length array to its new address. Growing it
        // separately would split one array into two, and the driver's length and null marks would
        // then land in different places.
        if (ok && r.indicator_array) {
            if (shared)
                r.indicator_array = r.octet_length_array;
            else if (!len_bytes || !grow(&r.indicator_array, old_len_bytes, len_bytes, &old_indicator)) {
                ok = false;
                native = KIVS_NATIVE_INDICATOR_ARRAY;
            }
        }
        // The driver hasn't been told of anything yet for this record, so putting the old pointers
        // back restores it completely. bytes_allocated and rows_sized_for need no undoing, since
        // they are updated only at the end.
        if (!ok) {
            // Put back what was already replaced: the driver still has the old ones.
            if (old_data) {
                std::free(r.data_buffer);
                r.data_buffer = old_data;
            }
            if (old_octet) {
                std::free(r.octet_length_array);
                r.octet_length_array = old_octet;
                if (shared)
                    r.indicator_array = old_octet;
            }
            kivs_post_no_memory(diag, desc->dbc, native);
            return SQL_ERROR;
        }
        SQLRETURN rc = SQL_SUCCESS;
        // With a statement one bind call replaces the addresses together. Without one the
        // descriptor fields are set singly, and only for arrays that moved.
        if (stmt) {
            rc = rebind(stmt, desc, k);
        } else {
            if (old_octet)
                rc = set_driver_ptr(desc, k, SQL_DESC_OCTET_LENGTH_PTR, r.octet_length_array);
            if (kivs_succeeded(rc) && (old_indicator || (shared && old_octet)))
                rc = set_driver_ptr(desc, k, SQL_DESC_INDICATOR_PTR, r.indicator_array);
            // The data pointer goes last because ODBC has the driver check the record's
            // consistency when that field is set; by then the other two addresses are the new
            // ones.
            if (kivs_succeeded(rc) && old_data)
                rc = set_driver_ptr(desc, k, SQL_DESC_DATA_PTR, r.data_buffer);
        }
        if (!kivs_succeeded(rc)) {
            // The driver may hold either address: unbind the record so it
            // holds neither, then the old buffers can go.
            kivs_unbind_record(stmt, desc, k);
            // The old buffers are in no record any more, so they are freed by hand here.
            // kivs_unbind_record may itself have freed the record's new buffers, in which case
            // free_record_buffers finds nulls and does nothing.
            std::free(old_data);
            std::free(old_octet);
            std::free(old_indicator);
            free_record_buffers(r);
            KIVS_LOG_EXIT("\t-^%s()=SQL_ERROR (driver SQLBindCol or SQLBindParameter failed)\n", NAME);
            return rc;
        }
        // Reached only after the driver has accepted the new addresses, so nothing points to the
        // old blocks now.
        std::free(old_data);
        std::free(old_octet);
        std::free(old_indicator);
        // Written last, so that the sizes describe buffers which are really in use. A record
        // without a data buffer keeps its value.
        if (data_bytes)
            r.bytes_allocated = data_bytes;
        r.rows_sized_for = rows;
    }
    return SQL_SUCCESS;
}

void kivs_unbind_record(server_stmt *stmt, server_desc *desc, int rec)
{
    // Tries the narrowest way first. In ODBC a column bound to a null data pointer and a null
    // length pointer is unbound, and this works with drivers that have no descriptor calls.
    if (stmt && desc == stmt->ard &&
        kivs_succeeded(SQLBindCol(stmt->peer.driver, static_cast<SQLUSMALLINT>(rec), SQL_C_CHAR, nullptr, 0, nullptr)))
        return;
    // The three fields are withdrawn in turn, stopping at the first refusal; only success with all
    // three counts as unbound.
    if (kivs_succeeded(set_driver_ptr(desc, rec, SQL_DESC_DATA_PTR, nullptr)) &&
        kivs_succeeded(set_driver_ptr(desc, rec, SQL_DESC_OCTET_LENGTH_PTR, nullptr)) &&
        kivs_succeeded(set_driver_ptr(desc, rec, SQL_DESC_INDICATOR_PTR, nullptr)))
        return;
    if (stmt && desc == stmt->apd) {
        // A driver without descriptor calls lets go of parameters only all
        // at once; then none of them keeps a buffer.
        SQLFreeStmt(stmt->peer.driver, SQL_RESET_PARAMS);
        for (int k = 0; k < desc->records_allocated; ++k)
            free_record_buffers(desc->records[k]);
        desc->count = 0;
    }
}

SQLRETURN resize_status_array(SQLULEN rows, server_stmt *stmt, SQLINTEGER attribute, server_desc *desc)
{
    // No descriptor or no rows means there is nothing to resize, and this is reported as success
    // with the array left as it is.
    if (!desc || rows == 0)
        return SQL_SUCCESS;
    // With this flag set an array that already holds enough rows is kept. Without it the array is
    // made anew for the requested rows each time, even when they are fewer.
    if ((ini_flags & KIVS_FLAG_NO_STATUS_ARRAY_RESIZE) && desc->status_array && desc->status_rows >= rows) {
        log_msg("-%s=SQL_SUCCESS (not resizing down)(%p)\n", "resize_status_array", desc->status_array);
        return SQL_SUCCESS;
    }
    diag_header *diag = stmt ? &stmt->diag : &desc->diag;
    const std::size_t bytes = buffer_bytes(rows, sizeof(SQLUSMALLINT));
    // An unusable size gives 0 bytes, then null, and is reported as a lack of memory; the old
    // array and the driver's address of it are untouched.
    void *fresh = zeroed(bytes);
    if (!fresh)
        return kivs_post_no_memory(diag, desc->dbc, 0);
    if (desc->status_array)
        std::memcpy(fresh, desc->status_array, std::min<std::size_t>(bytes, desc->status_rows * sizeof(SQLUSMALLINT)));
    // The attribute is used only with a statement; a bare descriptor takes the same address
    // through its header field on record 0. Either way the driver has the new array before the old
    // one is freed below.
    const SQLRETURN rc = stmt ? SQLSetStmtAttr(stmt->peer.driver, attribute, fresh, 0)
                              : SQLSetDescField(desc->driver, 0, SQL_DESC_ARRAY_STATUS_PTR, fresh, 0);
    if (!kivs_succeeded(rc)) {
        std::free(fresh);  // the driver keeps the old array, which stays
        return rc;
    }
    std::free(desc->status_array);
    desc->status_array = fresh;
    desc->status_rows = rows;
    return rc;
}

// The two arrays have different roles in ODBC: the one of the IRD receives row status, the one of
// the ARD tells which rows an operation skips. An array that doesn't exist is not created, and a
// failure on the first leaves the second alone.
SQLRETURN resize_row_status_array(SQLULEN rows, server_stmt *stmt, server_desc *ard, server_desc *ird)
{
    SQLRETURN rc = SQL_SUCCESS;
    if (ird && ird->status_array)
        rc = resize_status_array(rows, stmt, SQL_ATTR_ROW_STATUS_PTR, ird);
    if (kivs_succeeded(rc) && ard && ard->status_array)
        rc = resize_status_array(rows, stmt, SQL_ATTR_ROW_OPERATION_PTR, ard);
    return rc;
}

// The same pairing for parameters: the IPD's array receives the status of each parameter set, the
// APD's array says which sets to ignore.
SQLRETURN resize_parameter_status_array(SQLULEN rows, server_stmt *stmt, server_desc *apd, server_desc *ipd)
{
    SQLRETURN rc = SQL_SUCCESS;
    if (ipd && ipd->status_array)
        rc = resize_status_array(rows, stmt, SQL_ATTR_PARAM_STATUS_PTR, ipd);
    if (kivs_succeeded(rc) && apd && apd->status_array)
        rc = resize_status_array(rows, stmt, SQL_ATTR_PARAM_OPERATION_PTR, apd);
    return rc;
}

// ---- the descriptor handlers ---------------------------------------------------

namespace {

void post_no_length(server_desc *desc, SQLSMALLINT type, SQLLEN length, const char *name)
{
    char text[200];
    std::snprintf(text, sizeof text, "General error: Cannot determine length of datatype %d, OctetLength=%ld (%s)",
                  type, static_cast<long>(length), name);
    post_desc(desc, "HY000", KIVS_NATIVE_INVALID_RECORD, text);
}

// Records up to rec exist afterwards; false (HY001 posted) when not.
bool records_up_to(server_desc *desc, int rec)
{
    // A number too large for kivs_expand_desc_recs is reported in the same way as a failed
    // allocation. On success the record array may have moved, so take references after this call.
    if (rec < 0 || !kivs_expand_desc_recs(desc, rec)) {
        kivs_post_no_memory(&desc->diag, desc->dbc, 0);
        return false;
    }
    return true;
}

// Points the driver's three pointer fields of record rec at the record's
// buffers again (after a failed call that may have stored other ones).
void repoint_record(server_desc *desc, int rec)
{
    // Needed because a driver may have stored some of the new addresses before it failed, and the
    // caller frees those buffers next. Null fields are set too, which withdraws an address the
    // record didn't have before.
    server_desc_record &r = desc->records[rec];
    set_driver_ptr(desc, rec, SQL_DESC_OCTET_LENGTH_PTR, r.octet_length_array);
    set_driver_ptr(desc, rec, SQL_DESC_INDICATOR_PTR, r.indicator_array);
    set_driver_ptr(desc, rec, SQL_DESC_DATA_PTR, r.data_buffer);
}

}  // namespace

// Replaces a whole record in one step. The three "given" values say only which buffers the client
// wants, and the addresses passed to the driver are buffers made here. New buffers are made first,
// then the driver is told, and after that either the old ones or the new ones are freed, depending
// on its answer.
SQLRETURN s_sql_set_desc_rec(std::uint32_t handle, SQLSMALLINT rec_number, SQLSMALLINT type, SQLSMALLINT sub_type,
                             SQLINTEGER length, SQLSMALLINT precision, SQLSMALLINT scale, SQLINTEGER data_given,
                             SQLINTEGER length_given, SQLINTEGER indicator_given)
{
    static constexpr char NAME[] = "sql_set_desc_rec";
    KIVS_LOG_ENTRY("%s(%u,%d,%d,%d,%ld,%d,%d,%ld,%ld,%ld)\n", NAME, handle, rec_number, type, sub_type,
                   static_cast<long>(length), precision, scale, static_cast<long>(data_given),
                   static_cast<long>(length_given), static_cast<long>(indicator_given));
    server_desc *desc = kivs_open<server_desc>(handle, NAME);
    if (!desc)
        return SQL_INVALID_HANDLE;
    if (!connection_live(desc))
        return SQL_ERROR;
    SQLRETURN rc = SQL_SUCCESS;
    // Under ODBC the fields of an IRD are not for the application to write, and record 0 is the
    // bookmark record, which parameter descriptors don't have.
    if (rec_number < 0 || is_ird(desc) || (rec_number == 0 && (is_ipd(desc) || is_implicit_apd(desc)))) {
        post_desc(desc, "07009", 0, "Invalid descriptor index");
        return SQL_ERROR;
    }
    if (!records_up_to(desc, rec_number))
        return SQL_ERROR;
    // The plain array size is enough here, unlike in the single-field handler: all three buffers
    // are replaced together, so none has to match an older neighbour.
    const SQLULEN rows = rows_of(desc);
    void *data = nullptr, *octets = nullptr, *indicators = nullptr;
    std::size_t data_bytes = 0;
    if (data_given) {
        // The length comes from the call's own type and length, as the record still has its old
        // ones until the driver has accepted the change.
        const SQLLEN element = get_type_len(type, length, TYPE_LEN_GIVEN);
        if (element < 1) {
            post_no_length(desc, type, length, NAME);
            return SQL_ERROR;
        }
        data_bytes = buffer_bytes(rows, element);
        data = data_bytes ? zeroed(kivs_data_buffer_bytes(rows, element, type)) : nullptr;
    }
    const std::size_t len_bytes = buffer_bytes(rows, sizeof(SQLLEN));
    if (length_given)
        octets = zeroed(len_bytes);
    // The value 2 asks for one array to serve as both length and indicator, and works only if a
    // length array is made too. Without one, 2 gives the indicator an array of its own like any
    // other non-zero value.
    if (indicator_given)
        indicators = (indicator_given == 2 && length_given) ? octets : zeroed(len_bytes);
    // One test for all three allocations, which treats only a buffer that was asked for and is
    // missing as a failure. free() accepts the nulls among them, and a shared array is freed once.
    if ((data_given && !data) || (length_given && !octets) || (indicator_given && !indicators)) {
        std::free(data);
        if (indicators != octets)
            std::free(indicators);
        std::free(octets);
        kivs_post_no_memory(&desc->diag, desc->dbc, 0);
        return SQL_ERROR;
    }
    rc = SQLSetDescRec(desc->driver, rec_number, type, sub_type, length, precision, scale, data,
                       static_cast<SQLLEN *>(octets), static_cast<SQLLEN *>(indicators));
    server_desc_record &r = desc->records[rec_number];
    // The old record stays in force: its addresses go back to the driver before the new buffers
    // are freed, in that order, so the driver isn't left with a freed one.
    if (!kivs_succeeded(rc)) {
        repoint_record(desc, rec_number);
        std::free(data);
        if (indicators != octets)
            std::free(indicators);
        std::free(octets);
        KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
        return rc;
    }
    // The driver has the new addresses, or null for buffers not asked for, so the old ones can go.
    // The fields are filled afterwards because this call clears the buffer pointers and sizes.
    free_record_buffers(r);
    r.type = type;
    r.datetime_interval_code = sub_type;
    r.precision = precision;
    r.scale = scale;
    r.octet_length = length;
    r.data_buffer = data;
    r.bytes_allocated = data_bytes;
    r.octet_length_array = octets;
    r.indicator_array = indicators;
    // A record without any buffer must have 0 rows, since the row count describes existing
    // buffers.
    r.rows_sized_for = has_buffer(r) ? rows : 0;
    if (desc->count < rec_number)
        desc->count = rec_number;
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

// Works in three stages: the first switch prepares what to pass, the driver is told, and the
// second switch changes the record only if the driver agreed. For a pointer field the value is a
// request and not an address: 0 withdraws the buffer, non-zero asks for a new one, and 2 lets the
// length and indicator fields share. For number fields the value itself is passed.
SQLRETURN s_sql_set_desc_field_integer(std::uint32_t handle, SQLSMALLINT rec_number, SQLSMALLINT field, SQLLEN value,
                                       SQLINTEGER buffer_length)
{
    static constexpr char NAME[] = "sql_set_desc_field_integer";
    KIVS_LOG_ENTRY("%s(%u,%d,%d,%ld,%ld)\n", NAME, handle, rec_number, field, static_cast<long>(value),
                   static_cast<long>(buffer_length));
    server_desc *desc = kivs_open<server_desc>(handle, NAME);
    if (!desc)
        return SQL_INVALID_HANDLE;
    if (!connection_live(desc))
        return SQL_ERROR;
    SQLRETURN rc = SQL_SUCCESS;
    if (rec_number < 0) {
        post_desc(desc, "07009", 0, "Invalid descriptor index");
        return SQL_ERROR;
    }
    if (!records_up_to(desc, rec_number))
        return SQL_ERROR;
    server_desc_record &r = desc->records[rec_number];
    // Calculated before anything changes, so a single new buffer is made at least as long as those
    // the record already has.
    const SQLULEN rows = rows_for_new(desc, r);
    void *fresh = nullptr;        // a new buffer for a pointer field
    std::size_t fresh_bytes = 0;
    // ODBC passes integer fields in the pointer argument itself. The pointer fields below
    // overwrite this, so a number from the client is not handed to the driver as an address.
    SQLPOINTER pass = reinterpret_cast<SQLPOINTER>(value);
    switch (field) {
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_BIND_TYPE:
        KIVS_LOG_EXIT("-%s()=SQL_SUCCESS (BIND_TYPE and ARRAY_SIZE quietly ignored)\n", NAME);
        return SQL_SUCCESS;
    case SQL_DESC_BIND_OFFSET_PTR:
        KIVS_LOG_EXIT("-%s()=SQL_SUCCESS (BIND_OFFSET quietly ignored)\n", NAME);
        return SQL_SUCCESS;
    case SQL_DESC_ARRAY_STATUS_PTR:
        if (value) {
            // The status array belongs to the descriptor and not to a record, so it is sized by
            // the array size alone, with 2 bytes for each row.
            fresh_bytes = buffer_bytes(rows_of(desc), sizeof(SQLUSMALLINT));
            if (!(fresh = zeroed(fresh_bytes)))
                break;
        }
        pass = fresh;
        break;
    case SQL_DESC_ROWS_PROCESSED_PTR:
        if (value && !(fresh = zeroed(sizeof(SQLULEN))))
            break;
        pass = fresh;
        break;
    case SQL_DESC_OCTET_LENGTH_PTR:
    case SQL_DESC_INDICATOR_PTR:
        // Sharing takes the address of the other array and allocates nothing. If the array size is
        // now 20 and the other array was made for 10 rows, the request is refused, because the
        // driver would use it for 20.
        if (value == 2) {
            pass = field == SQL_DESC_OCTET_LENGTH_PTR ? r.indicator_array : r.octet_length_array;
            if (!pass || r.rows_sized_for < rows) {
                // The other array must hold the rows this one is to hold.
                post_desc(desc, "HY000", KIVS_NATIVE_FAILED, "General error: Unexpectedly hit default on FieldIdentifier");
                return SQL_ERROR;
            }
        } else if (value) {
            fresh_bytes = buffer_bytes(rows, sizeof(SQLLEN));
            if (!(fresh = zeroed(fresh_bytes)))
                break;
            pass = fresh;
        } else {
            pass = nullptr;
        }
        break;
    case SQL_DESC_DATA_PTR:
        if (value) {
            // The width comes from the type and octet length already stored in the record, so a
            // client has to set these before it asks for the data buffer.
            const SQLLEN element = get_type_len(r.type, r.octet_length, TYPE_LEN_GIVEN);
            if (element < 1) {
                post_no_length(desc, r.type, r.octet_length, NAME);
                return SQL_ERROR;
            }
            fresh_bytes = buffer_bytes(rows, element);
            if (!(fresh = zeroed(fresh_bytes)))
                break;
        }
        pass = fresh;
        break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
    case SQL_DESC_NUM_PREC_RADIX:
    case SQL_DESC_LENGTH:
    case SQL_DESC_OCTET_LENGTH:
        break;
    default:
        post_desc(desc, "HY000", KIVS_NATIVE_FAILED, "General error: Unexpectedly hit default on FieldIdentifier");
        return SQL_ERROR;
    }
    // In the switch both a failed allocation and a requested null leave fresh as null; this tells
    // them apart. The value 2 counts as sharing for the length and indicator fields only, and for
    // the other pointer fields it asks for a buffer like 1 does.
    const bool wants_buffer = value && (field == SQL_DESC_ARRAY_STATUS_PTR || field == SQL_DESC_ROWS_PROCESSED_PTR ||
                                        field == SQL_DESC_DATA_PTR ||
                                        ((field == SQL_DESC_OCTET_LENGTH_PTR || field == SQL_DESC_INDICATOR_PTR) &&
                                         value != 2));
    if (wants_buffer && !fresh)
        return kivs_post_no_memory(&desc->diag, desc->dbc, 0);
    rc = SQLSetDescField(desc->driver, rec_number, field, pass, buffer_length);
    if (!kivs_succeeded(rc)) {
        // The driver may have kept the new address despite the error, so it gets the present one
        // back before the new buffer is freed. The status array and rows-processed pointers are
        // header fields, which is why they are restored on record 0.
        if (fresh) {
            if (field == SQL_DESC_ARRAY_STATUS_PTR || field == SQL_DESC_ROWS_PROCESSED_PTR)
                SQLSetDescField(desc->driver, 0, field,
                                field == SQL_DESC_ARRAY_STATUS_PTR ? desc->status_array : desc->rows_processed, 0);
            else
                repoint_record(desc, rec_number);
            std::free(fresh);
        }
        KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
        return rc;
    }
    // The old array is freed unless the other field still uses it. If both fields share one array
    // and the indicator gets its own, the shared array stays for the length field. Asking to share
    // when they already do is harmless for the same reason.
    const auto replace = [&](void **slot, void *other) {
        if (*slot && *slot != other)
            std::free(*slot);
        *slot = pass;
    };
    switch (field) {
    case SQL_DESC_ARRAY_STATUS_PTR:
        std::free(desc->status_array);
        desc->status_array = fresh;
        // The row count is kept beside the array because later copies and the resizing read it to
        // know how many entries exist.
        desc->status_rows = fresh ? rows_of(desc) : 0;
        break;
    case SQL_DESC_ROWS_PROCESSED_PTR:
        std::free(desc->rows_processed);
        desc->rows_processed = fresh;
        break;
    case SQL_DESC_OCTET_LENGTH_PTR:
        replace(&r.octet_length_array, r.indicator_array);
        break;
    case SQL_DESC_INDICATOR_PTR:
        replace(&r.indicator_array, r.octet_length_array);
        break;
    case SQL_DESC_DATA_PTR:
        std::free(r.data_buffer);
        r.data_buffer = fresh;
        r.bytes_allocated = fresh ? fresh_bytes : 0;
        break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
        r.datetime_interval_precision = static_cast<SQLINTEGER>(value);
        break;
    case SQL_DESC_NUM_PREC_RADIX:
        r.num_prec_radix = static_cast<SQLINTEGER>(value);
        break;
    case SQL_DESC_LENGTH:
        r.length = static_cast<SQLULEN>(value);
        break;
    case SQL_DESC_OCTET_LENGTH:
        // Stored before ensure_data_room runs, since that function reads the width from the
        // record. The driver's own code, with its possible warning, is returned if the buffer is
        // large enough or could be grown.
        r.octet_length = value;
        rc = ensure_data_room(desc, rec_number) == SQL_SUCCESS ? rc : SQL_ERROR;
        break;
    default:
        break;
    }
    if (field == SQL_DESC_DATA_PTR || field == SQL_DESC_OCTET_LENGTH_PTR || field == SQL_DESC_INDICATOR_PTR) {
        // Suppose the data buffer was made for 10 rows and, after the array size rose to 50, a
        // length array for 50 is added. The count stays 10, so resize_buffers called for 50 rows
        // still sees that the data buffer must grow.
        if (has_buffer(r)) {
            if (desc->count < rec_number)
                desc->count = rec_number;
            // rows_sized_for is the fewest rows any buffer of the record holds.
            if (fresh && (r.rows_sized_for == 0 || r.rows_sized_for > rows))
                r.rows_sized_for = rows;
            else if (r.rows_sized_for == 0)
                r.rows_sized_for = rows;
        } else {
            // The last buffer has just been withdrawn; a leftover count would say that rows exist
            // where there is no memory.
            r.rows_sized_for = 0;
        }
    }
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_set_desc_field_smallint(std::uint32_t handle, SQLSMALLINT rec_number, SQLSMALLINT field,
                                        SQLSMALLINT value, SQLINTEGER buffer_length)
{
    static constexpr char NAME[] = "sql_set_desc_field_smallint";
    KIVS_LOG_ENTRY("%s(%u,%d,%d,%d,%ld)\n", NAME, handle, rec_number, field, value, static_cast<long>(buffer_length));
    server_desc *desc = kivs_open<server_desc>(handle, NAME);
    if (!desc)
        return SQL_INVALID_HANDLE;
    if (!connection_live(desc))
        return SQL_ERROR;
    SQLRETURN rc = SQL_SUCCESS;
    // Fields not listed are refused before any record is created or the driver is called. For a
    // pointer field the small integer would otherwise reach the driver as an address.
    switch (field) {
    case SQL_DESC_CONCISE_TYPE:
    case SQL_DESC_TYPE:
    case SQL_DESC_DATETIME_INTERVAL_CODE:
    case SQL_DESC_PARAMETER_TYPE:
    case SQL_DESC_PRECISION:
    case SQL_DESC_SCALE:
    case SQL_DESC_UNNAMED:
    case SQL_DESC_COUNT:
        break;
    default:
        post_desc(desc, "HY000", KIVS_NATIVE_FAILED, "General error: Unexpectedly hit default on FieldIdentifier");
        return SQL_ERROR;
    }
    if (rec_number < 0 || (field == SQL_DESC_COUNT && value < 0)) {
        post_desc(desc, "07009", 0, "Invalid descriptor index");
        return SQL_ERROR;
    }
    // The count is a header field, so rec_number doesn't matter for it and record 0 is enough.
    if (!records_up_to(desc, field == SQL_DESC_COUNT ? 0 : rec_number))
        return SQL_ERROR;
    // Records are created before the driver is told of the higher count, so that a shortage of
    // memory leaves both sides with the old one.
    if (field == SQL_DESC_COUNT && value > desc->count && !records_up_to(desc, value))
        return SQL_ERROR;
    // A lower count frees buffers in three steps: withdraw the addresses here, let the driver drop
    // the records, then free the memory in the switch below.
    if (field == SQL_DESC_COUNT && value < desc->count) {
        // The driver drops the records above the count: take the addresses
        // back from it before the buffers go.
        for (int k = desc->records_allocated - 1; k > value; --k)
            if (has_buffer(desc->records[k]) && k <= desc->count) {
                set_driver_ptr(desc, k, SQL_DESC_DATA_PTR, nullptr);
                set_driver_ptr(desc, k, SQL_DESC_OCTET_LENGTH_PTR, nullptr);
                set_driver_ptr(desc, k, SQL_DESC_INDICATOR_PTR, nullptr);
            }
    }
    // The cast to SQLLEN first extends the sign, so a negative value such as a type code of -8
    // arrives as the same number in the wider pointer argument.
    rc = SQLSetDescField(desc->driver, rec_number, field, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(value)),
                         buffer_length);
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
        return rc;
    }
    server_desc_record &r = desc->records[field == SQL_DESC_COUNT ? 0 : rec_number];
    bool resized = false;
    switch (field) {
    case SQL_DESC_CONCISE_TYPE: r.type = value; resized = true; break;
    // SQL_DATETIME and SQL_INTERVAL name a family and not one type with a known length, so the
    // record keeps its earlier concrete type for computing widths. Other values are concise types
    // too and replace both fields.
    case SQL_DESC_TYPE: r.verbose_type = value; if (value != SQL_DATETIME && value != SQL_INTERVAL) r.type = value; resized = true; break;
    case SQL_DESC_DATETIME_INTERVAL_CODE: r.datetime_interval_code = value; break;
    case SQL_DESC_PARAMETER_TYPE: r.parameter_type = value; break;
    case SQL_DESC_PRECISION: r.precision = value; break;
    case SQL_DESC_SCALE: r.scale = value; break;
    case SQL_DESC_UNNAMED: r.unnamed = value; break;
    case SQL_DESC_COUNT:
        if (value < desc->count) {
            // The driver already dropped those records (and their addresses).
            desc->count = value;
            // The count was lowered first so that the release makes no driver calls for records
            // above it, which could create them again. With value 0 the whole array is freed, so
            // the reference r must not be used after this.
            kivs_release_desc_recs(desc, value, value == 0 ? DESC_RELEASE_ALL : DESC_RELEASE_ABOVE);
        }
        desc->count = value;
        break;
    default: break;
    }
    // Only a type change can alter the element width here. If the data buffer can't be made large
    // enough the call fails, although the driver has already accepted the new type.
    if (resized && ensure_data_room(desc, rec_number) != SQL_SUCCESS)
        rc = SQL_ERROR;
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_set_desc_field_strbin(std::uint32_t handle, SQLSMALLINT rec_number, SQLSMALLINT field,
                                      std::int32_t length, const char *bytes, SQLINTEGER buffer_length)
{
    static constexpr char NAME[] = "sql_set_desc_field_strbin";
    KIVS_LOG_ENTRY("%s(%u,%d,%d,%ld)\n", NAME, handle, rec_number, field, static_cast<long>(buffer_length));
    server_desc *desc = kivs_open<server_desc>(handle, NAME);
    if (!desc)
        return SQL_INVALID_HANDLE;
    if (!connection_live(desc))
        return SQL_ERROR;
    SQLRETURN rc = SQL_SUCCESS;
    // Only a text field may take bytes from the wire: any other field would
    // take the address of this call's buffer as a value or a pointer.
    if (field != SQL_DESC_NAME) {
        post_desc(desc, "HY000", KIVS_NATIVE_FAILED, "General error: Unexpectedly hit default on FieldIdentifier");
        return SQL_ERROR;
    }
    if (rec_number < 0) {
        post_desc(desc, "07009", 0, "Invalid descriptor index");
        return SQL_ERROR;
    }
    if (!records_up_to(desc, rec_number))
        return SQL_ERROR;
    const std::size_t n = length > 0 && bytes ? static_cast<std::size_t>(length) : 0;
    // The extra zeroed byte ends the text even when the client's bytes have no terminator or are
    // absent, so the length SQL_NTS can be used below.
    char *copy = static_cast<char *>(std::calloc(1, n + 1));
    if (!copy)
        return kivs_post_no_memory(&desc->diag, desc->dbc, 0);
    if (n)
        std::memcpy(copy, bytes, n);
    // The length is the smaller of the client's figure and the text up to its first zero byte. Six
    // bytes holding ABC, a zero and XY give 3, or 2 if the client said 2. A negative figure
    // becomes SQL_NTS and the terminator decides.
    const SQLINTEGER pass_length =
        buffer_length >= 0 ? std::min<SQLINTEGER>(buffer_length, static_cast<SQLINTEGER>(strnlen(copy, n))) : SQL_NTS;
    // The copy can be freed directly afterwards because the name is stored by value, unlike the
    // pointer fields, whose address the driver keeps.
    rc = SQLSetDescField(desc->driver, rec_number, field, copy, pass_length);
    std::free(copy);
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

namespace {

// SQLGetDescField of a client-chosen field into room that any field fits,
// the buffer length no larger than what the driver may be told of it.
SQLRETURN get_field_value(server_desc *desc, SQLSMALLINT rec, SQLSMALLINT field, SQLINTEGER buffer_length,
                          kivs_value_room &room, SQLINTEGER *string_length)
{
    // Only the upper end is limited. Negative values, such as SQL_IS_INTEGER, pass unchanged,
    // since in ODBC they name the kind of the value and not a size.
    const SQLINTEGER pass = std::min<SQLINTEGER>(buffer_length, kivs_value_room::told - 1);
    return SQLGetDescField(desc->driver, rec, field, room.bytes, pass, string_length);
}

// A field read as a number of the call's width T: integer fields are 16, 32
// or 64 bits wide; the widest is read and the zeroed remainder keeps narrower
// unsigned values exact.
template <typename T>
SQLRETURN get_field_number(std::uint32_t handle, SQLSMALLINT rec_number, SQLSMALLINT field, T *value,
                           SQLINTEGER buffer_length, SQLINTEGER *string_length, const char *name)
{
    server_desc *desc = kivs_open<server_desc>(handle, name);
    if (!desc)
        return SQL_INVALID_HANDLE;
    if (!connection_live(desc))
        return SQL_ERROR;
    kivs_value_room room;
    const SQLRETURN rc = get_field_value(desc, rec_number, field, buffer_length, room, string_length);
    // The caller's value is written only on success, so after an error it has whatever it had
    // before.
    if (kivs_succeeded(rc))
        *value = room.value<T>();
    return rc;
}

}  // namespace

SQLRETURN s_sql_get_desc_field_integer(std::uint32_t handle, SQLSMALLINT rec_number, SQLSMALLINT field, SQLLEN *value,
                                       SQLINTEGER buffer_length)
{
    return get_field_number(handle, rec_number, field, value, buffer_length, nullptr, "sql_get_desc_field_integer");
}

SQLRETURN s_sql_get_desc_field_smallint(std::uint32_t handle, SQLSMALLINT rec_number, SQLSMALLINT field,
                                        SQLSMALLINT *value, SQLINTEGER buffer_length)
{
    return get_field_number(handle, rec_number, field, value, buffer_length, nullptr, "sql_get_desc_field_smallint");
}

SQLRETURN s_sql_get_desc_field(std::uint32_t handle, SQLSMALLINT rec_number, SQLSMALLINT field, std::uint32_t *value,
                               SQLINTEGER buffer_length, SQLINTEGER *string_length)
{
    return get_field_number(handle, rec_number, field, value, buffer_length, string_length, "sql_get_desc_field");
}

namespace {

// SQLGetDescField into the client's block as the stub hands it: a field
// wider than the block lands in its slack, only the block's length goes back.
SQLRETURN get_field_block(std::uint32_t handle, SQLSMALLINT rec_number, SQLSMALLINT field, std::int32_t *out_length,
                          char *out, SQLINTEGER buffer_length, SQLINTEGER *string_length, bool text,
                          const char *name)
{
    *out_length = 0;
    // The output length is already 0 here, so the error returns below send no bytes of the block
    // back.
    server_desc *desc = kivs_open<server_desc>(handle, name);
    if (!desc)
        return SQL_INVALID_HANDLE;
    if (!connection_live(desc))
        return SQL_ERROR;
    // The driver would read a negative length as a type code such as SQL_IS_POINTER and not as the
    // size of the block, so it is refused before the call.
    if (buffer_length < 0)
        return kivs_post_bad_length(&desc->diag, desc->dbc);
    // Starts at 0 because a driver need not set a length for a field that isn't text or binary.
    SQLINTEGER driver_length = 0;
    const SQLRETURN rc = SQLGetDescField(desc->driver, rec_number, field, out, buffer_length, &driver_length);
    // The two lengths differ when a value is cut: string_length passes on what the driver
    // reported, which can exceed the block, while out_length is worked out from it together with
    // buffer_length.
    if (kivs_succeeded(rc)) {
        *string_length = driver_length;
        *out_length = text ? kiv_text_length(out, driver_length, buffer_length)
                           : kiv_clamp_length(driver_length, buffer_length);
    }
    return rc;
}

}  // namespace

SQLRETURN s_sql_get_desc_field_string(std::uint32_t handle, SQLSMALLINT rec_number, SQLSMALLINT field,
                                      std::int32_t *out_length, char *out, SQLINTEGER buffer_length,
                                      SQLINTEGER *string_length)
{
    return get_field_block(handle, rec_number, field, out_length, out, buffer_length, string_length, true,
                           "sql_get_desc_field_string");
}

SQLRETURN s_sql_get_desc_field_binary(std::uint32_t handle, SQLSMALLINT rec_number, SQLSMALLINT field,
                                      std::int32_t *out_length, char *out, SQLINTEGER buffer_length,
                                      SQLINTEGER *string_length)
{
    return get_field_block(handle, rec_number, field, out_length, out, buffer_length, string_length, false,
                           "sql_get_desc_field_binary");
}

SQLRETURN s_sql_get_desc_rec(std::uint32_t handle, SQLSMALLINT rec_number, std::int32_t *name_length_out, char *name,
                             SQLSMALLINT buffer_length, SQLSMALLINT *string_length, SQLSMALLINT *type,
                             SQLSMALLINT *sub_type, SQLLEN *length, SQLSMALLINT *precision, SQLSMALLINT *scale,
                             SQLSMALLINT *nullable)
{
    *name_length_out = 0;
    server_desc *desc = kivs_open<server_desc>(handle, "sql_get_desc_rec");
    if (!desc)
        return SQL_INVALID_HANDLE;
    if (!connection_live(desc))
        return SQL_ERROR;
    if (rec_number < 0) {
        post_desc(desc, "07009", 0, "Invalid descriptor index");
        return SQL_ERROR;
    }
    // The driver writes its results straight into the caller's variables. The length of the name
    // to send back is computed only on success, since string_length has no dependable value after
    // an error.
    const SQLRETURN rc = SQLGetDescRec(desc->driver, rec_number, reinterpret_cast<SQLCHAR *>(name), buffer_length,
                                       string_length, type, sub_type, length, precision, scale, nullable);
    if (kivs_succeeded(rc))
        *name_length_out = kiv_text_length(name, *string_length, buffer_length);
    return rc;
}

// Copies a descriptor in both places. The driver copies its fields while the source's addresses
// are withdrawn, then the target's old records are dropped and rebuilt here with duplicated
// buffers, whose addresses are given to the target.
SQLRETURN s_sql_copy_desc(std::uint32_t source_id, std::uint32_t target_id)
{
    static constexpr char NAME[] = "sql_copy_desc";
    KIVS_LOG_ENTRY("%s(%u,%u)\n", NAME, source_id, target_id);
    server_desc *source = kivs_open<server_desc>(source_id, NAME);
    // The target is looked up only if the source was found, so one null test covers both handles.
    server_desc *target = source ? kivs_open<server_desc>(target_id, NAME) : nullptr;
    if (!target)
        return SQL_INVALID_HANDLE;
    // Copying a descriptor onto itself must stop here, because the code below frees the target's
    // buffers before it reads the source's.
    if (source == target)
        return SQL_SUCCESS;
    // The driver would copy the source's addresses into the target, and the
    // two descriptors would share buffers that only one of them owns. The
    // source's pointer fields are therefore taken away for the copy and given
    // back after it; the target then gets copies of its own.
    const int n = source->records_allocated;
    // Run with false it withdraws the source's addresses, with true it restores them. Records
    // without buffers or above the count are passed over, and the header's status array and
    // rows-processed pointers are handled in the same way.
    const auto point_source = [&](bool give) {
        for (int k = 0; k < n && k <= source->count; ++k) {
            const server_desc_record &r = source->records[k];
            if (!has_buffer(r))
                continue;
            set_driver_ptr(source, k, SQL_DESC_OCTET_LENGTH_PTR, give ? r.octet_length_array : nullptr);
            set_driver_ptr(source, k, SQL_DESC_INDICATOR_PTR, give ? r.indicator_array : nullptr);
            set_driver_ptr(source, k, SQL_DESC_DATA_PTR, give ? r.data_buffer : nullptr);
        }
        if (source->status_array)
            SQLSetDescField(source->driver, 0, SQL_DESC_ARRAY_STATUS_PTR, give ? source->status_array : nullptr, 0);
        if (source->rows_processed)
            SQLSetDescField(source->driver, 0, SQL_DESC_ROWS_PROCESSED_PTR, give ? source->rows_processed : nullptr, 0);
    };
    point_source(false);
    SQLRETURN rc = SQLCopyDesc(source->driver, target->driver);
    // Done whatever the copy returned, so that a failed copy leaves the source bound as it was.
    point_source(true);
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
        return rc;
    }
    // The driver now holds none of the target's old buffers.
    for (int k = 0; k < target->records_allocated; ++k)
        free_record_buffers(target->records[k]);
    // The array goes too, because the target takes the source's number of records. All pointers
    // and counts are then reset before the next allocation, so a failure there leaves an empty
    // descriptor and no pointer to freed memory.
    std::free(target->records);
    std::free(target->status_array);
    std::free(target->rows_processed);
    target->records = nullptr;
    target->records_allocated = 0;
    target->status_array = target->rows_processed = nullptr;
    target->status_rows = 0;
    target->count = 0;
    target->array_size = source->array_size;
    if (n > 0) {
        target->records = static_cast<server_desc_record *>(std::calloc(static_cast<std::size_t>(n), sizeof(server_desc_record)));
        if (!target->records)
            return kivs_post_no_memory(&target->diag, target->dbc, 0);
        target->records_allocated = static_cast<std::int16_t>(n);
        target->count = source->count;
    }
    bool failed = false;
    for (int k = 0; k < n; ++k) {
        const server_desc_record &from = source->records[k];
        server_desc_record &to = target->records[k];
        // The assignment takes over the tag, types and lengths, but also the source's addresses.
        // They are cleared at once, as otherwise two records would own, and later free, the same
        // buffers.
        to = from;
        to.data_buffer = to.octet_length_array = to.indicator_array = nullptr;
        to.bytes_allocated = 0;
        to.rows_sized_for = 0;
        if (!has_buffer(from) || k > source->count)
            continue;
        bool no_memory = false;
        // rows_sized_for is the fewest rows any buffer of the record holds, so this size stays
        // inside both arrays.
        const std::size_t len_bytes = from.rows_sized_for * sizeof(SQLLEN);
        to.data_buffer = duplicate(from.data_buffer, from.bytes_allocated, &no_memory);
        to.octet_length_array = duplicate(from.octet_length_array, len_bytes, &no_memory);
        // Sharing is carried over: if the source used one array for both fields, so does the copy.
        // Two nulls compare equal as well and give null.
        to.indicator_array = from.indicator_array == from.octet_length_array
                                 ? to.octet_length_array
                                 : duplicate(from.indicator_array, len_bytes, &no_memory);
        to.bytes_allocated = to.data_buffer ? from.bytes_allocated : 0;
        to.rows_sized_for = from.rows_sized_for;
        SQLRETURN given = SQL_SUCCESS;
        // The driver gets the addresses only when all copies were made; the data pointer again
        // goes last, after the arrays that belong to it.
        if (!no_memory) {
            given = set_driver_ptr(target, k, SQL_DESC_OCTET_LENGTH_PTR, to.octet_length_array);
            if (kivs_succeeded(given))
                given = set_driver_ptr(target, k, SQL_DESC_INDICATOR_PTR, to.indicator_array);
            if (kivs_succeeded(given))
                given = set_driver_ptr(target, k, SQL_DESC_DATA_PTR, to.data_buffer);
        }
        if (no_memory || !kivs_succeeded(given)) {
            // A driver that refuses the addresses keeps the copy unbound.
            set_driver_ptr(target, k, SQL_DESC_DATA_PTR, nullptr);
            free_record_buffers(to);
            // A lack of memory makes the whole call fail at the end, while a driver's refusal
            // doesn't. In both cases the loop goes on with the remaining records.
            failed = failed || no_memory;
        }
    }
    bool no_memory = false;
    // A source without a status array gives null, which skips the driver call and ends in a
    // harmless free of null. The target owns the copy only if the driver has accepted its address;
    // the same holds for the rows-processed value below.
    void *status = duplicate(source->status_array, source->status_rows * sizeof(SQLUSMALLINT), &no_memory);
    if (status && kivs_succeeded(SQLSetDescField(target->driver, 0, SQL_DESC_ARRAY_STATUS_PTR, status, 0))) {
        target->status_array = status;
        target->status_rows = source->status_rows;
    } else {
        std::free(status);
    }
    void *processed = duplicate(source->rows_processed, sizeof(SQLULEN), &no_memory);
    if (processed && kivs_succeeded(SQLSetDescField(target->driver, 0, SQL_DESC_ROWS_PROCESSED_PTR, processed, 0)))
        target->rows_processed = processed;
    else
        std::free(processed);
    // An error here doesn't undo the copy: the records and buffers that could be made stay in the
    // target.
    if (failed || no_memory) {
        kivs_post_no_memory(&target->diag, target->dbc, 0);
        rc = SQL_ERROR;
    }
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}
