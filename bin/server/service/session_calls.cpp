// The session calls: server information, the scrambling attribute and the
// logon against the system password database.
//
// The logon is the one gate in front of the ODBC service: until it has
// passed, the serving process allocates no environment and answers no call
// but these three (logon_gate.cpp). A refused logon sets the process's exit
// status 201 and raises its event; the client may try again on the same
// connection, up to the limit of logon_bounds.h, and a logon accepted after
// a refusal clears the status.
#include "service/session_calls.h"

#include "settings/ini_settings.h"
#include "kivlog.h"
#include "kiv_paths.h"
#include "settings/listener_settings.h"
#include "logon_scramble.h"
#include "service/logon_bounds.h"
#include "service/net_connection.h"
#include "rpc_server_calls.h"
#include "settings/server_flags.h"
#include "service/server_session.h"

#include <sql.h>
#include <sqlext.h>

#include <crypt.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Server information ids.
constexpr SQLINTEGER INFO_VERSION = 1;
constexpr SQLINTEGER INFO_NAME = 2;
constexpr SQLINTEGER INFO_HAS_FAZE2 = 3;
constexpr SQLINTEGER INFO_SYSTEM_DSNS = 4;

// server_set_attribute ids.
constexpr SQLINTEGER ATTR_NO_EFFECT = 1;
constexpr SQLINTEGER ATTR_SCRAMBLE_2 = 2;

constexpr std::size_t dsn_name_buffer = 34;

net_connection_info_t *connection_of(RpcHandle *rpc)
{
    return rpc ? static_cast<net_connection_info_t *>(RPCGetPrivatePtr(rpc)) : nullptr;
}

// The answers of server_get_info into its block as the stub hands it: on
// entry *length is the block's capacity, 0 exactly when there is no block.

// Copies answer whole with its terminator (length := its length + 1, 0), or
// cut to the block's capacity and terminated (length unchanged, 1).
std::int32_t copy_or_cut(const char *answer, std::int32_t *length, char *block)
{
    const std::int32_t cap = *length;
    const std::size_t n = std::strlen(answer);
    if (cap > 0 && static_cast<std::size_t>(cap) > n) {
        std::memcpy(block, answer, n + 1);
        *length = static_cast<std::int32_t>(n + 1);
        return 0;
    }
    if (cap > 0) {
        std::memcpy(block, answer, static_cast<std::size_t>(cap) - 1);
        block[cap - 1] = '\0';
    }
    return 1;
}

// Copies answer whole (length := its length + 1) or gives an empty answer
// (length := 0); true when it was copied.
bool copy_or_empty(const char *answer, std::int32_t *length, char *block)
{
    const std::int32_t cap = *length;
    const std::size_t n = std::strlen(answer);
    if (cap > 0 && static_cast<std::size_t>(cap) > n) {
        std::memcpy(block, answer, n + 1);
        *length = static_cast<std::int32_t>(n + 1);
        return true;
    }
    *length = 0;
    return false;
}

struct crypt_data_free {
    void operator()(crypt_data *d) const
    {
        kiv_wipe(d, sizeof *d);
        std::free(d);
    }
};

// The user name of a logon block: the text up to its terminator or the end
// of the block. False when it does not fit the record's field: a name cut to
// fit could name another user.
bool take_user_name(std::int32_t length, const char *user, char (&out)[NET_USER_SIZE])
{
    out[0] = '\0';
    if (user == nullptr || length < 1)
        return false;
    const std::size_t n = strnlen(user, static_cast<std::size_t>(length));
    if (n == 0 || n >= NET_USER_SIZE)
        return false;
    std::memcpy(out, user, n);
    out[n] = '\0';
    return true;
}

void accept_logon(RpcHandle *rpc, net_connection_info_t *conn, const char *user)
{
    if (conn != nullptr) {
        std::snprintf(conn->user, sizeof conn->user, "%s", user);
        conn->flags |= NET_FLAG_LOGGED_ON;
    }
    server_logon_accepted(rpc);
    logon_accepted();
}

