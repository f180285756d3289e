// The data-source logon of the browsing page: the Basic user name and
// password that the browser sends are handed to the data source's own
// driver (a test connection), and the data source's name is the realm.
//
// Only a system data source that the driver manager lists may be named, and
// no value may carry what would start another attribute of the connection
// string: the SQLite driver reads "UID=x;Database=/path" as two attributes,
// braces or not. So a data-source name holding ';', '{', '}', '=' or a
// control character, or one not listed, is answered 404 before any driver is
// loaded; a user name or password holding ';', '{', '}' or a control
// character, or a string that would pass 255 characters, is answered 401.
// Every value then stands in the string as it is, with no braces needed.
//
// Browsing runs as root and trusts the driver's own authentication (the
// SQLite driver admits anyone): AllowDBBrowse stays off unless the
// administrator wants exactly that.
#pragma once

#include <cstddef>
#include <string_view>

struct http_request;

inline constexpr std::size_t KIVS_LOGON_VALUE_SIZE = 100;   // a user name or password with its end byte
inline constexpr std::size_t KIVS_CONNECTION_SIZE = 256;    // a connection string with its end byte

// What the logon hands to the pages: the credentials and the connection
// string made of them, wiped when it goes.
struct browse_logon {
    char user[KIVS_LOGON_VALUE_SIZE] = {};
    char password[KIVS_LOGON_VALUE_SIZE] = {};
    char connection[KIVS_CONNECTION_SIZE] = {};

    browse_logon() = default;
    browse_logon(const browse_logon &) = delete;
    browse_logon &operator=(const browse_logon &) = delete;
    ~browse_logon();
};

// 1 admitted (logon filled); 0 not admitted, with the request's status
// (404, 401, 422, or 200 with the driver's diagnostics) and the page set.
int odbc_login(http_request *request, char *page, std::size_t *length, const char *dsn, browse_logon *logon);

// True when the name holds none of ';', '{', '}', '=' or a control
// character and is one of the system data sources the driver manager lists.
bool kivs_browsable_dsn(std::string_view dsn);

// "DSN=dsn;UID=user;PWD=password" into out (KIVS_CONNECTION_SIZE bytes):
// false, out empty, when user or password holds ';', '{', '}' or a control
// character or the string would pass 255 characters. The name has passed
// kivs_browsable_dsn.
bool kivs_browse_connection(std::string_view dsn, std::string_view user, std::string_view password, char *out);
