// The stand-in serving side of test_client_param_numbers.cpp.
#pragma once

#include <sql.h>
#include <sys/types.h>

#include <vector>

// The numbers its sql_param_data names, in turn; the last one again after them.
std::vector<SQLSMALLINT> param_numbers_named();

// A loopback listener (its port in *port), the serving side forked on it,
// and whether that side served the one connection cleanly (every record
// freed, nothing leaked) once the client left.
int param_numbers_listen(int *port);
pid_t param_numbers_serve(int listener);
bool param_numbers_served_cleanly(pid_t server);
