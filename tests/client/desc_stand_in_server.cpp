// The serving side of test_client_desc_records: the loopback harness with
// stand-in descriptor handlers that answer what they were sent as their
// return code (SQL_SUCCESS_WITH_INFO for a pointer sent as 2, SQL_ERROR for
// the refused record). Apart from the test's own file: the server's records
// and the client's share tag names.
#include "desc_stand_in_server.h"

#include "loopback_fixture.h"

namespace {

SQLRETURN answer(SQLSMALLINT record, SQLLEN pointer_flag)
{
    if (record == desc_stand_in::REFUSED_RECORD)
        return SQL_ERROR;
    return pointer_flag == 2 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

}  // namespace

SQLRETURN s_sql_set_desc_rec(std::uint32_t, SQLSMALLINT rec_number, SQLSMALLINT, SQLSMALLINT, SQLINTEGER,
                             SQLSMALLINT, SQLSMALLINT, SQLINTEGER, SQLINTEGER, SQLINTEGER indicator_ptr_given)
{
    return answer(rec_number, indicator_ptr_given);
}

SQLRETURN s_sql_set_desc_field_integer(std::uint32_t, SQLSMALLINT rec_number, SQLSMALLINT, SQLLEN value, SQLINTEGER)
{
    return answer(rec_number, value);
}

SQLRETURN s_sql_set_desc_field_smallint(std::uint32_t, SQLSMALLINT rec_number, SQLSMALLINT, SQLSMALLINT, SQLINTEGER)
{
    return answer(rec_number, 0);
}

namespace desc_stand_in {

pid_t serve(int *port, int *listener)
{
    *listener = loopback::listen_loopback(port);
    return *listener < 0 ? -1 : loopback::fork_server(*listener);
}

int finish(pid_t server, int listener)
{
    const int status = loopback::wait_server(server);
    close(listener);
    return status;
}

}  // namespace desc_stand_in