std::int32_t refuse_logon(const net_connection_info_t *conn, const char *why)
{
    logon_refused(conn != nullptr ? conn->stats : nullptr, conn != nullptr ? conn->client_ip : "");
    if (kivlog_on(KIVLOG_EXIT))
        log_msg("-authenticate()=-1 (%s)\n", why);
    return -1;
}

}  // namespace

char *get_system_dsns(std::size_t limit, const char **message)
{
    if (message != nullptr)
        *message = nullptr;
    char *list = static_cast<char *>(std::calloc(1, limit > 0 ? limit : 1));
    if (list == nullptr)
        return nullptr;
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        std::free(list);
        if (message != nullptr)
            *message = "Failed to allocate env";
        return nullptr;
    }
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                     reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        std::free(list);
        if (message != nullptr)
            *message = "Failed set ODBC version";
        return nullptr;
    }
    std::size_t used = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST_SYSTEM;
    for (;;) {
        SQLCHAR name[dsn_name_buffer] = {};
        SQLSMALLINT name_len = 0;
        SQLCHAR description[256] = {};
        SQLSMALLINT description_len = 0;
        const SQLRETURN rc = SQLDataSources(env, direction, name, sizeof name, &name_len, description,
                                            sizeof description, &description_len);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            break;
        direction = SQL_FETCH_NEXT;
        const std::size_t n = strnlen(reinterpret_cast<const char *>(name), sizeof name - 1);
        const std::size_t comma = used > 0 ? 1 : 0;
        if (used + comma + n + 1 > limit)
            break;
        if (comma)
            list[used++] = ',';
        std::memcpy(list + used, name, n);
        used += n;
        list[used] = '\0';
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return list;
}

int is_authenticated(const char *user, const char *password, passwd **entry)
{
    if (entry != nullptr)
        *entry = nullptr;
    if (user == nullptr || *user == '\0' || password == nullptr || *password == '\0')
        return -1;
    passwd *pw = getpwnam(user);
    if (entry != nullptr)
        *entry = pw;
    if (pw == nullptr || pw->pw_passwd == nullptr)
        return -1;
    const char *stored = pw->pw_passwd;
    if (std::strcmp(stored, "x") == 0) {
        const spwd *sp = getspnam(user);
        if (sp == nullptr || sp->sp_pwdp == nullptr)
            return -1;
        stored = sp->sp_pwdp;
    }
    // An empty hash would let any password through crypt's comparison on
    // some systems; an account without a password never logs on remotely.
    if (*stored == '\0')
        return -1;
    std::unique_ptr<crypt_data, crypt_data_free> data(static_cast<crypt_data *>(std::calloc(1, sizeof(crypt_data))));
    if (!data)
        return -1;
    const char *hash = crypt_r(password, stored, data.get());
    return hash != nullptr && hash[0] != '*' && kiv_same_secret(hash, stored) ? 0 : -1;
}

int change_user(const passwd *entry)
{
    if (entry == nullptr || entry->pw_name == nullptr)
        return -1;
    // getpwnam's record may be reused by the group lookups of initgroups.
    const std::string name = entry->pw_name;
    const uid_t uid = entry->pw_uid;
    const gid_t gid = entry->pw_gid;

    const gid_t old_gid = getegid();
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> old_groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && getgroups(count, old_groups.data()) != count)
        return -1;

    if (initgroups(name.c_str(), gid) != 0)
        return -1;
    if (setgid(gid) == 0 && getgid() == gid && getegid() == gid) {
        if (setuid(uid) == 0 && getuid() == uid && geteuid() == uid)
            return 0;
    }
    // Put back what changed; a process that cannot is neither the server
    // nor the user and must not serve another call.
    if (setgroups(old_groups.size(), old_groups.data()) != 0 || setgid(old_gid) != 0 ||
        getegid() != old_gid) {
        std::exit(KIVS_STATUS_LOGON_REFUSED);
    }
    return -1;
}

