// Allocation of the statement record shared by both halves.
#include "stmt.h"

#include <cstdlib>
#include <cstring>

// Creates, checks and destroys the statement record: allocate_statement stamps the tag that
// stmt_tag_ok compares, and free_statement wipes it before the memory goes back.
stmt_record *allocate_statement(void *connection)
{
    auto *s = static_cast<stmt_record *>(std::calloc(1, sizeof(stmt_record)));
    if (!s)
        return nullptr;
    std::memcpy(s->tag, STMT_TAG, sizeof s->tag);
    s->connection = connection;
    // calloc's zero would count as a value here, so the "none" marker is stored by hand.
    s->dae_param = -1;
    s->diag.error_remaining = -1;
    return s;
}

void free_statement(stmt_record *stmt)
{
    if (!stmt)
        return;
    clear_error_list(&stmt->diag);
    std::free(stmt->last_sql);
    std::memset(stmt->tag, 0, sizeof stmt->tag);
    std::free(stmt);
}

bool stmt_tag_ok(const stmt_record *stmt)
{
    return stmt && std::memcmp(stmt->tag, STMT_TAG, sizeof stmt->tag) == 0;
}
