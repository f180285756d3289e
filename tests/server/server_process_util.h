// Helpers of the tests that run the server program and the step-driven test
// client as processes inside the sandbox: the settings file, starting a
// program with chosen descriptors and environment, waiting for it with a
// bound, reading files.
#pragma once

#include "settings/ini_settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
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

// The step-driven test client (tests/client/step_client.cpp).
inline std::string step_client_program()
{
    return std::string(std::getenv("QM_BINARY_DIR") ? std::getenv("QM_BINARY_DIR") : ".") + "/tests/client/step_client";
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

// True once something listens on the loopback TCP port (from /proc/net/tcp,
// so that the check itself makes no connection).
inline bool listening_on(int port)
{
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port);
    const std::string table = read_file("/proc/net/tcp");
    std::size_t at = 0;
    while ((at = table.find(want, at)) != std::string::npos) {
        // local_address is followed by rem_address and the state; 0A: LISTEN
        const std::size_t state = table.find(' ', table.find(' ', at) + 1);
        if (state != std::string::npos && table.compare(state + 1, 2, "0A") == 0)
            return true;
        ++at;
    }
    return false;
}

// Waits up to seconds for a listener on the port; true when one came.
inline bool wait_listening(int port, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (listening_on(port))
            return true;
        ::usleep(50 * 1000);
    }
    return false;
}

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

// A started program with a pipe on its standard input and one on its
// standard output: in is the write end, out the read end.
struct piped_process {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
};

inline piped_process spawn_piped(spawn_args s)
{
    int in[2];
    int out[2];
    piped_process p;
    if (::pipe(in) != 0)
        return p;
    if (::pipe(out) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return p;
    }
    s.in = in[0];
    s.out = out[1];
    p.pid = spawn(s);
    ::close(in[0]);
    ::close(out[1]);
    p.in = in[1];
    p.out = out[0];
    return p;
}

// Ends its standard input and waits for it as wait_exit does.
inline int finish_piped(piped_process &p, int seconds)
{
    if (p.in >= 0)
        ::close(p.in);
    p.in = -1;
    const int status = wait_exit(p.pid, seconds);
    if (p.out >= 0)
        ::close(p.out);
    p.out = -1;
    return status;
}

// The processes whose parent is parent (only the zombies among them when
// zombies_only is set), from /proc.
inline std::vector<pid_t> children_of(pid_t parent, bool zombies_only = false)
{
    std::vector<pid_t> found;
    DIR *d = ::opendir("/proc");
    while (dirent *e = d != nullptr ? ::readdir(d) : nullptr) {
        const std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
        const std::size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2 || ppid != parent)
            continue;
        if (!zombies_only || state == 'Z')
            found.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    if (d != nullptr)
        ::closedir(d);
    return found;
}

// The processor time a process has used so far, in clock ticks (user and
// system), from /proc; -1 when it is gone.
inline long cpu_ticks(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos)
        return -1;
    // After the name: the state and ten more fields, then utime and stime.
    std::istringstream fields(stat.substr(close_paren + 1));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    long user = 0;
    long system = 0;
    if (!(fields >> user >> system))
        return -1;
    return user + system;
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

// Reads from fd, appending to got, until got contains want, the peer
// closes, or seconds pass; true when got contains want.
inline bool read_more_until(int fd, std::string &got, const std::string &want, int seconds)
{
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
    return !want.empty() && got.find(want) != std::string::npos;
}

// Reads from fd until the text contains want, the peer closes, or seconds
// pass; everything read.
inline std::string read_until(int fd, const std::string &want, int seconds)
{
    std::string got;
    read_more_until(fd, got, want, seconds);
    return got;
}

}  // namespace qmtest
