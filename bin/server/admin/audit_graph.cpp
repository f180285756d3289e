// The audit graph: one run of the graph program per request, as
//   <Path>kiv_plot <LogDir>/<audit file> hours|minutes <LogDir>/<audit file>.png
// (a '/' after Path only when Path has none), its outputs appended to
// /tmp/kiv_plot.err.
//
// The request needs no logon, so anyone who reaches the process can start a
// run as root, in a directory other users may share:
//   - the audit name must be the current file's or equal a dated file read
//     from LogDir, and be a regular file there (no link), before any path
//     is made of it;
//   - the image path is removed before the run, so a failing run never
//     serves an older image;
//   - the child has umask 077, no descriptor of this process (all of them
//     close-on-exec), its standard input on /dev/null, and its outputs on
//     the error file only when that is a regular file of its own user;
//   - the program is started from an argument vector, never by a shell,
//     and in a process group of its own, which is killed when it has not
//     ended within GRAPH_WAIT_MS (one hung run would hold every client);
//   - the image is read only as a regular file of this user (no link), at
//     most 63,999 bytes, sent by its byte count and then removed.
#include "admin/audit_graph.h"

#include "admin/audit_files.h"
#include "admin/http_answer.h"
#include "admin/http_debug_log.h"
#include "admin/http_forms.h"
#include "admin/http_request.h"
#include "admin/http_settings.h"
#include "admin/page_files.h"
#include "admin/page_template.h"
#include "admin/uri_pages.h"
#include "kiv_paths.h"
#include "reports/server_files.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char unit_hours[] = "hours";
constexpr char unit_minutes[] = "minutes";
constexpr int exec_failed = 127;
constexpr auto wait_step = std::chrono::milliseconds(5);

int wait_ms = GRAPH_WAIT_MS;

// The request's audit file and unit: not_found when the name is not an
// audit file of LogDir (or not a regular file there).
enum class graph_request { ok, not_found, bad_query };

graph_request graph_fields(const http_request *request, std::string *name, const char **unit)
{
    *name = AUDIT_CURRENT_NAME;
    *unit = unit_hours;
    if (request->query) {
        attr_pairs fields;
        if (split_form_fields(request->query->data(), request->query->size(), &fields) != 0)
            return graph_request::bad_query;
        for (const attr_pair &f : fields) {
            if (f.name == "audit")
                *name = f.value;
            else if (f.name == "unit" && f.value == unit_hours)
                *unit = unit_hours;
            else if (f.name == "unit" && f.value == unit_minutes)
                *unit = unit_minutes;
        }
    }
    if (*name == AUDIT_CURRENT_NAME) {
        const std::string path = std::string(ini_hlog_dir) + "/" + AUDIT_CURRENT_NAME;
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? graph_request::ok : graph_request::not_found;
    }
    return audit_dated_file_listed(ini_hlog_dir, *name) ? graph_request::ok : graph_request::not_found;
}

std::string program_path()
{
    std::string path = ini_install_path;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + GRAPH_PROGRAM;
}

// fd (close-on-exec) as the child's descriptor target, which the program
// keeps.
void keep_as(int fd, int target)
{
    if (fd == target)
        ::fcntl(target, F_SETFD, 0);
    else
        ::dup2(fd, target);
}

// The forked child: never returns.
[[noreturn]] void run_program(const char *const argv[])
{
    ::umask(077);
    ::setpgid(0, 0);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in >= 0)
        keep_as(in, STDIN_FILENO);
    const int err = open_server_file(kiv_paths::plot_error, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (err >= 0) {
        keep_as(err, STDOUT_FILENO);
        keep_as(err, STDERR_FILENO);
    } else {
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
    }
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        ::close_range(3, ~0U, 0);
    ::execv(argv[0], const_cast<char *const *>(argv));
    ::_exit(exec_failed);
}

// Waits for the child at most wait_ms: its wait status, or -1 after it was
// killed (and reaped) at the bound.
int wait_for(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(wait_step);
    }
    kivs_http_log("Graph program still running after %d ms - killed\n", wait_ms);
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

}  // namespace

void test_set_graph_wait_ms(int ms)
{
    wait_ms = ms > 0 ? ms : GRAPH_WAIT_MS;
}

int uri_graph(const uri_entry *, http_request *request, char *page, std::size_t *length)
{
    kivs_http_log("uri_graph\n");
    std::string name;
    const char *unit = unit_hours;
    switch (graph_fields(request, &name, &unit)) {
    case graph_request::ok:
        break;
    case graph_request::bad_query:
        // An error page, not an image: sent at once as text/html.
        send_internal_error(request, request->socket, "Error from internal function split_form_fields");
        return -1;
    case graph_request::not_found:
        kivs_http_log("Not an audit file of LogDir - no graph\n");
        request->status = HTTP_NOT_FOUND;
        return -1;
    }
    // name is the current file's or a listed dated file's by now.
    const std::string audit_path = std::string(ini_hlog_dir) + "/" + name;
    const std::string image_path = audit_path + ".png";
    const std::string program = program_path();
    if (image_path.size() >= HTTP_PATH_SIZE || program.size() >= HTTP_PATH_SIZE) {
        kivs_http_log("Graph paths too long\n");
        request->status = HTTP_INSUFFICIENT_STORAGE;
        return -1;
    }
    if (::unlink(image_path.c_str()) != 0 && errno != ENOENT) {
        kivs_http_log("Failed to remove %s - %s\n", image_path.c_str(), std::strerror(errno));
        request->status = HTTP_INTERNAL_ERROR;
        return -1;
    }
    const char *const argv[] = {program.c_str(), audit_path.c_str(), unit, image_path.c_str(), nullptr};
    const pid_t pid = ::fork();
    if (pid < 0) {
        kivs_http_log("Failed to fork child - %s\n", std::strerror(errno));
        request->status = HTTP_INTERNAL_ERROR;
        return -1;
    }
    if (pid == 0)
        run_program(argv);
    const int status = wait_for(pid);
    if (status < 0) {
        request->status = HTTP_INTERNAL_ERROR;
        return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        kivs_http_log("child failed with - %d\n", status);
        if (::access(image_path.c_str(), R_OK) != 0) {
            request->status = HTTP_INTERNAL_ERROR;
            return -1;
        }
    }
    kivs_fd image{open_server_file(image_path.c_str(), O_RDONLY, 0)};
    if (image.fd < 0) {
        kivs_http_log("Failed to open %s - %s\n", image_path.c_str(), std::strerror(errno));
        request->status = HTTP_NOT_FOUND;
        return -1;
    }
    const ssize_t n = kivs_read_up_to(image.fd, page, HTTP_FILE_LIMIT + 1);
    if (n <= 0) {
        send_internal_error(request, request->socket, "Failed to read data from " + image_path);
        return -1;
    }
    if (static_cast<std::size_t>(n) > HTTP_FILE_LIMIT) {
        send_internal_error(request, request->socket, "Generated " + image_path + " too big");
        return -1;
    }
    *length = static_cast<std::size_t>(n);
    ::unlink(image_path.c_str());
    return 0;
}
