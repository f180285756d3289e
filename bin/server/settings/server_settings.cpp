/*
 * Defines the storage behind the shared settings, with the values they hold until a reader
 * overwrites them. The text settings are fixed arrays, so a writer must fit its text and the
 * terminator inside them.
 */
#include "settings/server_settings.h"

std::uint32_t ini_flags = 0x8006;
std::uint32_t ini_port = 8888;
std::uint32_t ini_port64 = 0;
char ini_ipaddress[100] = "";
std::uint32_t ini_http_port = 8890;
std::uint32_t ini_logging = 0;
std::uint32_t ini_max_thread_count = 0;
std::uint32_t ini_max_client_connect = 0;
std::uint32_t ini_listen_backlog = 20;
std::uint32_t ini_affinity = 0;
char ini_http_admin[100] = "disabled";
char ini_http_acl[100] = "";
char ini_timeout[10] = "7200";
char ini_install_path[1024] = {};  // the table's default fills it
char ini_log_dir[1024] = "";
char ini_allow_list[4096] = "";
char ini_deny_list[4096] = "";
char ini_dsn_acl[4096] = "";
