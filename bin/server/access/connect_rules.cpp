// The server's rules for a client's connection string.
#include "access/connect_rules.h"

#include "dm_con_str.h"
#include "logon_scramble.h"
#include "odbc_dm_loader.h"
#include "qm_string.h"
#include "reports/audit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool named(std::string_view name, std::string_view wanted)
{
    return name.size() == wanted.size() && qm_strncasecmp(name.data(), wanted.data(), name.size()) == 0;
}

void lower_cut(std::string_view text, char *out, std::size_t max)
{
    const std::size_t n = text.size() < max ? text.size() : max;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    out[n] = '\0';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The copy of the string that the reader spends: it holds the password, so
// it is wiped when it goes.
struct spent_copy {
    char *text;
    std::size_t size;
    explicit spent_copy(const char *from) : size(std::strlen(from) + 1)
    {
        text = static_cast<char *>(std::malloc(size));
        if (text != nullptr)
            std::memcpy(text, from, size);
    }
    ~spent_copy()
    {
        if (text != nullptr) {
            kiv_wipe(text, size);
            std::free(text);
        }
    }
    spent_copy(const spent_copy &) = delete;
    spent_copy &operator=(const spent_copy &) = delete;
};

struct client {
    server_stats *stats;
    const char *user;
    const char *client_ip;
    char *message;
    std::size_t size;
};

// One reading of a string, and while checking the first refusal found.
struct reading_state {
    const client *who = nullptr;  // null: read only
    bool refused = false;
    bool has_dsn = false;
    std::string_view dsn;  // the last DSN pair the driver manager keeps
};

// A data-source name that some reader could take from the string.
void check_name(reading_state &s, std::string_view name)
{
    if (s.who == nullptr || s.refused)
        return;
    char dsn[KIVS_SESSION_DSN_MAX + 1];
    lower_cut(name, dsn, KIVS_SESSION_DSN_MAX);
    const client &c = *s.who;
    const int rc = check_dsn_access(c.stats, dsn, c.user, c.client_ip);
    if (rc != 0) {
        report_dsn_refusal(dsn, rc, c.user, c.client_ip, c.message, c.size);
        s.refused = true;
    }
}

// A pair the server does not pass to the driver manager at all. Its value
// is not repeated: it may hold anything, a password included.
void refuse_pair(reading_state &s, const char *keyword, const char *why)
{
    const client &c = *s.who;
    const char *address = c.client_ip != nullptr ? c.client_ip : "";
    if (c.message != nullptr && c.size > 0)
        std::snprintf(c.message, c.size, "Client (%s,%s) denied the keyword %s: %s\n", address,
                      c.user != nullptr ? c.user : "unknown user", keyword, why);
    audit_event(AUDIT_REFUSED_BY_DSN_RULE, keyword, address[0] != '\0' ? address : c.user);
    s.refused = true;
}

void visit_pair(const qm_dm_pair &pair, void *context)
{
    auto &s = *static_cast<reading_state *>(context);
    if (named(pair.name, "DSN")) {
        if (!pair.dropped) {
            s.has_dsn = true;
            s.dsn = pair.value;
        }
        check_name(s, pair.value);
        return;
    }
    if (s.who == nullptr || s.refused)
        return;
    if (named(pair.name, "FILEDSN"))
        refuse_pair(s, "FILEDSN", "the server reads no data-source file for a client");
    else if (named(pair.name, "SAVEFILE"))
        refuse_pair(s, "SAVEFILE", "the server writes no data-source file for a client");
    else if (named(pair.name, "DRIVER") && !kivs_installed_driver(pair.value))
        refuse_pair(s, "DRIVER", "its value is not a driver installed on the server");
}

// The DSN pairs of a reading that knows no braces, the way a driver may
// read the string: cut at every ';', names and values trimmed; a braced
// value is checked with and without its braces.
void check_plain_reading(reading_state &s, std::string_view text)
{
    std::size_t pos = 0;
    while (pos <= text.size() && !s.refused) {
        std::size_t end = text.find(';', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = text.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos || !named(trimmed(piece.substr(0, eq)), "DSN"))
            continue;
        const std::string_view value = trimmed(piece.substr(eq + 1));
        check_name(s, value);
        if (!value.empty() && value.front() == '{')
            check_name(s, value.substr(1, value.find('}', 1) - 1));
    }
}

void fill(kivs_connect_reading *reading, const reading_state &s)
{
    if (s.has_dsn && !s.dsn.empty())
        lower_cut(s.dsn, reading->session_dsn, KIVS_SESSION_DSN_MAX);
    else
        std::strcpy(reading->session_dsn, KIVS_DEFAULT_DSN);
    const std::size_t n = s.has_dsn ? std::min(s.dsn.size(), sizeof reading->named_dsn - 1) : 0;
    if (n > 0)
        std::memcpy(reading->named_dsn, s.dsn.data(), n);
    reading->named_dsn[n] = '\0';
}

// Reads text into reading; while checking (who given) stops at the first
// refusal. False when memory ran out.
bool read_string(const char *text, kivs_connect_reading *reading, reading_state &s)
{
    std::strcpy(reading->session_dsn, KIVS_DEFAULT_DSN);
    reading->named_dsn[0] = '\0';
    spent_copy copy(text != nullptr ? text : "");
    if (copy.text == nullptr)
        return false;
    qm_dm_read_pairs(copy.text, visit_pair, &s);
    fill(reading, s);  // before the copy that the views point into goes
    return true;
}

}  // namespace

int kivs_read_connection_string(const char *text, kivs_connect_reading *reading)
{
    reading_state s;
    return read_string(text, reading, s) ? 0 : -1;
}

bool kivs_installed_driver(std::string_view name)
{
    static odbc_profile_fn profile = nullptr;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        init_unixodbc_functions(&profile, nullptr);
    }
    // The driver manager's own limit of a driver's name (IM011 above it).
    constexpr std::size_t name_max = 1000;
    if (profile == nullptr || name.empty() || name.size() > name_max)
        return false;
    const std::string section(name);
    for (const char *key : {"Driver64", "Driver"}) {
        char library[1024] = {};
        if (profile(section.c_str(), key, "", library, sizeof library, "ODBCINST.INI") > 0 && library[0] != '\0')
            return true;
    }
    return false;
}

int kivs_check_connection_string(const char *text, server_stats *stats, const char *user, const char *client_ip,
                                 kivs_connect_reading *reading, char *message, std::size_t size)
{
    const client who{stats, user, client_ip, message, size};
    reading_state s;
    s.who = &who;
    if (!read_string(text, reading, s))
        return -2;
    if (!s.refused)
        check_plain_reading(s, text != nullptr ? text : "");
    if (s.refused)
        return -1;
    return register_dsn(stats, reading->session_dsn, user, client_ip, message, size) == 0 ? 0 : -1;
}
