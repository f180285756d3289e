/*
 * Ties each setting of the HTTP process to its default and to the variable that receives it, and
 * reads them all in one call.
 */
#include "admin/http_settings.h"

#include "kiv_paths.h"

#include <strings.h>

std::uint32_t ini_hflags = 6;
char ini_hlog_dir[1024] = {};

namespace {

constexpr std::uint32_t D = INI_HAS_DEFAULT;
constexpr std::uint32_t R = INI_REQUIRED;
constexpr std::uint32_t any = 0xFFFFFFFFu;

// Takes an array by reference, so a pointer, whose size would be wrong, does not compile.
template <std::size_t N>
constexpr std::uint32_t size_of(char (&)[N])
{
    return static_cast<std::uint32_t>(N);
}

}  // namespace

// New entries go before the last one, whose null key ends the table.
ini_setting kivs_http_ini_settings[] = {
    {INI_NUMBER, "Flags", D | R, 6, nullptr, 0, any, 0, &ini_hflags, 0, 0},
    {INI_NUMBER, "HTTPPort", D, 8890, nullptr, 0, any, 0, &ini_http_port, 0, 0},
    {INI_STRING, "HTTPAdmin", D, 0, "disabled", 0, 0, 0, ini_http_admin, size_of(ini_http_admin), 0},
    {INI_STRING, "Path", D, 0, kiv_paths::install_path, 0, 0, 0, ini_install_path, size_of(ini_install_path), 0},
    {INI_STRING, "LogDir", D, 0, "", 0, 0, 0, ini_hlog_dir, size_of(ini_hlog_dir), 0},
    {INI_STRING, "HTTPNetworkAccess", D, 0, "", 0, 0, 0, ini_http_acl, size_of(ini_http_acl), 0},
    {0, nullptr, 0, 0, nullptr, 0, 0, 0, nullptr, 0, 0},
};

int read_http_settings(const char **message)
{
    return read_ini_settings(kivs_http_ini_settings, message, nullptr, nullptr, INI_READ_LISTENER);
}

// An absent HTTPAdmin also gives true, because the table's default is "disabled".
bool kivs_http_admin_disabled()
{
    return strcasecmp(ini_http_admin, "disabled") == 0;
}
