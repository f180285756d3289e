// Descriptor record arrays.
#include "descriptor_records.h"

#include <cstdlib>
#include <cstring>

#include "handle_registry.h"
#include "odbc_types.h"

namespace {

// Overwrites without freeing, so it is only for raw memory or a record whose buffers are already
// freed. The zeroed pointers let release_record run on a record that was never filled, since free
// ignores null.
void new_record(client_desc_record *r)
{
    std::memset(r, 0, sizeof *r);
    std::memcpy(r->tag, DESC_RECORD_TAG, sizeof r->tag);
}

// Frees what the record owns and makes it a new record.
void release_record(client_desc_record *r)
{
    // Each string the record owns must be listed here or it leaks. The pointers tested by bound()
    // belong to the application and are just cleared, not freed.
    char *texts[] = {r->base_column_name, r->base_table_name, r->catalog_name,   r->label,
                     r->literal_prefix,   r->literal_suffix,  r->local_type_name, r->name,
                     r->schema_name,      r->table_name,      r->type_name};
    for (char *t : texts)
        std::free(t);
    std::free(r->data_buffer);
    std::free(r->length_buffer);
    std::free(r->indicator_buffer);
    new_record(r);
}

// One of the three application pointers is enough, so a record with only an indicator survives
// trimming.
bool bound(const client_desc_record &r)
{
    return r.data_ptr != nullptr || r.octet_length_ptr != nullptr || r.indicator_ptr != nullptr;
}

}  // namespace

// Here n is a record index, not a count, and record 0 has a slot too, so n needs n + 1 slots.
// Returns null for a bad handle, an index out of range or failed allocation. The result is valid
// until the array next grows or is freed; desc->count is left to the caller.
client_desc_record *kivc_expand_desc_recs(client_desc *desc, int n)
{
    if (kivc_chk_handle(KIVC_HANDLE_DESC, desc) != 0 || n < 0 || n >= DESC_RECORDS_LIMIT)
        return nullptr;
    const int have = desc->allocated_records;
    if (have <= n) {
        // The result is held apart because a failed realloc leaves the old block alive, and
        // desc->records must still point to it.
        void *grown = std::realloc(desc->records, static_cast<std::size_t>(n + 1) * sizeof(client_desc_record));
        if (grown == nullptr)
            return nullptr;
        desc->records = static_cast<client_desc_record *>(grown);
        // Only the added slots are set up: going from 3 slots to n = 5 initialises 3, 4 and 5, and
        // existing records keep their contents.
        for (int i = have; i <= n; ++i)
            new_record(&desc->records[i]);
        desc->allocated_records = static_cast<std::int16_t>(n + 1);
    }
    return &desc->records[n];
}

void kivc_release_desc_recs(client_desc *desc, int n, int mode)
{
    if (desc == nullptr)
        return;
    // With no records allocated this is -1, so none of the loops below run.
    int top = desc->allocated_records - 1;
    switch (mode) {
    // Drops unbound records from the end and stops at the first bound one. With 6 slots and
    // records 1 and 3 bound, 5 and 4 are released, 2 stays and the count becomes 3. Record 0 is
    // not released.
    case DESC_RELEASE_TRIM:
        for (; top >= 1 && !bound(desc->records[top]); --top)
            release_record(&desc->records[top]);
        desc->count = static_cast<std::int16_t>(top > 0 ? top : 0);
        break;
    case DESC_RELEASE_ALL:
        for (; top >= 0; --top)
            release_record(&desc->records[top]);
        // Only this mode gives up the array itself; the other two leave blank slots for reuse and
        // allocated_records unchanged.
        std::free(desc->records);
        desc->records = nullptr;
        desc->allocated_records = 0;
        desc->count = 0;
        break;
    case DESC_RELEASE_ABOVE:
        if (n < 0)
            n = 0;
        for (; top > n; --top)
            release_record(&desc->records[top]);
        // The cap is the highest index kivc_expand_desc_recs accepts. The count may exceed the
        // allocated slots, as nothing is grown here.
        desc->count = static_cast<std::int16_t>(n < DESC_RECORDS_LIMIT ? n : DESC_RECORDS_LIMIT - 1);
        break;
    default:
        break;
    }
}

// Returns 1 when a statement on the connection uses the descriptor, 0 when none does and -1 for a
// bad handle. *type is written only on 1, and the first match in the statement list decides it.
int get_descriptor_type(client_desc *desc, int *type)
{
    if (kivc_chk_handle(KIVC_HANDLE_DESC, desc) != 0 || kivc_chk_handle(KIVC_HANDLE_DBC, desc->connection) != 0)
        return -1;
    for (client_stmt *s = desc->connection->first_statement; s != nullptr; s = s->next) {
        // The order fixes the reported numbers: 0 APD, 1 ARD, 2 IPD, 3 IRD.
        const void *current[] = {s->apd, s->ard, s->ipd, s->ird};
        for (int i = 0; i < 4; ++i) {
            if (current[i] == desc) {
                if (type)
                    *type = i;
                return 1;
            }
        }
    }
    return 0;
}

void kivc_set_concise_type(client_desc_record *r, SQLSMALLINT type, unsigned long mode)
{
    // These values stand for types that are neither interval nor datetime; otherwise the helpers
    // below receive the three fields to replace.
    r->concise_type = type;
    r->type = type;
    r->datetime_interval_code = 0;
    // The C type tests apply in both modes, the SQL ones only under DESC_TYPE_SQL.
    if (is_c_interval_type(type) || (mode == DESC_TYPE_SQL && is_sql_interval_type(type)))
        set_interval_codes_from_a_type(type, &r->type, &r->concise_type, &r->datetime_interval_code, mode);
    else if (is_c_dt_type(type) || (mode == DESC_TYPE_SQL && is_sql_dt_type(type)))
        set_dt_codes_from_a_type(type, &r->type, &r->concise_type, &r->datetime_interval_code, mode);
}

SQLSMALLINT kivc_concise_from_verbose(SQLSMALLINT type, SQLSMALLINT code)
{
    // The codes: SQL_CODE_DATE 1 to SQL_CODE_TIMESTAMP 3, SQL_CODE_YEAR 1
    // to SQL_CODE_MINUTE_TO_SECOND 13; the concise types follow them.
    if (type == SQL_DATETIME && code >= SQL_CODE_DATE && code <= SQL_CODE_TIMESTAMP)
        return static_cast<SQLSMALLINT>(SQL_TYPE_DATE - SQL_CODE_DATE + code);
    // With SQL_INTERVAL_YEAR at 101, code 10 gives 101 - 1 + 10 = 110, day to second. A code
    // outside the range falls through and the verbose type comes back unchanged.
    if (type == SQL_INTERVAL && code >= SQL_CODE_YEAR && code <= SQL_CODE_MINUTE_TO_SECOND)
        return static_cast<SQLSMALLINT>(SQL_INTERVAL_YEAR - SQL_CODE_YEAR + code);
    return type;
}
