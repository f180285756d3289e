// Remote calls counted from the client's RPC call trace (the server's QMRPC=c
// switches it on for the process that loads the driver).
#pragma once

#include <cstddef>
#include <string>

#include "kiv_paths.h"
#include "server_process_util.h"

namespace qmtest {

// Where the trace ends now: a mark to count from.
inline std::size_t rpc_trace_mark()
{
    return read_file(kiv_paths::rpc_trace).size();
}

// How often the trace names the call from `from` bytes into it; every call
// when call is empty.
inline int rpc_calls_since(const std::string &call, std::size_t from = 0)
{
    const std::string log = read_file(kiv_paths::rpc_trace);
    const std::string line = call.empty() ? std::string("Calling function: ") : "Calling function: " + call + "\n";
    int n = 0;
    for (std::size_t at = log.find(line, from); at != std::string::npos; at = log.find(line, at + 1))
        ++n;
    return n;
}

}  // namespace qmtest
