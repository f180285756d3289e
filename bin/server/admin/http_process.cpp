// The HTTP administration process: start, the listening loop and the
// handling of one request. See http_process.h.
#include "admin/http_process.h"

#include "admin/http_admission.h"
#include "admin/http_answer.h"
#include "admin/http_debug_log.h"
#include "admin/http_guard.h"
#include "admin/http_io.h"
#include "admin/http_parse.h"
#include "admin/http_request.h"
#include "admin/http_settings.h"
#include "admin/uri_table.h"
#include "listener/server_signals.h"
#include "reports/events.h"
#include "reports/server_stats.h"
#include "settings/ini_settings.h"

#include "logon_scramble.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Set once by kivs_http_start and null when the process was handed no block, so serve_loop and
// notify_changed_config test it before use.
server_stats *http_stats = nullptr;

// The page and request buffers: one request at a time.
std::array<char, HTTP_PAGE_SIZE> page_buffer;
// Holds the raw request, credentials included; handle_request wipes all of it before the next
// connection can use it again.
std::array<char, HTTP_REQUEST_SIZE> request_buffer;

// The loop ends: the event and the debug line with the system's error text.
void loop_failed(const char *what, int error)
{
    const std::string text = std::string(what) + " failed - terminating, " + std::strerror(error);
    report_event(nullptr, nullptr, EV_SEVERITY_ERROR, EV_GENERAL, text.c_str(), nullptr);
    kivs_http_log("%s\n", text.c_str());
}

// Writes the client's dotted IPv4 address, or leaves peer empty when the socket has no peer or one
// of another family. size must be at least 1, since the end byte is written first.
void peer_of(int socket, char *peer, std::size_t size)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    peer[0] = '\0';
    if (::getpeername(socket, reinterpret_cast<sockaddr *>(&a), &n) == 0 && a.sin_family == AF_INET)
        ::inet_ntop(AF_INET, &a.sin_addr, peer, static_cast<socklen_t>(size));
}

// The listening socket on every local address at the low 16 bits of
// HTTPPort: its descriptor, or -1 after the event.
int open_listener(unsigned port)
{
    // Non-blocking because a client can leave between the wait in serve_loop and accept4. accept4
    // then fails with EAGAIN, which accept_goes_on lets pass, where a blocking socket would hold
    // the loop and its stop check.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        report_event(nullptr, nullptr, EV_SEVERITY_ERROR, EV_CREATE_SOCKET, std::strerror(errno), nullptr);
        kivs_http_log("Failed to get socket\n");
        return -1;
    }
    // Lets a restarted process bind while connections of the one before it are still in TIME_WAIT;
    // bind could otherwise fail with EADDRINUSE.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    kivs_http_log("Using port %u\n", port);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        char text[512];
        std::snprintf(text, sizeof text, "(%u), (%s)", port, std::strerror(errno));
        report_event(nullptr, nullptr, EV_SEVERITY_ERROR, EV_BIND, text, nullptr);
        kivs_http_log("Failed to bind socket\n");
        ::close(fd);
        return -1;
    }
    kivs_set_port_for_error(port);
    if (::listen(fd, HTTP_LISTEN_BACKLOG) != 0) {
        char text[512];
        std::snprintf(text, sizeof text, "(%u), %s", port, std::strerror(errno));
        report_event(nullptr, nullptr, EV_SEVERITY_ERROR, EV_LISTEN, text, nullptr);
        kivs_http_log("Failed to listen\n");
        ::close(fd);
        return -1;
    }
    return fd;
}

// A client that went before it was accepted, or a signal: not a reason to
// stop.
bool accept_goes_on(int error)
{
    // EAGAIN and EWOULDBLOCK mean that the queue of the non-blocking listener was empty after all.
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EPROTO;
}

