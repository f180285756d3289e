// Helpers of the tests that run the server program and the raw test client
// as processes inside the sandbox: the settings file, starting a program
// with chosen descriptors and environment, waiting for it with a bound,
// reading files.
#pragma once

#include "settings/ini_settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qmtest {

inline std::string server_program()
{
    return std::string(std::getenv("QM_BINARY_DIR") ? std::getenv("QM_BINARY_DIR") : ".") + "/bin/server/qmkivserver";
}

inline std::string raw_client_program()
{
    return std::string(std::getenv("QM_BINARY_DIR") ? std::getenv("QM_BINARY_DIR") : ".") + "/tests/client/raw_client";
}

// Writes the server's settings file with the {Settings} section body.
inline void write_settings(const std::string &body)
{
    ::mkdir("/usr/local/quillmar", 0755);
    ::mkdir("/usr/local/quillmar/kiv", 0755);
    ::mkdir("/usr/local/quillmar/kiv/server", 0755);
    std::ofstream f(settings_file_path(), std::ios::trunc);
    f << "{Settings}\n" << body;
}

inline void remove_settings()
{
    ::unlink(settings_file_path());
}

inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// What a started program gets: descriptors 0, 1, 2 (-1: /dev/null) and
// extra environment entries "NAME=value".
struct spawn_args {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    int in = -1;
    int out = -1;
    int err = -1;
};

// Starts the program; its pid (or -1). Every other descriptor of this
// process is closed in the child.
inline pid_t spawn(const spawn_args &s)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int null_fd = ::open("/dev/null", O_RDWR);
    const int fds[3] = {s.in >= 0 ? s.in : null_fd, s.out >= 0 ? s.out : null_fd, s.err >= 0 ? s.err : null_fd};
    int copies[3];
    for (int i = 0; i < 3; ++i)
        copies[i] = ::fcntl(fds[i], F_DUPFD, 10);
    for (int i = 0; i < 3; ++i)
        ::dup2(copies[i], i);
    for (int fd = 3; fd < 1024; ++fd)
        ::close(fd);
    for (const std::string &e : s.env)
        ::putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> argv;
    for (const std::string &a : s.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Waits for pid at most seconds; its exit status, or -1 (killed then) when it
// did not end in time, or -2 when it ended by a signal.
inline int wait_exit(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        if (r < 0)
            return -3;
        ::usleep(50 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Runs a program to its end: exit status, standard output and error.
struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

inline run_result run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {})
{
    char out_name[] = "/tmp/qmtest-out-XXXXXX";
    char err_name[] = "/tmp/qmtest-err-XXXXXX";
    const int out = ::mkstemp(out_name);
    const int err = ::mkstemp(err_name);
    spawn_args s;
    s.argv = argv;
    s.env = env;
    s.out = out;
    s.err = err;
    run_result r;
    r.status = wait_exit(spawn(s), 60);
    ::close(out);
    ::close(err);
    r.out = read_file(out_name);
    r.err = read_file(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    return r;
}

// Reads from fd until the text contains want, the peer closes, or seconds
// pass; everything read.
inline std::string read_until(int fd, const std::string &want, int seconds)
{
    std::string got;
    for (int i = 0; i < seconds * 10; ++i) {
        if (!want.empty() && got.find(want) != std::string::npos)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

}  // namespace qmtest
