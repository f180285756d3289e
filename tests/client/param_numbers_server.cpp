// The serving side of test_client_param_numbers.cpp: stand-ins over the
// generated weak defaults for the calls a data-at-execution sequence makes,
// served over loopback as the server program serves one connection
// (loopback_fixture.h). Apart from the test's own file because the server's
// records and the client's share their tag names.
#include "param_numbers_server.h"

#include <iterator>

#include "loopback_fixture.h"

namespace {
// What sql_param_data names, call after call; the last one again after them.
constexpr SQLSMALLINT named[] = {0, 2, -1, 1};
int param_data_calls = 0;
std::uint32_t next_handle = 40;
}  // namespace

SQLRETURN s_sql_alloc_handle(RpcHandle *, SQLINTEGER, SQLSMALLINT, std::uint32_t, std::uint32_t *output_handle)
{
    *output_handle = ++next_handle;
    return SQL_SUCCESS;
}

SQLRETURN s_sql_get_stmt_attr_handle(std::uint32_t, SQLINTEGER, std::uint32_t *value)
{
    *value = ++next_handle;
    return SQL_SUCCESS;
}

SQLRETURN s_sql_free_handle(RpcHandle *, SQLSMALLINT, std::uint32_t)
{
    return SQL_SUCCESS;
}

SQLRETURN s_sql_bind_parameter(std::uint32_t, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLINTEGER, SQLULEN,
                               SQLSMALLINT, SQLULEN, SQLLEN)
{
    return SQL_SUCCESS;
}

SQLRETURN s_synch_bound_paramswv(std::uint32_t, std::int32_t, RpcWvItem *)
{
    return SQL_SUCCESS;
}

SQLRETURN s_sql_exec_direct(std::uint32_t, std::int32_t, const char *)
{
    return SQL_NEED_DATA;
}

SQLRETURN s_sql_param_data(std::uint32_t, SQLSMALLINT *number)
{
    constexpr int n = static_cast<int>(sizeof named / sizeof named[0]);
    *number = named[param_data_calls < n ? param_data_calls : n - 1];
    ++param_data_calls;
    return SQL_NEED_DATA;
}

std::vector<SQLSMALLINT> param_numbers_named()
{
    return {std::begin(named), std::end(named)};
}

int param_numbers_listen(int *port)
{
    return loopback::listen_loopback(port);
}

pid_t param_numbers_serve(int listener)
{
    return loopback::fork_server(listener);
}

bool param_numbers_served_cleanly(pid_t server)
{
    return loopback::wait_server(server) == loopback::SERVED_CLEANLY;
}