// Takes the request off the socket before it answers: a close with unread data can make TCP reset
// the connection, and the client may then lose the 403.
void refuse_client(int socket)
{
    kivs_http_discard_request(socket);
    send_error_response(socket, HTTP_FORBIDDEN);
    kivs_http_close(socket);
}

// Returns when the stop word is set or when a wait or accept fails for good. listen_fd stays open;
// kivs_http_start closes it.
void serve_loop(int listen_fd)
{
    for (;;) {
        kivs_http_log("Waiting for connection\n");
        const int ready = kivs_http_wait(listen_fd, HTTP_ACCEPT_WAIT_MS, 0);
        if (ready < 0) {
            loop_failed("Select", errno);
            return;
        }
        if (ready == 0) {
            // The stop word is read only after a wait of 2000 ms that brought no client, so a
            // connection already queued is served first.
            if (http_stats != nullptr && http_stats->stop_request != 0)
                return;
            continue;
        }
        sockaddr_in a{};
        socklen_t n = sizeof a;
        // On Linux the new socket does not inherit the listener's non-blocking mode, so sends on
        // it block, up to the SO_SNDTIMEO bound set below. SOCK_CLOEXEC is not inherited either
        // and is given again.
        const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr *>(&a), &n, SOCK_CLOEXEC);
        if (fd < 0) {
            if (accept_goes_on(errno))
                continue;
            loop_failed("accept", errno);
            return;
        }
        // A client that does not read cannot hold the one thread.
        const timeval send_bound{HTTP_SEND_MS / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_bound, sizeof send_bound);
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a.sin_addr, address, sizeof address);
        // Decided before any of the request is parsed. Both ways end with fd closed, here in
        // refuse_client and below in handle_request.
        if (!kivs_http_client_allowed(address)) {
            kivs_http_log("Client %s refused by HTTPNetworkAccess\n", address);
            refuse_client(fd);
            continue;
        }
        handle_request(fd);
    }
}

// The handler's answer, as handle_request's step 7 sends it.
void answer(const uri_entry &row, http_request *request, int result, std::size_t length)
{
    // A handler that fails with status 0 gets no answer sent, only the close in handle_request;
    // another status becomes an error response. What the handler wrote into the page is not sent
    // here.
    if (result < 0) {
        kivs_http_log("uri_fn() failed with %d\n", result);
        if (request->status != 0)
            send_error_response(request->socket, request->status);
        return;
    }
    // Tested before both sends below: after a failed send the client may hold part of an answer,
    // and more bytes would only garble it.
    if ((request->flags & HTTP_SEND_FAILED) != 0)
        return;
    if ((request->flags & HTTP_NO_HEADER) != 0) {
        send_response(request->socket, {std::string_view(page_buffer.data(), length)});
        return;
    }
    char header[HTTP_HEADER_SIZE];
    std::size_t header_length = 0;
    protocol_header(request, header, &header_length, request->status, row.flags);
    kivs_http_log_text(std::string_view(header, header_length));
    send_response(request->socket, {std::string_view(header, header_length), std::string_view(page_buffer.data(), length)});
}

// Turns an exception from a page handler into status 500 and -1, which answer sends as an error
// response. Uncaught, it would leave serve_loop and end the whole process for one failed page.
int run_handler(const uri_entry &row, http_request *request, std::size_t *length)
{
    try {
        return row.handler(&row, request, page_buffer.data(), length);
    } catch (const std::exception &e) {
        kivs_http_log("handler for %s failed: %s\n", row.uri, e.what());
        request->status = HTTP_INTERNAL_ERROR;
        return -1;
    }
}

