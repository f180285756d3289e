/*
 * Decides whether a browser may see a data source by connecting to it with the credentials the
 * browser sent. odbc_login checks the source's name first, then looks for the authorization
 * header, copies the credentials, builds the connection string and tries it; the first step that
 * fails settles the answer and returns 0. On success it returns 1 and leaves the strings in the
 * caller's browse_logon, whose destructor wipes them.
 */
#include "admin/odbc_logon.h"

#include "admin/data_source_list.h"
#include "admin/http_answer.h"
#include "admin/http_debug_log.h"
#include "admin/http_logon.h"
#include "admin/http_page.h"
#include "admin/http_request.h"
#include "admin/odbc_browse.h"

#include "logon_scramble.h"

#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {


bool is_control(char c)
{
    // Where char is signed, bytes from 0x80 up would be negative without the cast and count as
    // control characters, so names with UTF-8 letters would be refused.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// No character that would end the value or open another attribute.
bool plain_value(std::string_view value, std::string_view refused)
{
    return std::none_of(value.begin(), value.end(),
                        [&](char c) { return is_control(c) || refused.find(c) != std::string_view::npos; });
}

bool copy_value(std::string_view value, char *out)
{
    // Refuses instead of cutting: 99 characters fit with the end byte, 100 do not.
    if (value.size() >= KIVS_LOGON_VALUE_SIZE)
        return false;
    std::memcpy(out, value.data(), value.size());
    out[value.size()] = '\0';
    return true;
}

// The 401 that makes the browser prompt for the data source.
int prompt(http_request *request, std::size_t *length, const char *dsn)
{
    request->status = HTTP_UNAUTHORIZED;
    // Each path to here has passed kivs_browsable_dsn, so the realm holds no control character.
    std::snprintf(request->realm, sizeof request->realm, "%s", dsn);
    *length = 0;
    return 0;
}

int not_found(http_request *request, char *page, std::size_t *length, const char *dsn)
{
    // This name failed the check and may hold control characters, hence the printable form for the
    // log.
    kivs_http_log("DSN %s is not a system data source that may be browsed\n", kivs_printable_name(dsn).c_str());
    request->status = HTTP_NOT_FOUND;
    *length = 0;
    const char *text = kivs_text_of_response(HTTP_NOT_FOUND);
    kivs_page_write(page, length, kivs_error_page_body(text, text));
    return 0;
}

}  // namespace

browse_logon::~browse_logon()
{
    kiv_wipe(user, sizeof user);
    kiv_wipe(password, sizeof password);
    kiv_wipe(connection, sizeof connection);
}

bool kivs_browsable_dsn(std::string_view dsn)
{
    if (dsn.empty() || !plain_value(dsn, ";{}="))
        return false;
    for (const system_data_source &source : kivs_system_data_sources())
        if (dsn == source.name)
            return true;
    return false;
}

bool kivs_browse_connection(std::string_view dsn, std::string_view user, std::string_view password, char *out)
{
    out[0] = '\0';
    if (!plain_value(user, ";{}") || !plain_value(password, ";{}"))
        return false;
    // The fixed parts take 14 of the 255 characters, which leaves 241 for the three values: with a
    // user name and a password of 99 each, the source's name may have 43.
    const int n = std::snprintf(out, KIVS_CONNECTION_SIZE, "DSN=%.*s;UID=%.*s;PWD=%.*s", static_cast<int>(dsn.size()),
                                dsn.data(), static_cast<int>(user.size()), user.data(),
                                static_cast<int>(password.size()), password.data());
    if (n < 0 || static_cast<std::size_t>(n) >= KIVS_CONNECTION_SIZE) {
        // The cut string may already hold part of the password.
        kiv_wipe(out, KIVS_CONNECTION_SIZE);
        return false;
    }
    return true;
}

int odbc_login(http_request *request, char *page, std::size_t *length, const char *dsn, browse_logon *logon)
{
    kivs_http_log("odbc_login()\n");
    if (!kivs_browsable_dsn(dsn))
        return not_found(request, page, length, dsn);
    const char *value = find_hd_field(request, "authorization");
    if (value == nullptr || *value == '\0') {
        kivs_http_log("DSN %s not authorised\n", dsn);
        return prompt(request, length, dsn);
    }
    basic_credentials credentials;
    if (!kivs_take_basic(request, page, length, value, &credentials))
        return 0;
    if (!copy_value(credentials.user(), logon->user) || !copy_value(credentials.password(), logon->password) ||
        !kivs_browse_connection(dsn, logon->user, logon->password, logon->connection)) {
        kivs_http_log("odbc_login - credentials refused (a character or length a connection string cannot carry)\n");
        return prompt(request, length, dsn);
    }
    std::string diagnostics;
    browse_handles test;
    const int rc = kivs_odbc_connect(&test, logon->connection, KIVS_ODBC_TEST_ONLY, &diagnostics);
    if (rc == 0)
        return 1;
    if (rc == KIVS_ODBC_LOGON_REJECTED) {
        kivs_http_log("odbc_login - authentication rejected\n");
        return prompt(request, length, dsn);
    }
    // A 401 here would make the browser ask for the password again, though the driver did not
    // reject it; the page shows the driver's diagnostics instead.
    request->status = HTTP_OK;
    *length = 0;
    kivs_page_write(page, length, diagnostics);
    return 0;
}
