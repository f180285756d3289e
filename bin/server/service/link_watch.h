// The watch over a serving process's client link while a call runs.
//
// The client waits for the reply of every call, so a link that its peer
// closes or resets while a call is in progress means the client is gone:
// nobody will read the reply, yet a driver call may go on for as long as the
// database lets it (a long query, a lock wait), and the process would hold
// its database session until then. A watcher thread sleeps in poll() on the
// link for the hang-up alone (never for data, which is the serving thread's),
// so the watch costs no system call per call.
//
// When the link is gone while a call runs, or a call begins after it went
// (its request had arrived before the end), the watcher cancels the call's
// statement with SQLCancel, which ODBC allows from another thread. The call
// then returns with its error, its reply fails, and the session ends as any
// other does: every driver connection disconnected with rollback, the
// session's end lines written. A call still running after the grace (it had
// no statement to cancel, or its driver does not cancel) is abandoned: the
// watcher runs the abandon routine, which ends the process at once with the
// session's end lines; the database rolls back the open transaction of a
// session whose connection closes.
//
// The serving thread tells the watch which call runs (call_begin, call_end);
// the watcher reads only what it was told, under the watch's lock, never a
// server record, and holds the lock only to read or change that.
#pragma once

#include <sql.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct RpcHandle;

// How long a call may go on after the link went (and its cancel was sent)
// before it is abandoned.
inline constexpr int LINK_WATCH_GRACE_MS = 3000;

class link_watch {
public:
    // Starts watching descriptor (-1: nothing to watch, no thread). abandon
    // ends the process and does not return; one that returns (a test's)
    // stops the watcher.
    link_watch(int descriptor, void (*abandon)());
    // Stops the watcher and waits for it (and for a cancel it started).
    ~link_watch();
    link_watch(const link_watch &) = delete;
    link_watch &operator=(const link_watch &) = delete;

    // Serving thread: a call begins, working on the driver statement given
    // (null when there is none the watcher may cancel); the call has ended.
    void call_begin(const char *call, SQLHSTMT statement);
    void call_end();

private:
    void run();
    bool wait_for_hang_up();

    int link_ = -1;
    int wake_ = -1;  // an eventfd: written to stop the watcher's poll
    void (*abandon_)() = nullptr;
    std::thread watcher_;

    std::mutex lock_;
    std::condition_variable changed_;
    // Under lock_:
    bool running_ = false;
    SQLHSTMT statement_ = SQL_NULL_HSTMT;
    const char *call_ = nullptr;  // a name of the catalogue, which outlives the watch
    std::uint64_t calls_ = 0;     // calls begun, so that the watcher tells one call from the next
    bool gone_ = false;           // the link was seen closed
    bool stopping_ = false;
};

// The driver statement that the watcher may cancel while the call runs:
// that of the call's first handle when it is a live statement and the call
// is not one that may free it (a handle that may be gone is never
// cancelled); null otherwise. Serving thread.
SQLHSTMT link_watch_statement(const char *call, std::uint32_t first_handle);

// Lets w watch the calls of rpc (null detaches): the handle's call watch
// tells w each call with its link_watch_statement.
void link_watch_attach(RpcHandle *rpc, link_watch *w);

// Test seam: the routine that cancels a statement (SQLCancel; null restores
// it).
void test_set_cancel_routine(SQLRETURN (*cancel)(SQLHSTMT));
