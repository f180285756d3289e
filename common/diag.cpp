// Writers of the diagnostics kept in every handle record.
#include "diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kivlog.h"

namespace {

// Works on a half-built record too, since texts not yet copied are null and free accepts null. It
// does not follow next, so a caller walking a list must save that pointer first.
void free_record(diag_record *r)
{
    if (!r)
        return;
    std::free(r->class_origin);
    std::free(r->component);
    std::free(r->message);
    std::free(r->server_name);
    std::free(r->sqlstate);
    std::free(r->subclass_origin);
    std::free(r);
}

// The first matching bit wins: DIAG_COPIED with DIAG_FROM_CLIENT (0xA) gives the empty component,
// not the client's.
const char *component_for(unsigned long flags)
{
    if (flags & DIAG_COPIED)
        return "";
    if (flags & DIAG_FROM_CLIENT)
        return COMPONENT_CLIENT;
    if (flags & DIAG_FROM_SERVER)
        return COMPONENT_SERVER;
    if (flags & DIAG_FROM_COMMON)
        return COMPONENT_COMMON;
    return COMPONENT_DEFAULT;
}

const char *class_origin_text(int selector)
{
    if (selector == DIAG_ISO_9075)
        return "ISO 9075";
    if (selector == DIAG_ODBC_3_0)
        return "ODBC 3.0";
    return "UNKNOWN";
}

void exit_line(const char *reason)
{
    if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_EXIT))
        log_msg("\t-^post_error()%s\n", reason);
}

// Copies text into *slot; a null text leaves the slot null and succeeds.
bool copy_text(char **slot, const char *text)
{
    if (!text)
        return true;
    *slot = strdup(text);
    return *slot != nullptr;
}

// "[component]" and the formatted text in one 1024-byte work area, so the
// whole message never exceeds 1023 characters. A record copied from the peer
// takes the peer's text as it came: it already names its component, and an
// application compares it byte for byte with what the driver said.
__attribute__((format(printf, 3, 0))) char *format_message(unsigned long flags, const char *component,
                                                           const char *format, va_list ap)
{
    char work[DIAG_MESSAGE_MAX + 1];
    // snprintf returns the length it wanted to write, which a long component can push past the
    // work area. The test below keeps the remaining size from wrapping around. With the client
    // component, "[...]" takes 24 characters, leaving 1000 bytes, or 999 characters of text and
    // the terminator.
    int used = (flags & DIAG_COPIED) ? 0 : std::snprintf(work, sizeof work, "[%s]", component);
    if (used < 0)
        return nullptr;
    if (static_cast<size_t>(used) < sizeof work) {
        std::vsnprintf(work + used, sizeof work - static_cast<size_t>(used), format, ap);
    }
    // The heap copy belongs to the record and is released by free_record; it is null when memory
    // runs out.
    return strdup(work);
}

}  // namespace

// The flag tells a code recorded since the last clear from an older one, because clear_error_list
// resets the flags but leaves return_code in place.
std::int16_t set_return_code(diag_header *header, int code)
{
    if (!header)
        return 0;
    header->return_code = static_cast<std::int16_t>(code);
    header->flags |= DIAG_RETURN_CODE_SET;
    return header->return_code;
}

int post_error(diag_header *header, unsigned long flags, int class_origin, long column, const char *component,
               const char *server_name, long native, long row, const char *subclass_origin, const char *sqlstate,
               const char *format, ...)
{
    if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_ENTRY)) {
        log_msg("\t^post_error(%p,%lu,%d,%ld,%p,%p,%ld,%ld,%p,%p,%p)\n", static_cast<void *>(header), flags,
                class_origin, column, static_cast<const void *>(component), static_cast<const void *>(server_name),
                native, row, static_cast<const void *>(subclass_origin), static_cast<const void *>(sqlstate),
                static_cast<const void *>(format));
    }
    if (!header) {
        exit_line(" (NULL errp)");
        return -1;
    }
    // Zeroed memory matters twice: free_record can run after any failed copy, and next is already
    // null when the record becomes the tail.
    auto *r = static_cast<diag_record *>(std::calloc(1, sizeof(diag_record)));
    if (!r) {
        if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_EXIT))
            log_msg("\t-^post_error() (failed alloc for error_record allocating %d bytes)\n",
                    static_cast<int>(sizeof(diag_record)));
        return -1;
    }
    r->column = static_cast<std::int32_t>(column);
    r->native = static_cast<std::int32_t>(native);
    r->row = static_cast<std::int32_t>(row);
    // Settled before the copies because the same text goes into both the record and the message
    // prefix.
    if (!component)
        component = component_for(flags);

    // Doubles as failure flag and log text. The chain stops at the first copy that fails; an
    // absent subclass origin or SQLSTATE counts as success and stays null.
    const char *failed = nullptr;
    if (!copy_text(&r->class_origin, class_origin_text(class_origin)))
        failed = " (strdup(class_origin) failed)";
    else if (!copy_text(&r->component, component))
        failed = " (strdup(connection_name) failed)";
    else if (!copy_text(&r->server_name, server_name ? server_name : ""))
        failed = " (strdup(server_name) failed)";
    else if (!copy_text(&r->subclass_origin, subclass_origin))
        failed = " (strdup(subclass_origin) failed)";
    else if (!copy_text(&r->sqlstate, sqlstate))
        failed = " (strdup(sqlstate) failed)";
    // The record is not linked yet, so a failure here leaves the header's list and count as they
    // were.
    if (failed) {
        free_record(r);
        exit_line(failed);
        return -1;
    }

    if (format) {
        va_list ap;
        va_start(ap, format);
        r->message = format_message(flags, component, format, ap);  // no memory: posted without message
        va_end(ap);
    }

    // Walks the links rather than the records, so an empty list needs no special case: tail then
    // points at header->records itself. Each post walks the whole list, which keeps posting order.
    diag_record **tail = &header->records;
    while (*tail)
        tail = &(*tail)->next;
    *tail = r;
    header->record_count++;
    exit_line("");
    return 0;
}

void clear_error_list(diag_header *header)
{
    if (!header)
        return;
    diag_record *r = header->records;
    while (r) {
        // Read before the record is freed, since its next field is gone afterwards.
        diag_record *next = r->next;
        free_record(r);
        r = next;
    }
    header->records = nullptr;
    header->record_count = 0;
    header->flags = 0;
    header->error_remaining = -1;
}

// The record stays owned by the header, so the pointer is valid only until clear_error_list.
// Asking for number 3 of two records steps past the second, stops at null and returns it.
const diag_record *diag_get_record(const diag_header *header, int n)
{
    if (!header || n < 1)
        return nullptr;
    const diag_record *r = header->records;
    for (int i = 1; r && i < n; ++i)
        r = r->next;
    return r;
}
