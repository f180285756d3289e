// What the test programs that print everything an application sees share:
// return codes by name, a message's text behind the chain of bracketed
// prefixes that names the path it took, and bytes as hex. Programs run
// against a data source directly and through its bridge DSN compare their
// outputs line by line, so both runs must print alike.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace odbc_program {

inline const char *rc_name(SQLRETURN rc)
{
    switch (rc) {
    case SQL_SUCCESS: return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO: return "SQL_SUCCESS_WITH_INFO";
    case SQL_NO_DATA: return "SQL_NO_DATA";
    case SQL_ERROR: return "SQL_ERROR";
    case SQL_INVALID_HANDLE: return "SQL_INVALID_HANDLE";
    case SQL_NEED_DATA: return "SQL_NEED_DATA";
    case SQL_STILL_EXECUTING: return "SQL_STILL_EXECUTING";
    default: return "?";
    }
}

inline std::string_view message_text(std::string_view text)
{
    while (text.size() > 1 && text.front() == '[') {
        const std::size_t end = text.find(']');
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return text;
}

inline std::string hex(std::string_view bytes)
{
    std::string text;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

inline std::string hex(const unsigned char *bytes, SQLLEN n)
{
    return hex(std::string_view(reinterpret_cast<const char *>(bytes), n > 0 ? static_cast<std::size_t>(n) : 0));
}

}  // namespace odbc_program
