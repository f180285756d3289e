// The client's own diagnostics on a connection.
#include "dbc_post.h"

#include <cstdarg>
#include <cstdio>

#include "client_handles.h"
#include "diag.h"

namespace {

constexpr char iso_9075[] = "ISO 9075";

__attribute__((format(printf, 4, 0))) void post(client_dbc *dbc, const char *sqlstate, long native,
                                                const char *format, va_list ap)
{
    // The text is formatted here and handed on as text: what a peer or the
    // transport wrote never becomes a format.
    char text[DIAG_MESSAGE_MAX + 1];
    std::vsnprintf(text, sizeof text, format, ap);
    post_error(&dbc->diag, DIAG_FROM_CLIENT, DIAG_ISO_9075, 0, nullptr, dbc->dsn_name, native, 0, iso_9075, sqlstate,
               "%s", text);
}

}  // namespace

void kivc_post_dbc(client_dbc *dbc, const char *sqlstate, long native, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    post(dbc, sqlstate, native, format, ap);
    va_end(ap);
}

SQLRETURN kivc_fail_dbc(client_dbc *dbc, const char *sqlstate, long native, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    post(dbc, sqlstate, native, format, ap);
    va_end(ap);
    return set_return_code(&dbc->diag, SQL_ERROR);
}
