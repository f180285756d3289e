// SQLCopyDesc (descriptors.h): the server's descriptor copied first, then
// the client's. Without the client's half an ARD copied into another
// statement's APD would move none of the application's rows: the target's
// transfers read the client copy (addresses, types, lengths, the array
// size), and the server would execute with the stale values of its mirror.
#include <algorithm>

#include "client_diag.h"
#include "descriptor_records.h"
#include "descriptors.h"
#include "handle_registry.h"
#include "kivlog.h"
#include "rpc_client_calls.h"
#include "transfer_support.h"

namespace {

// The ODBC fields of a record that the client holds; the texts stay with the
// server, the internal buffers with their own record.
void copy_record_fields(const client_desc_record &from, client_desc_record *to)
{
    to->auto_unique_value = from.auto_unique_value;
    to->case_sensitive = from.case_sensitive;
    to->concise_type = from.concise_type;
    to->data_ptr = from.data_ptr;
    to->datetime_interval_code = from.datetime_interval_code;
    to->datetime_interval_precision = from.datetime_interval_precision;
    to->display_size = from.display_size;
    to->fixed_prec_scale = from.fixed_prec_scale;
    to->indicator_ptr = from.indicator_ptr;
    to->length = from.length;
    to->nullable = from.nullable;
    to->num_prec_radix = from.num_prec_radix;
    to->octet_length = from.octet_length;
    to->octet_length_ptr = from.octet_length_ptr;
    to->parameter_type = from.parameter_type;
    to->precision = from.precision;
    to->scale = from.scale;
    to->searchable = from.searchable;
    to->type = from.type;
}

// The target's header and records made the source's, its records grown or
// released to the source's COUNT (ALLOC_TYPE stays, as ODBC keeps it).
SQLRETURN copy_client_fields(const client_desc *source, client_desc *target)
{
    const int count = source->count;
    if (count < target->count)
        kivc_release_desc_recs(target, count, count == 0 ? DESC_RELEASE_ALL : DESC_RELEASE_ABOVE);
    const int top = std::min<int>(count, source->allocated_records - 1);
    if (top >= 0 && !kivc_expand_desc_recs(target, top))
        return kivc_desc_fail(target, "HY001", 0, "Memory allocation error");
    for (int n = 0; n <= top; ++n)
        copy_record_fields(source->records[n], &target->records[n]);
    target->count = static_cast<std::int16_t>(count);
    target->array_size = source->array_size;
    target->array_status_ptr = source->array_status_ptr;
    target->bind_offset_ptr = source->bind_offset_ptr;
    target->bind_type = source->bind_type;
    target->rows_processed_ptr = source->rows_processed_ptr;
    return SQL_SUCCESS;
}

}  // namespace

SQLRETURN kiv_SQLCopyDesc(client_desc *source, SQLHDESC target_handle)
{
    if (kivc_chk_handle(KIVC_HANDLE_DESC, target_handle) != 0)
        return SQL_INVALID_HANDLE;
    auto *target = static_cast<client_desc *>(target_handle);
    clear_error_list(&target->diag);
    if (target == source)
        return SQL_SUCCESS;
    // Each connection has a serving process of its own: the source's does
    // not know the target's descriptor.
    if (target->connection != source->connection)
        return kivc_desc_fail(target, "HYC00", 0, "Optional feature not implemented (SQLCopyDesc across connections)");
    client_dbc *dbc = source->connection;
    const SQLRETURN rc = sql_copy_desc(dbc->rpc, source->remote, target->remote);
    if (!kivc_ok(rc)) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("SQLCopyDesc(...)=%d (remote sql_copy_desc failed)\n", rc);
        return rc;
    }
    const SQLRETURN kept = copy_client_fields(source, target);
    return kept == SQL_SUCCESS ? rc : kept;
}
