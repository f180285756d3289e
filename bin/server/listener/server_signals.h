// Signals of the standalone server and its orderly stop.
//
// The handlers only set flags (or write the crash report, or end the HTTP
// process); the listener acts on the flags in its loop, between waits. The
// handlers do not restart interrupted calls, so a signal ends the listener's
// wait at once. Only the standalone listener installs them; its HTTP process
// inherits them, and each serving process replaces them at its fork with its
// own (kivs_serving_signals).
#pragma once

#include <csignal>
#include <cstdint>

#include <sys/types.h>

struct server_stats;

extern volatile std::sig_atomic_t sighup;
extern volatile std::sig_atomic_t sigterm;
extern volatile std::sig_atomic_t sigint;

// The HTTP administration process: its pid in the listener, this process's
// own pid inside it, 0 when none was started.
extern pid_t kivs_httpd_pid;

// Installs signal_received for SIGSEGV, SIGINT, SIGHUP and SIGTERM (the last
// three block each other while one is handled; SIGSEGV blocks nothing). A
// failure writes "Error setting signal handler for <SIG>\n- <error>\n" to
// standard error and stops installing the rest.
void init_signals();

// SIGSEGV: the crash report, then SIGQUIT for a core image. SIGINT or SIGTERM
// in the HTTP process: that process ends with status 0. Otherwise sets the
// flag of the signal.
void signal_received(int signal);

// After every wait of the listener: SIGINT or SIGTERM seen stops the server
// (terminate_on_signal, which does not return); a SIGHUP seen is cleared.
void process_signals(int listen_socket, server_stats *stats);

// The stop: SIGTERM to the HTTP process when Flags has HTTP_Server and one
// was started (a pid that is not this process's); the serving processes
// ended (kivs_end_serving_processes), so that the statistics report that
// follows (written only with WriteStatsOnExit) counts their ends; then
// closedown_and_exit(1).
[[noreturn]] void terminate_on_signal(std::uint32_t flags, pid_t http_pid, int listen_socket,
                                      server_stats *stats);

// Shuts the client socket down first when kind is greater than 1, closes the
// listening socket, ends the serving processes still in the listener's table
// (kivs_end_serving_processes, so no session outlives the listener without
// its audit line) and ends the process with status 5.
[[noreturn]] void closedown_and_exit(int kind, int listen_socket, int client_socket);

// The serving process's signals, set at its fork while its signals are still
// blocked. SIGTERM and SIGINT end the session in order: the handler shuts
// client_socket down both ways, so the transport's wait returns at once with
// the end of the connection (or its next send fails), and the call loop
// ends through its normal teardown (driver connections disconnected with
// rollback, the connection closed in order); inside a long driver call that
// happens when the call returns. Interrupted calls are restarted, so a
// driver's own waits do not fail on the signal. SIGHUP and SIGPIPE are
// ignored; SIGSEGV keeps the crash report.
void kivs_serving_signals(int client_socket);

// Flags back to 0 (tests).
void test_reset_signal_flags();