// The request read and answered; the socket is left to the caller.
void serve_request(int socket, http_request *request)
{
    // One deadline covers the whole request: a first byte after 1900 ms leaves 8100 of the 10000
    // ms for the rest.
    const long long deadline = kivs_http_now_ms() + HTTP_REQUEST_MS;
    if (kivs_http_wait(socket, HTTP_FIRST_BYTE_MS, deadline) != 1) {
        kivs_http_log("No request within %d ms\n", HTTP_FIRST_BYTE_MS);
        return;
    }
    const ssize_t n = kivs_http_recv(socket, request_buffer.data(), request_buffer.size());
    // A full buffer cannot be told from a request that was cut, so 4096 bytes are refused already
    // and 4095 is the most that gets parsed.
    if (n == static_cast<ssize_t>(request_buffer.size())) {
        send_error_response(socket, HTTP_TOO_LARGE);
        kivs_http_log("Received request of %zd bytes - too big\n", n);
        return;
    }
    if (n <= 0)
        return;
    const std::string_view data(request_buffer.data(), static_cast<std::size_t>(n));
    kivs_http_log("Read %zd bytes from socket %d\n", n, socket);
    kivs_http_log_request(data);

    // These go in after init_new_request, which would reset them.
    request->socket = socket;
    request->deadline_ms = deadline;
    peer_of(socket, request->peer, sizeof request->peer);
    if (parse_request(data.data(), data.size(), request) != 0) {
        send_error_response(socket, request->status);
        return;
    }
    const int index = fn_index_from_uri(uri_table, request);
    if (index < 0) {
        send_error_response(socket, HTTP_NOT_FOUND);
        return;
    }
    const uri_entry &row = uri_table[index];
    // On entry the room in page_buffer, on return the length the handler wrote.
    std::size_t length = HTTP_PAGE_SIZE;
    // Preset so that a handler sets a status only when it wants another one.
    request->status = HTTP_OK;
    const int result = run_handler(row, request, &length);
    // The cap keeps answer from reading past page_buffer should a handler leave a larger length.
    answer(row, request, result, std::min(length, HTTP_PAGE_SIZE));
}

}  // namespace

// serve_request may return at many points without closing, so the clean-up and the close stand
// here, once for all of them. The record is static and carries over between calls, which is why it
// is reset before each request.
void handle_request(int socket)
{
    static http_request request;
    init_new_request(&request);
    kivs_http_log("handling request\n");
    serve_request(socket, &request);
    freeup_request(&request);
    kiv_wipe(request_buffer.data(), request_buffer.size());
    kivs_http_close(socket);
}

int kivs_http_start(server_stats *stats)
{
    kivs_httpd_pid = ::getpid();
    start_logging();
    kivs_http_log("Started logging QMKIV HTTP Server\n");
    http_stats = stats;
    const char *message = nullptr;
    if (read_http_settings(&message) != 0) {
        report_event(nullptr, nullptr, EV_SEVERITY_ERROR, EV_GENERAL, message, nullptr);
        return 1;
    }
    // The access list and the change token are made after the settings are read and before the
    // port opens, so the first client already meets both.
    kivs_http_build_acl();
    // Not a reason to stop: pages that change nothing can still be served.
    if (kivs_init_change_token() != 0)
        kivs_http_log("No random bytes for the change token: every change will be refused\n");
    // Only the low 16 bits count: 74426 becomes 8890, and the log and events then name the port
    // really used.
    const unsigned port = ini_http_port & 0xFFFFu;
    const int listen_fd = open_listener(port);
    if (listen_fd < 0)
        return 1;
    serve_loop(listen_fd);
    ::close(listen_fd);
    return 0;
}

// The handle closes the profile object when it goes out of scope. Callers must test it, since it
// is empty after a failure.
sysreg_handle get_sysreg_handle(char *page, std::size_t *length)
{
    sysreg_handle reg(open_registry());
    if (!reg) {
        if (page != nullptr && length != nullptr)
            kivs_add_internal_error(HTTP_ERROR_NO_MEMORY, "?", "registry", page, length);
        return reg;
    }
    set_config(reg.get(), settings_file_path());
    return reg;
}

void notify_changed_config()
{
    if (http_stats != nullptr)
        http_stats->config_changed = 1;
}

server_stats *kivs_http_stats()
{
    return http_stats;
}
