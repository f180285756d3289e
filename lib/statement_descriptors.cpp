// A descriptor's place among the statements of its connection.
#include "statement_descriptors.h"


void kivc_restore_implicit_descs(client_desc *desc)
{
    if (!desc->connection)
        return;
    for (client_stmt *s = desc->connection->first_statement; s; s = s->next) {
        if (s->apd == desc)
            s->apd = s->implicit_apd;
        if (s->ard == desc)
            s->ard = s->implicit_ard;
    }
}
