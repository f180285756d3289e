// A descriptor's place among the statements of its connection.
#include "statement_descriptors.h"

#include "handle_registry.h"

int get_descriptor_type(client_desc *desc, int *type)
{
    if (kivc_chk_handle(KIVC_HANDLE_DESC, desc) != 0 || kivc_chk_handle(KIVC_HANDLE_DBC, desc->connection) != 0)
        return -1;
    for (client_stmt *s = desc->connection->first_statement; s; s = s->next) {
        void *const slots[4] = {s->apd, s->ard, s->ipd, s->ird};
        for (int i = 0; i < 4; ++i) {
            if (slots[i] == desc) {
                if (type)
                    *type = i;
                return 1;
            }
        }
    }
    return 0;
}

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