std::int32_t s_server_get_info(SQLINTEGER id, std::int32_t *length, char *block)
{
    log_init("qmkivserver.log", kiv_paths::server_settings, LOG_INIT_TIME_PREFIX);
    // A mask started from the marker file stays as the marker set it.
    if (!log_started_early())
        kivlog = get_logging_from_registry();
    if (kivlog_on(KIVLOG_ENTRY))
        log_msg("%s(%ld,%p,%p)\n", "server_get_info", static_cast<long>(id), static_cast<void *>(length),
                static_cast<void *>(block));
    switch (id) {
    case INFO_VERSION: return copy_or_cut(SERVER_VERSION_TEXT, length, block);
    case INFO_NAME: return copy_or_cut(SERVER_NAME_TEXT, length, block);
    case INFO_HAS_FAZE2: return copy_or_cut(SERVER_HAS_FAZE2_TEXT, length, block);
    case INFO_SYSTEM_DSNS: break;
    default:
        // No answer, no bytes: an unknown id must not send back the
        // capacity a peer asked for.
        *length = 0;
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-%s()=-1 (unrecognised type)\n", "server_get_info");
        return -1;
    }
    if ((ini_flags & KIVS_FLAG_ALLOW_DSN_BROWSE) == 0) {
        copy_or_empty(SERVER_DSN_LIST_REFUSED, length, block);
        return 1;
    }
    const char *message = nullptr;
    char *list = get_system_dsns(static_cast<std::size_t>(*length), &message);
    if (list == nullptr) {
        if (message == nullptr || !copy_or_empty(message, length, block))
            *length = 0;
        return 1;
    }
    const bool copied = copy_or_empty(list, length, block);
    std::free(list);
    return copied ? 0 : 1;
}

std::int32_t s_server_set_attribute(RpcHandle *rpc, SQLINTEGER attribute, std::int32_t /*length*/,
                                    const char * /*value*/)
{
    net_connection_info_t *conn = connection_of(rpc);
    switch (attribute) {
    case ATTR_NO_EFFECT: return 0;
    case ATTR_SCRAMBLE_2:
        if (conn != nullptr)
            conn->flags |= NET_FLAG_SCRAMBLE_2;
        return 0;
    default: return -1;
    }
}

std::int32_t s_authenticate(RpcHandle *rpc, std::int32_t user_length, const char *user,
                            std::int32_t password_length, const char *password)
{
    net_connection_info_t *conn = connection_of(rpc);
    // The runtime's own buffer of the received block: the password is
    // unscrambled in it and wiped there, so no copy of it outlives the call.
    char *secret = const_cast<char *>(password);
    const std::size_t secret_size = secret != nullptr && password_length > 0 ? static_cast<std::size_t>(password_length) : 0;
    struct wipe_guard {
        char *p;
        std::size_t n;
        ~wipe_guard()
        {
            if (p != nullptr)
                kiv_wipe(p, n);
        }
    } guard{secret_size ? secret : nullptr, secret_size};

    // Past the limit the connection is being ended; no guess is checked.
    if (logon_refusals_exhausted())
        return refuse_logon(conn, "too many refused logons");

    char name[NET_USER_SIZE];
    const bool have_name = take_user_name(user_length, user, name);

    std::uint32_t flags = 0;
    if (get_flags_from_registry(&flags) != 0)
        flags = 0;
    if ((flags & KIVS_FLAG_AUTHENTICATION_DISABLED) != 0) {
        accept_logon(rpc, conn, have_name ? name : "");
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-authenticate()=0 (authentication disabled)\n");
        return 0;
    }

    int verdict = -1;
    passwd *entry = nullptr;
    if (have_name && secret_size > 0) {
        const bool second = conn != nullptr && (conn->flags & NET_FLAG_SCRAMBLE_2) != 0;
        if (faze_block(secret, secret_size, second ? FAZE_UNSCRAMBLE_2 : FAZE_UNSCRAMBLE_1) == 0)
            verdict = is_authenticated(name, secret, &entry);
        kiv_wipe(secret, secret_size);
    }
    if (verdict == 0)
        verdict = change_user(entry);
    if (verdict != 0)
        return refuse_logon(conn, "logon refused");
    accept_logon(rpc, conn, name);
    if (kivlog_on(KIVLOG_EXIT))
        log_msg("-authenticate()=0\n");
    return 0;
}
