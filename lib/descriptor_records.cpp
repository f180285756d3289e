// A descriptor's record array: growing it and releasing it whole.
#include "descriptor_records.h"

#include <cstdlib>
#include <cstring>

#include "handle_registry.h"

namespace {

constexpr int MAX_RECORDS = 32767;

void release_record(client_desc_record *r)
{
    char **texts[] = {&r->base_column_name, &r->base_table_name, &r->catalog_name, &r->label,
                      &r->literal_prefix,   &r->literal_suffix,  &r->local_type_name, &r->name,
                      &r->schema_name,      &r->table_name,      &r->type_name};
    for (char **t : texts) {
        std::free(*t);
        *t = nullptr;
    }
    std::free(r->data_buffer);
    std::free(r->length_buffer);
    std::free(r->indicator_buffer);
    r->data_buffer = r->length_buffer = r->indicator_buffer = nullptr;
    r->data_buffer_bytes = r->length_buffer_bytes = r->indicator_buffer_bytes = 0;
}

}  // namespace

client_desc_record *kivc_expand_desc_recs(client_desc *desc, int n)
{
    if (kivc_chk_handle(KIVC_HANDLE_DESC, desc) != 0 || n < 0 || n >= MAX_RECORDS)
        return nullptr;
    if (n >= desc->allocated_records) {
        auto *grown = static_cast<client_desc_record *>(
            std::realloc(desc->records, static_cast<std::size_t>(n + 1) * sizeof(client_desc_record)));
        if (!grown)
            return nullptr;
        for (int i = desc->allocated_records; i <= n; ++i) {
            std::memset(&grown[i], 0, sizeof grown[i]);
            std::memcpy(grown[i].tag, DESC_RECORD_TAG, sizeof grown[i].tag);
        }
        desc->records = grown;
        desc->allocated_records = static_cast<std::int16_t>(n + 1);
    }
    return &desc->records[n];
}

void kivc_release_desc_recs(client_desc *desc, int, int mode)
{
    if (!desc || mode != DESC_RELEASE_ALL)
        return;
    for (int i = desc->allocated_records - 1; i >= 0; --i)
        release_record(&desc->records[i]);
    std::free(desc->records);
    desc->records = nullptr;
    desc->allocated_records = 0;
    desc->count = 0;
}
