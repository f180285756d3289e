// Programs (isql, python3) run against the test cluster's ODBC files, with
// the sanitizer runtime preloaded when the driver they load is instrumented.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "server_process_util.h"

namespace qmtest {

inline std::vector<std::string> dm_env()
{
    std::vector<std::string> env = {std::string("ODBCINI=") + std::getenv("ODBCINI"),
                                    std::string("ODBCSYSINI=") + std::getenv("ODBCSYSINI")};
    if (const char *preload = std::getenv("QM_SANITIZER_PRELOAD"))
        env.push_back(std::string("LD_PRELOAD=") + preload);  // the driver is instrumented, isql is not
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    return env;
}

// argv run with text on its standard input; its output and errors together.
inline run_result run_with_input(const std::vector<std::string> &argv, const std::string &text)
{
    char in_name[] = "/tmp/qmtest-in-XXXXXX";
    const int in = ::mkstemp(in_name);
    if (::write(in, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return {};
    ::lseek(in, 0, SEEK_SET);
    char out_name[] = "/tmp/qmtest-out-XXXXXX";
    const int out = ::mkstemp(out_name);
    spawn_args s;
    s.argv = argv;
    s.env = dm_env();
    s.in = in;
    s.out = out;
    s.err = out;
    run_result r;
    r.status = wait_exit(spawn(s), 60);
    ::close(in);
    ::close(out);
    r.out = read_file(out_name);
    ::unlink(in_name);
    ::unlink(out_name);
    return r;
}

}  // namespace qmtest
