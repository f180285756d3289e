// The server program's command line and the start-up of each method; see
// server_startup.h.
//
// Process model: with standalone the program becomes a long-running listener
// that forks one serving process per connection (and optionally one HTTP
// administration process); with inetd and tcpip_listen the started process
// serves its one connection itself and ends with the session's status.
#include "server_startup.h"

#include "access/dsn_acl.h"
#include "access/ip_acl.h"
#include "admin/http_process.h"
#include "listener/listener.h"
#include "listener/server_signals.h"
#include "reports/audit.h"
#include "reports/events.h"
#include "reports/server_clock.h"
#include "reports/server_files.h"
#include "reports/server_stats.h"
#include "reports/server_version.h"
#include "reports/startup_log.h"
#include "service/net_connection.h"
#include "service/serving_session.h"
#include "settings/ini_settings.h"
#include "settings/listener_settings.h"
#include "settings/server_flags.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

server_stats *ipcshm = nullptr;

namespace {

constexpr char default_listen_port[] = "8888";
constexpr char inetd_error_file[] = "qmkivserver.err";
constexpr char http_error_file[] = "qmkivhttp.err";
constexpr int http_check_seconds = 5;

constexpr int status_no_method = 1;
constexpr int status_cannot_listen = 3;
constexpr int status_unknown_method = 6;
constexpr int status_bad_port = 254;
constexpr int status_refused_method = 255;

enum class method_kind { none, standalone, inherit_socket, tcp_listen, inetd };

struct method_entry {
    std::string_view name;
    method_kind kind;
    bool listener_settings;  // the listener-only settings are read
};

constexpr method_entry session_methods[] = {
    {"standalone", method_kind::standalone, true},
    {"tcpip_inherit_socket", method_kind::inherit_socket, false},
    {"tcpip_listen", method_kind::tcp_listen, true},
    {"inetd", method_kind::inetd, false},
};

const method_entry *find_method(const char *name)
{
    for (const method_entry &m : session_methods)
        if (m.name == name)
            return &m;
    return nullptr;
}

// A file of the server's in LogDir ("/tmp" when LogDir is empty).
std::string log_dir_file(const char *name)
{
    std::string dir = ini_log_dir[0] != '\0' ? ini_log_dir : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return dir + name;
}

bool same_file(int a, int b)
{
    struct stat sa {};
    struct stat sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Under inetd descriptors 1 and 2 are usually the client's socket too: no
// event or log text may reach the client. They are pointed at /dev/null at
// once (also when they are closed, so that no file opened later becomes
// one of them). True when standard error was the client's socket.
bool keep_text_off_the_socket()
{
    bool stderr_was_socket = false;
    const int null_fd = open("/dev/null", O_RDWR);
    for (int fd = 1; fd <= 2; ++fd) {
        const bool closed = fcntl(fd, F_GETFD) < 0;
        const bool is_client = !closed && fd != null_fd && same_file(fd, 0);
        if ((closed || is_client) && null_fd >= 0 && fd != null_fd)
            dup2(null_fd, fd);
        if (is_client && fd == 2)
            stderr_was_socket = true;
    }
    if (null_fd > 2)
        close(null_fd);
    return stderr_was_socket;
}

// Standard error of an inetd serving process whose standard error was the
// socket: the file "qmkivserver.err" in LogDir, so that its events are kept.
void reopen_inetd_stderr()
{
    const std::string path = log_dir_file(inetd_error_file);
    const int fd = open_server_file(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0)
        return;  // stays on /dev/null
    dup2(fd, 2);
    if (fd != 2)
        close(fd);
}

int read_settings(const method_entry &m)
{
    kivs_install_dsn_acl_builder();
    const char *message = nullptr;
    if (read_ini_settings(kiv_ini_settings, &message, mtlog, moderate_ini_setting,
                          m.listener_settings ? INI_READ_LISTENER : 0u) != 0) {
        report_event(nullptr, nullptr, EV_SEVERITY_ERROR, EV_GENERAL, message, nullptr);
        return -1;
    }
    if (kivs_create_ip_acl(nullptr, ini_allow_list, &kivs_allow_list, &message) != 0 ||
        kivs_create_ip_acl(nullptr, ini_deny_list, &kivs_deny_list, &message) != 0) {
        report_event(nullptr, nullptr, EV_SEVERITY_ERROR, EV_GENERAL, message, nullptr);
        return -1;
    }
    mtlog("Flags = %lu\n", static_cast<unsigned long>(ini_flags));
    // Affinity asks for processor affinity, which has no effect here.
    return 0;
}

int run_method(const method_entry &m, int argc, char **argv)
{
    switch (m.kind) {
    case method_kind::inherit_socket: {
        startup_inherit_socket();
        const char *error = nullptr;
        get_ipcshm(&error);
        report_event(nullptr, nullptr, EV_SEVERITY_ERROR, EV_GENERAL, error, nullptr);
        return status_refused_method;
    }
    case method_kind::tcp_listen:
        one_shot_connect(SESSION_TCP_LISTEN, 0, argc > 2 ? argv[2] : default_listen_port, nullptr);
        break;
    case method_kind::inetd: one_shot_connect(SESSION_DESCRIPTOR, 0, nullptr, nullptr); break;
    case method_kind::standalone: {
        const int socket = startup_standalone(argc, argv);
        if (socket == -1)
            return status_refused_method;
        if (socket == -2)
            return status_bad_port;
        if (socket < 1)
            return status_cannot_listen;
        one_shot_connect(SESSION_DESCRIPTOR, socket, nullptr, ipcshm);
        break;
    }
    case method_kind::none: break;
    }
    const int status = kiv_child_status;
    kiv_child_status = KIVS_STATUS_NORMAL;
    return status;
}

}  // namespace

void usage()
{
    std::fputs("qmkivserver version\n"
               "qmkivserver transport_method method_arguments\n"
               "where transport method is one of:\n"
               "    tcpip_inherit_socket inherited_socket_handle\n"
               "    tcpip_listen port\n"
               "    standalone [port]\n"
               "    inetd\n"
               "    httpd\n",
               stderr);
}

int valid_port(const char *text, std::uint32_t *port)
{
    if (text == nullptr || *text == '\0') {
        std::fputs("Zero length port specified\n", stderr);
        return -1;
    }
    const char *end = nullptr;
    const std::uint32_t value = kivs_strtoul32(text, &end, 10);
    if (end == text || *end != '\0') {
        std::fprintf(stderr, "Invalid port \"%s\"\n", text);
        return -1;
    }
    if (value == INI_NUMBER_OVERFLOW) {
        std::fprintf(stderr, "Port \"%s\" out of range\n", text);
        return -1;
    }
    if (port != nullptr)
        *port = value;
    return 0;
}

server_stats *get_ipcshm(const char **error)
{
    if (error != nullptr)
        *error = "No Shared Memory on this platform";
    return nullptr;
}

int startup_inherit_socket()
{
    std::fputs("This platform does not support the \"tcpip_inherit_socket\" method\n", stderr);
    return -1;
}

int startup_standalone(int argc, char **argv)
{
    mtlog("startup_standalone\n");
    init_signals();
    int error = 0;
    ipcshm = create_ipcshm(&error);
    if (ipcshm == nullptr) {
        mtlog("Failed to create/allocate {shared} memory for statistics\n");
        return -1;
    }
    ipcshm->start_time = static_cast<std::uint32_t>(kivs_now());
    std::uint32_t port = ini_port;
    if (argc > 2) {
        mtlog("Port %s on command line\n", argv[2]);
        if (valid_port(argv[2], &port) != 0) {
            mtlog("Invalid Port %s\n", argv[2]);
            return -2;
        }
    }
    if ((ini_flags & KIVS_FLAG_HTTP_SERVER) != 0)
        start_http_server(ipcshm);
    return kivs_run_listener(port, ipcshm);
}

void start_http_server(server_stats *stats)
{
    std::fputs("Starting HTTP Server\n", stdout);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "Failed to start HTTPD server\n- %s\n", std::strerror(errno));
        return;
    }
    if (pid == 0) {
        kivs_httpd_pid = getpid();
        setsid();
        if (chdir("/") != 0) {
            // the process goes on in its inherited directory
        }
        umask(0);
        std::signal(SIGPIPE, SIG_IGN);
        mtlog_close();
        close_audit_file();  // the HTTP process never writes the trail
        if (!isatty(0))
            close(0);
        if (!isatty(1))
            close(1);
        // Its own error file, refused (standard error closed) when it is a
        // symbolic link or not this user's regular file.
        const std::string path = log_dir_file(http_error_file);
        const int fd = open_server_file(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
        if (fd >= 0) {
            dup2(fd, 2);
            if (fd != 2)
                close(fd);
            std::setvbuf(stderr, nullptr, _IONBF, 0);
        } else {
            close(2);
        }
        kivs_http_start(stats);
        std::exit(status_refused_method);
    }
    kivs_httpd_pid = pid;
    unsigned left = http_check_seconds;
    while (left > 0)
        left = sleep(left);
    // A child that has ended is a zombie until reaped, which a signal-0 test
    // would still find; the non-blocking wait tells the two apart.
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
        std::fprintf(stderr, "HTTPD server started and immediately exited  with error code %d\n",
                     WIFEXITED(status) ? WEXITSTATUS(status) : status);
    } else if (done < 0) {
        std::fprintf(stderr,
                     "Unexpected error attempting to find out if http server started correctly. kill returned "
                     "errno=%d\n",
                     errno);
    }
}

