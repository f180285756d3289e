// The client's own diagnostics.
#include "client_diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "handle_registry.h"

// Builds the client's diagnostic records and hands them to post_error. Both variadic posting calls
// collect their arguments and go through vpost, which formats the text and derives the subclass
// origin from the SQLSTATE. The failing variant then also sets SQL_ERROR on the header, so its
// result can be returned directly.
const char *kivc_server_name(const client_dbc *dbc)
{
    return kivc_chk_handle(KIVC_HANDLE_DBC, dbc) == 0 ? dbc->dsn_name : nullptr;
}

const char *kivc_subclass_origin(const char *sqlstate)
{
    static constexpr std::string_view odbc3[] = {"01S07", "HY106", "HY109", "IM001"};
    static constexpr std::string_view odbc2[] = {"S1107", "S1108", "S1C00"};
    // A null state counts as empty text, matches neither list and ends as ISO 9075, as HY009 does.
    const std::string_view s = sqlstate ? sqlstate : "";
    for (const std::string_view x : odbc3)
        if (s == x)
            return "ODBC 3.0";
    for (const std::string_view x : odbc2)
        if (s == x)
            return "ODBC 2.0";
    return "ISO 9075";
}

namespace {

__attribute__((format(printf, 6, 0))) void vpost(diag_header *header, const char *server_name, int class_origin,
                                                 const char *sqlstate, long native, const char *format, va_list ap)
{
    // post_error takes its values as varargs; the text is formatted here once.
    char text[DIAG_MESSAGE_MAX + 1];
    // Text beyond DIAG_MESSAGE_MAX bytes is cut; the extra byte of the array holds the NUL.
    std::vsnprintf(text, sizeof text, format, ap);
    // Passed through "%s" because the text is already formatted: a percent sign in it must not be
    // read as a conversion.
    post_error(header, DIAG_FROM_CLIENT, class_origin, 0, nullptr, server_name, native, 0,
               kivc_subclass_origin(sqlstate), sqlstate, "%s", text);
}

}  // namespace

void kivc_post(diag_header *header, const char *server_name, int class_origin, const char *sqlstate, long native,
               const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vpost(header, server_name, class_origin, sqlstate, native, format, ap);
    va_end(ap);
}

SQLRETURN kivc_fail(diag_header *header, const char *server_name, const char *sqlstate, long native,
                    const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vpost(header, server_name, DIAG_ISO_9075, sqlstate, native, format, ap);
    va_end(ap);
    set_return_code(header, SQL_ERROR);
    return SQL_ERROR;
}
