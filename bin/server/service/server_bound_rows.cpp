// The bounds and checks that the block transfers of bound columns and
// parameters share (server_bound_rows.h).
#include "service/server_bound_rows.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kivlog.h"
#include "service/server_handler_frame.h"
#include "service/server_stmt_calls.h"

// Both limits are needed: count is the highest number in use, since record 0 exists too, while
// records_allocated is a number of slots. With count 3 and 4 records allocated, 3 is found and 4
// is refused.
server_desc_record *kivs_bound_record(server_desc *desc, long number)
{
    if (!desc || number < 0 || number > desc->count || number >= desc->records_allocated || !desc->records)
        return nullptr;
    return &desc->records[number];
}

bool kivs_record_holds(const server_desc_record &r, SQLULEN rows, std::size_t element)
{
    if (!r.data_buffer || rows > r.rows_sized_for)
        return false;
    // Dividing, rather than multiplying rows by element, keeps a huge row count from wrapping past
    // the test. With 100 bytes and 8-byte elements, 100 / 8 gives 12, so 12 rows fit and 13 do
    // not. An element of 0 leaves only the row count checked.
    return element == 0 || rows <= r.bytes_allocated / element;
}

SQLRETURN kivs_post_general(server_stmt *stmt, long native, const char *format, ...)
{
    char text[DIAG_MESSAGE_MAX + 1];
    va_list args;
    va_start(args, format);
    // Text longer than DIAG_MESSAGE_MAX is cut and still ends in a NUL.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return kivs_post_stmt(stmt, "HY000", native, text);
}

namespace {

// One array out: the output's length must be that of the transfer's rows.
SQLRETURN copy_out_one(server_stmt *stmt, const void *array, SQLULEN sized_for, const char *what, long number,
                       const char *kind, SQLULEN size, void *out, std::int32_t *out_length, const char *name)
{
    if (!out || !out_length || *out_length <= 0)
        return SQL_SUCCESS;
    const std::int64_t expected = kivs_length_bytes(size);
    // With an 8-byte SQLLEN a size of 10 expects 80 bytes. The second test keeps the copy from
    // reading past an array made for fewer rows.
    if (*out_length != expected || kivs_rows(size) > sized_for) {
        const long given = *out_length / static_cast<long>(sizeof(SQLLEN));
        *out_length = 0;
        return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH,
                                 "General error: %s %ld (%s) of %ld rows, expected %lu (%s)", what, number, kind,
                                 given, static_cast<unsigned long>(kivs_rows(size)), name);
    }
    // Tested after the size, so a wrong length is reported even when the record has no such array.
    if (!array) {
        *out_length = 0;
        return SQL_SUCCESS;
    }
    std::memcpy(out, array, static_cast<std::size_t>(expected));
    return SQL_SUCCESS;
}

}  // namespace

SQLRETURN kivs_copy_out_lengths(server_stmt *stmt, const server_desc_record &r, const char *what, long number,
                                SQLULEN size, void *octets, std::int32_t *octets_length, void *indicators,
                                std::int32_t *indicators_length, const char *name)
{
    SQLRETURN rc = copy_out_one(stmt, r.octet_length_array, r.rows_sized_for, what, number, "octet length", size,
                                octets, octets_length, name);
    if (rc == SQL_SUCCESS)
        rc = copy_out_one(stmt, r.indicator_array, r.rows_sized_for, what, number, "indicator", size, indicators,
                          indicators_length, name);
    if (rc == SQL_SUCCESS && kivlog_on(KIVLOG_DETAIL)) {
        if (r.octet_length_array)
            log_msg("\tFirst Octet = %ld\n", static_cast<long>(*static_cast<const SQLLEN *>(r.octet_length_array)));
        if (r.indicator_array)
            log_msg("\tFirst Indicator = %ld\n", static_cast<long>(*static_cast<const SQLLEN *>(r.indicator_array)));
    }
    return rc;
}

std::size_t kivs_text_bytes(const void *data, std::size_t room, SQLSMALLINT c_type)
{
    return kiv_text_bytes(data, room, c_type == SQL_C_WCHAR);
}

SQLRETURN kivs_check_byte_rows(server_stmt *stmt, server_desc_record &r, SQLSMALLINT c_type, SQLULEN size,
                               bool column)
{
    if (!kivs_is_byte_type(c_type))
        return SQL_SUCCESS;
    const SQLULEN rows = kivs_rows(size) < r.rows_sized_for ? kivs_rows(size) : r.rows_sized_for;
    const auto *data = static_cast<const unsigned char *>(r.data_buffer);
    const std::size_t total = data ? r.bytes_allocated : 0;
    // With more than one row, a negative octet length counts as a stride of 0, which leaves every
    // row without room.
    const std::size_t stride = rows > 1 ? static_cast<std::size_t>(r.octet_length > 0 ? r.octet_length : 0) : total;
    bool refused = false;
    for (SQLLEN *lengths : {static_cast<SQLLEN *>(r.octet_length_array), static_cast<SQLLEN *>(r.indicator_array)}) {
        if (!lengths)
            continue;
        for (SQLULEN i = 0; i < rows; ++i) {
            const std::size_t at = rows > 1 ? static_cast<std::size_t>(i) * stride : 0;
            // The buffer's end can cut a row short: with 50 bytes and a stride of 20, row 2 starts
            // at 40 and has 10 bytes, while row 3 would start at 60 and has none.
            const std::size_t room = at < total && stride ? (total - at < stride ? total - at : stride) : 0;
            if (!kiv_byte_row_ok(lengths[i], room ? data + at : nullptr, room, c_type == SQL_C_WCHAR, column)) {
                // The loop goes on after a bad length, so each one is replaced and a single record
                // is posted for them all.
                lengths[i] = SQL_NULL_DATA;
                refused = true;
            }
        }
    }
    if (!refused)
        return SQL_SUCCESS;
    return kivs_post_bad_length(&stmt->diag, kivs_stmt_dbc(stmt));
}

// The data buffer is not checked here: the caller must know that it holds `rows` interval
// structures, the test kivs_record_holds makes.
void kivs_settle_interval_rows(server_desc_record &r, SQLSMALLINT c_type, SQLULEN rows)
{
    auto *rows_of = static_cast<SQL_INTERVAL_STRUCT *>(r.data_buffer);
    const auto *indicators = static_cast<const SQLLEN *>(r.indicator_array ? r.indicator_array : r.octet_length_array);
    for (SQLULEN i = 0; i < rows; ++i) {
        // Zeroing comes first because it clears the interval type as well, which the next step
        // sets for null rows too.
        if (indicators && indicators[i] == SQL_NULL_DATA)
            std::memset(&rows_of[i], 0, sizeof rows_of[i]);
        // For example, SQL_C_INTERVAL_YEAR is 101 and gives 1, SQL_IS_YEAR.
        rows_of[i].interval_type = static_cast<SQLINTERVAL>(c_type - 100);
    }
}
