// Shared pieces of the bound transfers (transfer_support.h).
#include "transfer_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "client_diag.h"
#include "kivlog.h"
#include "odbc_types.h"

// Holds the sizing, buffer and row-copying steps that the bound transfers build on. kivc_place
// turns a descriptor record into a bound_place: column-wise binding uses the application's arrays
// directly, row-wise binding uses buffers kept in the record, which copyout_row_bound fills before
// a send and copyin_row_bound empties into the rows after a fetch. Temporary wire arrays live in a
// packbufs object and are freed with it. Size products are checked for overflow, and failures are
// posted on the statement by kivc_stmt_fail.
SQLLEN kivc_row_bytes(SQLSMALLINT c_type, SQLLEN octet_length)
{
    // For text and binary the slot is whatever the application declared, and a negative length
    // counts as no slot. A negative result from get_type_len for another type is reported as an
    // error by kivc_place.
    if (kivc_is_variable(c_type))
        return octet_length > 0 ? octet_length : 0;
    return get_type_len(c_type, octet_length, 0);
}

bool kivc_mul(std::size_t a, std::size_t b, std::size_t *out)
{
    return !__builtin_mul_overflow(a, b, out);
}

// Wire sizes are 32-bit: 3 rows of 1,000,000,000 bytes exceed 2,147,483,647 and return false, with
// *out left unset.
bool kivc_item_bytes(std::size_t rows, std::size_t per_row, std::int32_t *out)
{
    std::size_t n = 0;
    if (!kivc_mul(rows, per_row, &n) || n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return false;
    *out = static_cast<std::int32_t>(n);
    return true;
}

// Buffers grow and are not shrunk, so a record's buffer is reused from one execution to the next.
// Growth may move it, which makes pointers taken earlier stale.
bool kivc_grow(void **buffer, std::size_t *have, std::size_t need)
{
    if (need <= *have && (*buffer || need == 0))
        return true;
    void *grown = std::realloc(*buffer, need ? need : 1);
    // After a failed realloc the old block is still valid, and *buffer and *have still describe
    // it.
    if (!grown)
        return false;
    // Zeroes just the added tail: growing from 16 to 40 bytes clears 24 and keeps the first 16 as
    // they were.
    std::memset(static_cast<unsigned char *>(grown) + *have, 0, need - *have);
    *buffer = grown;
    *have = need;
    return true;
}

// The offset counts bytes, not elements, hence the casts: 64 moves a length pointer by 64 bytes,
// or 8 entries of 8 bytes. A null pointer stays null, since adding to it would make an unbound
// buffer look bound.
void add_offset(void **data, SQLLEN **lengths, SQLLEN **indicators, SQLLEN offset)
{
    if (data && *data)
        *data = static_cast<unsigned char *>(*data) + offset;
    if (lengths && *lengths)
        *lengths = reinterpret_cast<SQLLEN *>(reinterpret_cast<unsigned char *>(*lengths) + offset);
    if (indicators && *indicators)
        *indicators = reinterpret_cast<SQLLEN *>(reinterpret_cast<unsigned char *>(*indicators) + offset);
}

// Index 0 is valid and belongs to the bookmark; data columns and parameters start at 1. A null
// result covers an index out of range as well as a record whose tag does not match.
client_desc_record *kivc_record(client_desc *desc, int n)
{
    if (!desc || n < 0 || n >= desc->allocated_records || !desc->records)
        return nullptr;
    client_desc_record *r = &desc->records[n];
    return std::memcmp(r->tag, DESC_RECORD_TAG, sizeof r->tag) == 0 ? r : nullptr;
}

std::size_t kivc_column_rows(const client_stmt *stmt)
{
    const client_desc *ard = kivc_desc(stmt->ard);
    // After SQLExtendedFetch the rowset has a size of its own. A size of 0 or less counts as one
    // row, so callers can rely on at least 1.
    const std::int32_t n = stmt->last_fetch_call == 2 ? ard->rowset_size : ard->array_size;
    return n > 1 ? static_cast<std::size_t>(n) : 1;
}

std::size_t kivc_param_rows(const client_stmt *stmt)
{
    const std::int32_t n = kivc_desc(stmt->apd)->array_size;
    return n > 1 ? static_cast<std::size_t>(n) : 1;
}

SQLRETURN kivc_stmt_fail(client_stmt *stmt, const char *sqlstate, long native, const char *format, ...)
{
    char text[DIAG_MESSAGE_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign in it is not read as a format again.
    // Text longer than DIAG_MESSAGE_MAX has been cut by vsnprintf.
    return kivc_fail(&stmt->diag, kivc_server_name(kivc_stmt_dbc(stmt)), sqlstate, native, "%s", text);
}

SQLRETURN kivc_no_memory(client_stmt *stmt, long native)
{
    return kivc_stmt_fail(stmt, "HY001", native, "Memory allocation error");
}

// A failure partway leaves the buffers grown so far in the record with matching sizes, ready for a
// later attempt. The lengths are given room even if the application bound none.
SQLRETURN kivc_grow_internal(client_stmt *stmt, client_desc_record *r, std::size_t rows, std::size_t per_row,
                             bool indicators, long data_native, long length_native, long indicator_native)
{
    std::size_t data = 0;
    if (!kivc_mul(rows, per_row, &data) || !kivc_grow(&r->data_buffer, &r->data_buffer_bytes, data))
        return kivc_no_memory(stmt, data_native);
    if (!kivc_grow(&r->length_buffer, &r->length_buffer_bytes, kivc_length_bytes(rows)))
        return kivc_no_memory(stmt, length_native);
    if (indicators && !kivc_grow(&r->indicator_buffer, &r->indicator_buffer_bytes, kivc_length_bytes(rows)))
        return kivc_no_memory(stmt, indicator_native);
    return SQL_SUCCESS;
}

packbufs::~packbufs()
{
    // Unused slots are null, which free accepts. Wire items that point into these buffers are
    // invalid from here on.
    for (std::size_t i = 0; i < count_; ++i)
        for (void *b : entries_[i].buffer)
            std::free(b);
    std::free(entries_);
}

packbuf *packbufs::new_packbuf(client_stmt *stmt)
{
    // May move the entries, so a packbuf pointer from an earlier call must not be used afterwards.
    // The arrays those entries point to stay where they are.
    void *grown = std::realloc(entries_, (count_ + 1) * sizeof(packbuf));
    if (!grown) {
        kivc_no_memory(stmt);
        return nullptr;
    }
    entries_ = static_cast<packbuf *>(grown);
    entries_[count_] = packbuf{};
    return &entries_[count_++];
}

SQLRETURN alloc_packbufs(client_stmt *stmt, packbuf *entry, int index, std::size_t size1, std::size_t size2,
                         std::size_t size3, const char *caller, long native, const char *type_name)
{
    entry->index = static_cast<std::uint16_t>(index);
    const std::size_t sizes[3] = {size1, size2, size3};
    for (int i = 0; i < 3; ++i) {
        // A size of 0 leaves the pointer null, which callers use for arrays their type does not
        // need.
        if (sizes[i] == 0)
            continue;
        entry->buffer[i] = std::calloc(1, sizes[i]);
        if (!entry->buffer[i]) {
            log_msg("-^%s()=SQL_ERROR (failed allocating %ld bytes for %s)\n", caller, static_cast<long>(sizes[i]),
                    type_name);
            // Arrays allocated before the failure stay in the entry and are freed by the packbufs
            // that owns it.
            return kivc_no_memory(stmt, native);
        }
    }
    return SQL_SUCCESS;
}

SQLRETURN kivc_place(client_stmt *stmt, client_desc_record *r, SQLSMALLINT type, std::size_t rows,
                     std::int32_t bind_type, SQLLEN offset, const char *name, bound_place *p, long length_native,
                     long indicator_native)
{
    p->r = r;
    p->type = type;
    const SQLLEN element = kivc_row_bytes(type, r->octet_length);
    if (element < 0)
        return kivc_stmt_fail(stmt, "HY000", 5,
                              "General error: Cannot determine length of datatype %d, OctetLength=%ld (%s)", type,
                              static_cast<long>(r->octet_length), name);
    p->element = static_cast<std::size_t>(element);
    // False when both pointers are equal, two nulls included; the lengths then serve as indicators
    // too.
    p->separate = r->indicator_ptr != r->octet_length_ptr;
    if (bind_type == 0) {
        p->data = r->data_ptr;
        p->lengths = r->octet_length_ptr;
        p->indicators = p->separate ? r->indicator_ptr : nullptr;
        add_offset(&p->data, &p->lengths, &p->indicators, offset);
        return SQL_SUCCESS;
    }
    // The bind offset is not used on this path; callers hand it to the copy functions in row_wise.
    // Growing comes first because the pointers below must be those of the final buffers.
    const SQLRETURN rc = kivc_grow_internal(stmt, r, rows, p->element, p->separate && r->indicator_ptr, 0,
                                            length_native, indicator_native);
    if (rc != SQL_SUCCESS)
        return rc;
    p->data = r->data_ptr ? r->data_buffer : nullptr;
    p->lengths = r->octet_length_ptr ? static_cast<SQLLEN *>(r->length_buffer) : nullptr;
    p->indicators = p->separate && r->indicator_ptr ? static_cast<SQLLEN *>(r->indicator_buffer) : nullptr;
    return SQL_SUCCESS;
}

std::size_t kivc_nts_bytes(const void *row, std::size_t slot, SQLSMALLINT type)
{
    const auto *b = static_cast<const unsigned char *>(row);
    if (type == SQL_C_WCHAR) {
        // The test on at + 1 keeps an odd slot from being read past its end: with 5 bytes only
        // offsets 0 and 2 are tried.
        for (std::size_t at = 0; at + 1 < slot; at += 2)
            if (b[at] == 0 && b[at + 1] == 0)
                return at + 2;
        return slot;
    }
    const std::size_t n = strnlen(reinterpret_cast<const char *>(b), slot);
    // "abc" in a 10-byte slot gives 4, terminator included; in a 3-byte slot it gives 3.
    return n < slot ? n + 1 : slot;
}

// Writes to the application's rows from first up to but not including end; rows outside that range
// are not touched. memcpy is used because a row stride need not keep the fields aligned.
void copyin_row_bound(const bound_place &p, std::size_t first, std::size_t end, const row_wise &w)
{
    const client_desc_record *r = p.r;
    for (std::size_t row = first; row < end; ++row) {
        if (r->data_ptr && p.data && p.element)
            std::memcpy(w.at(r->data_ptr, row), static_cast<unsigned char *>(p.data) + row * p.element, p.element);
        if (r->octet_length_ptr && p.lengths)
            std::memcpy(w.at(r->octet_length_ptr, row), &p.lengths[row], sizeof(SQLLEN));
        if (p.separate && r->indicator_ptr && p.indicators)
            std::memcpy(w.at(r->indicator_ptr, row), &p.indicators[row], sizeof(SQLLEN));
    }
}

void copyout_row_bound(const bound_place &p, std::size_t rows, const row_wise &w)
{
    const client_desc_record *r = p.r;
    for (std::size_t row = 0; row < rows; ++row) {
        SQLLEN v = 0;
        if (r->octet_length_ptr)
            std::memcpy(&v, w.at(r->octet_length_ptr, row), sizeof v);
        if (p.lengths)
            p.lengths[row] = v;
        // With a shared array, or no indicator pointer, the length itself acts as the indicator.
        SQLLEN ind = v;
        if (p.separate && r->indicator_ptr) {
            std::memcpy(&ind, w.at(r->indicator_ptr, row), sizeof ind);
            if (p.indicators)
                p.indicators[row] = ind;
        }
        if (!r->data_ptr || !p.data || !p.element)
            continue;
        unsigned char *dest = static_cast<unsigned char *>(p.data) + row * p.element;
        const void *src = w.at(r->data_ptr, row);
        std::size_t bytes = p.element;
        // No value, or one sent at execution whose address may be a token.
        if (ind == SQL_NULL_DATA || ind == SQL_COLUMN_IGNORE || ind == SQL_DEFAULT_PARAM || ind == SQL_DATA_AT_EXEC ||
            ind <= SQL_LEN_DATA_AT_EXEC_OFFSET)
            bytes = 0;
        else if (v == SQL_NTS && kivc_is_variable(p.type))
            bytes = kivc_nts_bytes(src, p.element, p.type);
        // Cleared first, so bytes left from an earlier use of the buffer are not sent. With a
        // 10-byte slot and SQL_NTS, "abc" copies 4 bytes and the other 6 stay zero; a row without
        // a value is zeros throughout.
        std::memset(dest, 0, p.element);
        std::memcpy(dest, src, bytes);
    }
}