int kivs_server_main(int argc, char **argv)
{
    if (argc < 2 || argv[1] == nullptr) {
        std::fputs("Invalid command line - missing method\n", stderr);
        usage();
        return status_no_method;
    }
    const char *method = argv[1];
    if (std::strcmp(method, "version") == 0) {
        std::printf("Version %s, %s\n", KIVS_SERVER_VERSION, get_built_date());
        return 0;
    }
    if (std::strcmp(method, "httpd") == 0) {
        ini_logging = get_logging_from_registry();
        std::fputs("This platform does not support the \"httpd\" method\n", stderr);
        return status_refused_method;
    }
    const method_entry *m = find_method(method);
    if (m == nullptr) {
        usage();
        return status_unknown_method;
    }
    const bool stderr_was_socket = m->kind == method_kind::inetd && keep_text_off_the_socket();
    // A write to a vanished peer is an error return, never a death.
    std::signal(SIGPIPE, SIG_IGN);

    ini_logging = get_logging_from_registry();
    mtlog("KIV Server starting up in %s mode\n", method);
    if (m->kind == method_kind::inherit_socket)
        ini_logging &= ~STARTUP_LOG_BIT;
    if (read_settings(*m) != 0)
        return status_no_method;
    if (stderr_was_socket)
        reopen_inetd_stderr();
    return run_method(*m, argc, argv);
}
