// The watch over the client link while a call runs: see link_watch.h.
#include "service/link_watch.h"

#include <sqlext.h>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>

#include "qmrpc.h"
#include "reports/startup_log.h"
#include "rpc_call.h"
#include "service/server_handles.h"

namespace {

// The calls that may free the driver handle they are given: the watcher
// must never cancel a handle that may be gone.
constexpr std::string_view freeing_calls[] = {"sql_free_handle", "sql_free_stmt"};

SQLRETURN (*cancel_routine)(SQLHSTMT) = SQLCancel;

bool frees_its_handle(const char *call)
{
    for (std::string_view c : freeing_calls)
        if (call != nullptr && c == call)
            return true;
    return false;
}

// A thread that cancels statement, or none without one. SQLCancel may wait
// for the call it cancels when the driver manager serialises a driver's
// calls, so it never runs on the watcher, whose grace must run out whatever
// the driver does.
std::thread start_cancel(SQLHSTMT statement)
{
    if (statement == SQL_NULL_HSTMT)
        return {};
    try {
        return std::thread([statement] { cancel_routine(statement); });
    } catch (const std::system_error &) {
        return {};
    }
}

void watched_begin(void *user, const char *call, std::uint32_t first_handle)
{
    static_cast<link_watch *>(user)->call_begin(call, link_watch_statement(call, first_handle));
}

void watched_end(void *user)
{
    static_cast<link_watch *>(user)->call_end();
}

}  // namespace

link_watch::link_watch(int descriptor, void (*abandon)()) : link_(descriptor), abandon_(abandon)
{
    if (descriptor < 0)
        return;
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) {
        mtlog("No watch over the client link - eventfd: %s\n", std::strerror(errno));
        return;
    }
    // Every signal stays with the serving thread: its handlers and the
    // interrupted calls they rely on are the serving thread's.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        watcher_ = std::thread([this] { run(); });
    } catch (const std::system_error &e) {
        mtlog("No watch over the client link - %s\n", e.what());
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

link_watch::~link_watch()
{
    if (watcher_.joinable()) {
        {
            const std::lock_guard<std::mutex> held(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        const std::uint64_t one = 1;
        while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        watcher_.join();
    }
    if (wake_ >= 0)
        ::close(wake_);
}

void link_watch::call_begin(const char *call, SQLHSTMT statement)
{
    bool tell = false;
    {
        const std::lock_guard<std::mutex> held(lock_);
        running_ = true;
        statement_ = statement;
        call_ = call;
        ++calls_;
        tell = gone_;
    }
    // The watcher waits for a call only once the link went.
    if (tell)
        changed_.notify_all();
}

void link_watch::call_end()
{
    bool tell = false;
    {
        const std::lock_guard<std::mutex> held(lock_);
        running_ = false;
        statement_ = SQL_NULL_HSTMT;
        call_ = nullptr;
        tell = gone_;
    }
    if (tell)
        changed_.notify_all();
}

// Sleeps until the peer closes or resets the link (true) or the watch stops
// (false). Data that arrives does not wake it.
bool link_watch::wait_for_hang_up()
{
    pollfd fds[2] = {{link_, POLLRDHUP, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            mtlog("Watch over the client link ended - poll: %s\n", std::strerror(errno));
            return false;
        }
        if (fds[1].revents != 0 || (fds[0].revents & POLLNVAL) != 0)
            return false;
        if ((fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            return true;
    }
}

void link_watch::run()
{
    if (!wait_for_hang_up())
        return;
    std::unique_lock<std::mutex> held(lock_);
    gone_ = true;
    for (;;) {
        // A call in progress, or one whose request came before the end.
        changed_.wait(held, [this] { return stopping_ || running_; });
        if (stopping_)
            return;
        const std::uint64_t call = calls_;
        const SQLHSTMT statement = statement_;
        const char *name = call_ != nullptr ? call_ : "?";
        held.unlock();
        mtlog("Client link closed during %s - %s\n", name,
              statement != SQL_NULL_HSTMT ? "cancelling it" : "nothing to cancel");
        std::thread canceller = start_cancel(statement);
        held.lock();
        const bool returned = changed_.wait_for(held, std::chrono::milliseconds(LINK_WATCH_GRACE_MS), [&] {
            return stopping_ || !running_ || calls_ != call;
        });
        held.unlock();
        if (!returned) {
            mtlog("%s did not return after the client left - ending the process\n", name);
            abandon_();
        }
        if (canceller.joinable())
            canceller.join();
        if (!returned)
            return;
        held.lock();
    }
}

SQLHSTMT link_watch_statement(const char *call, std::uint32_t first_handle)
{
    if (first_handle == 0 || frees_its_handle(call))
        return SQL_NULL_HSTMT;
    const server_stmt *s = lookup_stmt(first_handle);
    return s != nullptr ? s->peer.driver : SQL_NULL_HSTMT;
}

void link_watch_attach(RpcHandle *rpc, link_watch *w)
{
    if (w == nullptr) {
        RPCSetCallWatch(rpc, nullptr);
        return;
    }
    const RpcCallWatch watch{watched_begin, watched_end, w};
    RPCSetCallWatch(rpc, &watch);
}

void test_set_cancel_routine(SQLRETURN (*cancel)(SQLHSTMT))
{
    cancel_routine = cancel != nullptr ? cancel : SQLCancel;
}
