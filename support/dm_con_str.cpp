// A connection string read the way the driver manager reads it.
#include "dm_con_str.h"

#include "qm_string.h"

#include <cstring>

namespace {

// isspace() of the C locale, in which the driver manager runs here.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool named(std::string_view name, std::string_view wanted)
{
    return name.size() == wanted.size() && qm_strncasecmp(name.data(), wanted.data(), name.size()) == 0;
}

// The braced value that starts after the '{' at *p: unescaped in place,
// *p left after its closing brace (or at the end).
std::string_view braced_value(char *&p)
{
    char *const start = p;
    char *out = start;
    while (*p != '\0' && (*p != '}' || p[1] == '}')) {
        if (*p == '}')
            ++p;  // "}}" stands for one '}'
        *out++ = *p++;
    }
    if (*p == '}')
        ++p;
    return {start, static_cast<std::size_t>(out - start)};
}

std::string_view plain_value(char *&p)
{
    char *const start = p;
    while (*p != '\0' && *p != ';')
        ++p;
    return {start, static_cast<std::size_t>(p - start)};
}

}  // namespace

int qm_dm_read_pairs(char *text, qm_dm_pair_fn visit, void *context)
{
    if (text == nullptr || visit == nullptr)
        return 0;
    bool kept_dsn = false, kept_driver = false;
    int count = 0;
    char *p = text;
    for (;;) {
        while (is_blank(*p) || *p == ';')
            ++p;
        char *const eq = std::strchr(p, '=');
        if (*p == '\0' || eq == nullptr)
            break;
        qm_dm_pair pair{{p, static_cast<std::size_t>(eq - p)}, {}, false};
        p = eq + 1;
        if (*p == '{') {
            ++p;
            pair.value = braced_value(p);
        } else {
            pair.value = plain_value(p);
        }
        if (named(pair.name, "DSN")) {
            pair.dropped = kept_driver;
            kept_dsn = kept_dsn || !pair.dropped;
        } else if (named(pair.name, "DRIVER") || named(pair.name, "FILEDSN")) {
            pair.dropped = kept_dsn;
            kept_driver = kept_driver || !pair.dropped;
        }
        visit(pair, context);
        ++count;
    }
    return count;
}
