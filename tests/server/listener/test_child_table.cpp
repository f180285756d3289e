// The listener's table of serving processes, the limits counted on it, the
// reaping and the listener's reaction to each exit status, and the refusal
// frame, with real child processes but without a listening socket.
#include "listener/child_table.h"
#include "reports/audit.h"
#include "reports/events.h"
#include "access/ip_acl.h"
#include "listener/listener.h"
#include "settings/listener_settings.h"
#include "settings/server_flags.h"
#include "reports/server_stats.h"
#include "settings/server_settings.h"
#include "server_process_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A serving process stand-in that ends with status once its pipe closes.
struct fake_child {
    // Stays -1 when the pipe or the fork failed; the stop test asserts a pid above 0 before it
    // uses the child.
    pid_t pid = -1;
    int release = -1;  // closing it lets the child end
};

fake_child start_child(int status)
{
    int p[2];
    if (::pipe(p) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only its own pipe: the release ends of the other children stay
        // with the test alone.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != p[0])
                ::close(fd);
        char c;
        // Nothing is ever written, so the read blocks until the last write end is closed and then
        // returns 0.
        while (::read(p[0], &c, 1) > 0) {
        }
        // _exit and not exit: the child is a copy of the test process and must not run its exit
        // handlers or flush its copied stdio buffers a second time.
        _exit(status);
    }
    ::close(p[0]);
    return {pid, p[1]};
}

// Lets the child end and waits until it is a zombie (not reaped).
void end_child(fake_child &c)
{
    ::close(c.release);
    // Tells TearDown that the descriptor is closed already; its number may belong to another file
    // by then.
    c.release = -1;
    // WNOWAIT leaves the exit status in place for the waitpid of the code under test, and waiting
    // here means that a reap which does not block is sure to find the child ended.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOWAIT);
}

// What a serving process stand-in does with the listener's SIGTERM at the
// stop: ends with status 0 or 201 (an ordered end), ignores it (a process
// held inside a long call), or is ended by it.
enum class on_term { exit_0, exit_201, ignore, die };

// _exit may be called from a signal handler, while exit may not.
void exit_0_on_term(int) { _exit(0); }
void exit_201_on_term(int) { _exit(201); }

// A stand-in that waits for signals until one ends it; returned once its
// disposition is in place.
fake_child start_stoppable_child(on_term what)
{
    // The child writes one byte once its disposition is set. Without this handshake a SIGTERM
    // could arrive while the inherited disposition still holds and end a child meant to ignore it.
    int ready[2];
    if (::pipe(ready) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        switch (what) {
        case on_term::exit_0: std::signal(SIGTERM, exit_0_on_term); break;
        case on_term::exit_201: std::signal(SIGTERM, exit_201_on_term); break;
        case on_term::ignore: std::signal(SIGTERM, SIG_IGN); break;
        // Set explicitly, as a forked child inherits what its parent had.
        case on_term::die: std::signal(SIGTERM, SIG_DFL); break;
        }
        if (::write(ready[1], "r", 1) != 1)
            _exit(99);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c;
    // The parent has closed its own write end, so a child that died early gives an end of file
    // here and not a hang.
    if (pid > 0 && ::read(ready[0], &c, 1) != 1) {
        ::close(ready[0]);
        return {};
    }
    ::close(ready[0]);
    // No release descriptor: this child is ended by a signal, and TearDown then has nothing to
    // close for it.
    return {pid, -1};
}

// The record goes to the head, so the last one added comes first in the list. It is allocated with
// new and belongs to the list, which TearDown frees. The count in stats_ is not raised; a case
// that checks it sets it by hand.
thread_entry *add_record(thread_entry **list, const fake_child &c, const char *ip)
{
    auto *e = new thread_entry{};
    e->in_use = 1;
    e->pid = c.pid;
    std::snprintf(e->client_ip, sizeof e->client_ip, "%s", ip);
    std::snprintf(e->client_name, sizeof e->client_name, "unknown");
    e->next = *list;
    *list = e;
    return e;
}

std::size_t list_length(const thread_entry *list)
{
    std::size_t n = 0;
    for (; list != nullptr; list = list->next)
        ++n;
    return n;
}

class ChildTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A temporary file takes the events, so that events() can read back what was written.
        events_ = std::tmpfile();
        test_set_event_stream(events_);
        reset_event_state();
        std::memset(&stats_, 0, sizeof stats_);
    }
    void TearDown() override
    {
        // A child still waiting is released first, otherwise the waitpid after it would block. For
        // a child that the tested code has reaped already, that waitpid just fails, which is fine.
        for (fake_child &c : children_) {
            if (c.release >= 0)
                ::close(c.release);
            ::waitpid(c.pid, nullptr, 0);
        }
        free_thread_entries(&list_);
        // The stream is detached before it is closed, so no later event goes to a closed file.
        test_set_event_stream(nullptr);
        std::fclose(events_);
    }
    fake_child &child(int status)
    {
        children_.push_back(start_child(status));
        return children_.back();
    }
    // Returns all events since SetUp, not only new ones, and leaves the stream at its end after
    // reading. A case that goes on writing has to reposition the stream first.
    std::string events()
    {
        std::fflush(events_);
        std::rewind(events_);
        std::string s;
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, events_)) > 0)
            s.append(buffer, n);
        return s;
    }

    thread_entry *list_ = nullptr;
    server_stats stats_{};
    std::deque<fake_child> children_;  // references stay valid
    std::FILE *events_ = nullptr;
};

TEST_F(ChildTable, MaxThreadCountCountsOnlyLiveProcessesAndReusesTheReapedRecord)
{
    fake_child &a = child(0);
    fake_child &b = child(0);
    add_record(&list_, a, "10.0.0.1");
    thread_entry *rb = add_record(&list_, b, "10.0.0.2");
    stats_.active_processes = 2;

    thread_entry *got = nullptr;
    // Two live processes already fill a limit of 2. A limit of 3 leaves room for one more, but
    // both records are taken, so a new one is made.
    EXPECT_EQ(create_new_thread_entry(&list_, 2, &got, &stats_, 0), -2);
    EXPECT_EQ(create_new_thread_entry(&list_, 3, &got, &stats_, 0), 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(list_length(list_), 3u) << "no free record: a new one at the head";
    EXPECT_EQ(got, list_);

    end_child(children_[1]);  // b
    got->in_use = 1;          // the third record is now taken by a live process
    got->pid = a.pid;         // (stands for one; a is still running)
    thread_entry *again = nullptr;
    // Three records are in use again, but b has ended: reaping it leaves two, which is below 3.
    // active_processes goes from the 2 set above to 1, as handing out a record does not count it.
    EXPECT_EQ(create_new_thread_entry(&list_, 3, &again, &stats_, 0), 0);
    EXPECT_EQ(again, rb) << "the record of the ended process is reaped and given out";
    EXPECT_EQ(list_length(list_), 3u);
    EXPECT_EQ(stats_.active_processes, 1u) << "the reap counted one disconnect";
    got->in_use = 0;  // a is reaped once, through its own record
}

TEST_F(ChildTable, WithoutALimitNothingIsReapedAndTheFirstFreeRecordIsGiven)
{
    fake_child &a = child(0);
    thread_entry *ra = add_record(&list_, a, "10.0.0.1");
    // The process is a zombie now. With a limit of 0 nothing has to be counted, so it is not
    // looked for and its record stays in use.
    end_child(a);
    thread_entry *got = nullptr;
    ASSERT_EQ(create_new_thread_entry(&list_, 0, &got, &stats_, 0), 0);
    EXPECT_NE(got, ra);
    EXPECT_EQ(ra->in_use, 1u) << "reaping is lazy without a limit";
}

TEST_F(ChildTable, ClientLimitRefusesAClientWithThatManyLiveProcesses)
{
    fake_child &a = child(0);
    fake_child &b = child(0);
    fake_child &c = child(0);
    add_record(&list_, a, "10.0.0.1");
    add_record(&list_, b, "10.0.0.1");
    add_record(&list_, c, "10.0.0.2");
    struct row {
        const char *ip;
        std::uint32_t limit;
        int admitted;
        std::uint32_t count;
    } rows[] = {
        {"10.0.0.1", 2, 0, 2},
        {"10.0.0.1", 3, 1, 2},
        {"10.0.0.2", 1, 0, 1},
        {"10.0.0.3", 1, 1, 0},
        {"10.0.0.1", 0, 1, 0},  // no limit
    };
    for (const row &r : rows) {
        // 99 is a value no row expects, so it shows when the call leaves the count unwritten; the
        // row without a limit has to set it to 0.
        std::uint32_t count = 99;
        EXPECT_EQ(check_client_concurrent_limit(r.ip, r.limit, &list_, &stats_, &count, 0), r.admitted)
            << r.ip << " limit " << r.limit;
        EXPECT_EQ(count, r.count) << r.ip << " limit " << r.limit;
    }
    end_child(a);
    std::uint32_t count = 0;
    EXPECT_EQ(check_client_concurrent_limit("10.0.0.1", 2, &list_, &stats_, &count, 0), 1)
        << "an ended process is reaped while counted";
    EXPECT_EQ(count, 1u);
}

TEST_F(ChildTable, CleanupReapsKeepsFiveSpareRecordsAndMovesFreeOnesToTheHead)
{
    fake_child &live = child(0);
    // Nine records in the end: these seven free ones, the live one and the free one placed right
    // behind it. Of the eight free records five are kept, which with the live one makes six.
    for (int i = 0; i < 7; ++i) {
        auto *e = new thread_entry{};
        e->next = list_;
        list_ = e;
    }
    thread_entry *in_use = add_record(&list_, live, "10.0.0.1");
    thread_entry *after = new thread_entry{};
    // live record first, then a free one, then the seven free ones
    after->next = in_use->next;
    in_use->next = after;
    int counter = 7;
    cleanup_exited_threads(&list_, &stats_, 0, &counter);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(list_length(list_), 6u) << "the live record and five spares";
    // Once a record in use has been met, a free one after it is an error, so this loop checks the
    // order without depending on which free records were kept.
    bool seen_in_use = false;
    for (const thread_entry *e = list_; e != nullptr; e = e->next) {
        if (e->in_use != 0)
            seen_in_use = true;
        else
            EXPECT_FALSE(seen_in_use) << "free records behind a record in use move to the head";
    }
    // The global head must follow when the records are moved, or it would point into the middle of
    // the list or at a freed record.
    EXPECT_EQ(kivthreads_ll, list_);
    EXPECT_EQ(count_entries_in_use(list_), 1u);
}

TEST_F(ChildTable, EachExitStatusGetsItsOwnReaction)
{
    std::snprintf(ini_deny_list, sizeof ini_deny_list, "10.1.1.1");
    const char *message = nullptr;
    // The text and the list parsed from it are set up together, because the reaction to status 202
    // extends the text and rebuilds the list.
    ASSERT_EQ(kivs_create_ip_acl(nullptr, ini_deny_list, &kivs_deny_list, &message), 0);
    struct row {
        int status;
        std::uint32_t flags;
        const char *ip;
        const char *event;        // expected in the event stream, or ""
        const char *deny_after;   // DenyList text afterwards
    } rows[] = {
        {0, KIVS_FLAG_AUTO_DENY_NON_KIV_CLIENTS, "10.2.2.2", "", "10.1.1.1"},
        {201, 0, "10.3.3.3", "", "10.1.1.1"},  // its events were the serving process's
        {202, 0, "10.4.4.4", "", "10.1.1.1"},
        {202, KIVS_FLAG_AUTO_DENY_NON_KIV_CLIENTS, "10.5.5.5",
         "Client 10.5.5.5 disabled (added to denied ACL)\n", "10.1.1.1 10.5.5.5"},
        {202, KIVS_FLAG_AUTO_DENY_NON_KIV_CLIENTS, "", "", "10.1.1.1 10.5.5.5"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.status) + " " + r.ip);
        fake_child &c = child(r.status);
        thread_entry *e = add_record(&list_, c, r.ip);
        stats_.active_processes = 1;
        // The stream stands at its end here, so this offset separates the events of this row from
        // those of earlier rows.
        const long before = std::ftell(events_);
        end_child(c);
        exited_thread(e, &stats_, r.flags);
        EXPECT_EQ(e->in_use, 0u);
        EXPECT_EQ(stats_.active_processes, 0u);
        EXPECT_EQ(events().substr(static_cast<std::size_t>(before)), r.event);
        // C requires a repositioning between reading a stream and writing to it; this also puts
        // the next ftell at the end again.
        std::fseek(events_, 0, SEEK_END);
        EXPECT_STREQ(ini_deny_list, r.deny_after);
    }
    EXPECT_EQ(kivs_check_access_control("10.5.5.5", nullptr, kivs_deny_list, ACL_KIND_ADDRESS), 0)
        << "the rebuilt deny list refuses the client";
    EXPECT_EQ(kivs_check_access_control("10.1.1.1", nullptr, kivs_deny_list, ACL_KIND_ADDRESS), 0);
    EXPECT_EQ(kivs_check_access_control("10.4.4.4", nullptr, kivs_deny_list, ACL_KIND_ADDRESS), 1);
    // Both are globals and would otherwise carry over into the next case.
    kivs_free_ip_acl(&kivs_deny_list);
    ini_deny_list[0] = '\0';
}

TEST_F(ChildTable, AFullDenyListIsNotReportedAsExtended)
{
    std::memset(ini_deny_list, 'x', sizeof ini_deny_list - 5);
    ini_deny_list[sizeof ini_deny_list - 5] = '\0';
    const std::string before = ini_deny_list;
    EXPECT_EQ(kivs_auto_deny_client("10.6.6.6", &stats_), -1);
    EXPECT_EQ(before, ini_deny_list);
    const std::string ev = events();
    EXPECT_EQ(ev.find("disabled"), std::string::npos) << ev;
    EXPECT_NE(ev.find("10.6.6.6 not added"), std::string::npos) << ev;
    ini_deny_list[0] = '\0';
}

// The listener's stop ends every serving process, also one that ignores
// SIGTERM (killed after the grace), and writes each one's lines as the
// listener's reaping does: one DISCONNECT each, AUTH_DENIED for status 201.
TEST_F(ChildTable, TheStopEndsEveryServingProcessAndWritesEachOnesAuditLines)
{
    char dir[] = "/tmp/qm_stop_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::snprintf(ini_log_dir, sizeof ini_log_dir, "%s", dir);
    // Closes a file an earlier case may have left open, so that the next audit line opens one in
    // the new directory.
    close_audit_file();
    struct row {
        on_term what;
        const char *ip;
    } rows[] = {
        {on_term::exit_0, "10.7.0.1"},
        {on_term::exit_201, "10.7.0.2"},
        {on_term::ignore, "10.7.0.3"},
        {on_term::die, "10.7.0.4"},
    };
    for (const row &r : rows) {
        children_.push_back(start_stoppable_child(r.what));
        ASSERT_GT(children_.back().pid, 0);
        add_record(&list_, children_.back(), r.ip);
    }
    // Its pid is 0, and kill() with 0 signals the caller's whole process group. A stop that did
    // not skip free records would hit the test itself.
    add_record(&list_, fake_child{0, -1}, "10.7.0.9")->in_use = 0;  // a free record is left alone
    stats_.active_processes = 4;

    constexpr int grace_ms = 300;
    const auto started = std::chrono::steady_clock::now();
    kivs_end_serving_processes(&list_, &stats_, KIVS_FLAG_AUDIT_ODBC_ACCESS, grace_ms);
    const auto took = std::chrono::steady_clock::now() - started;
    // Below the grace the child that ignores SIGTERM was killed too early; beyond the grace plus
    // the kill wait, the stop waited longer than it may.
    EXPECT_LT(took, std::chrono::milliseconds(grace_ms + KIVS_STOP_KILL_WAIT_MS));
    EXPECT_GE(took, std::chrono::milliseconds(grace_ms)) << "the one ignoring SIGTERM had its grace";
    EXPECT_EQ(count_entries_in_use(list_), 0u);
    EXPECT_EQ(stats_.active_processes, 0u);
    // With WNOHANG a child not yet reaped would give 0 or its pid; -1 means there is no such child
    // any more.
    for (const fake_child &c : children_)
        EXPECT_EQ(::waitpid(c.pid, nullptr, WNOHANG), -1) << c.pid << " is reaped";

    // Closed before reading, so that all lines are in the file.
    close_audit_file();
    const std::string audit = qmtest::read_file(std::string(dir) + "/qmkiv_access.log");
    for (const row &r : rows) {
        const std::string disconnect = std::string(" DISCONNECT ") + r.ip + "(unknown)\n";
        const std::size_t first = audit.find(disconnect);
        EXPECT_NE(first, std::string::npos) << r.ip << ": " << audit;
        // The second search starts just behind the first hit, so a repeated line for the same
        // address is found.
        EXPECT_EQ(audit.find(disconnect, first + 1), std::string::npos) << r.ip << " once: " << audit;
    }
    EXPECT_NE(audit.find(" AUTH_DENIED 10.7.0.2(unknown)\n"), std::string::npos) << audit;
    EXPECT_EQ(audit.find("10.7.0.9"), std::string::npos) << audit;
    // The serving process raised the refusal's event at each refusal; the
    // listener only writes the audit line.
    EXPECT_EQ(events(), "");
    ini_log_dir[0] = '\0';
}

TEST_F(ChildTable, AProcessThatCannotBeWaitedForIsReleasedAsADisconnect)
{
    thread_entry *e = new thread_entry{};
    e->in_use = 1;
    // waitpid fails for a process that is not a child of the caller, whether or not this pid
    // exists. The record must be released all the same, or it would count against the limits for
    // good.
    e->pid = 999999;  // no child of this process
    list_ = e;
    stats_.active_processes = 1;
    testing::internal::CaptureStderr();
    exited_thread(e, &stats_, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the start is compared, as the system's error text follows it.
    EXPECT_EQ(err.rfind("Failed call to waitpid(999999,...)\n- ", 0), 0u) << err;
    EXPECT_EQ(e->in_use, 0u);
    EXPECT_EQ(stats_.active_processes, 0u);
}

TEST(ThreadEntry, HostNamesAreCutTo31CharactersAndMissingOnesReadUnknown)
{
    thread_entry e{};
    const std::string forty(40, 'h');
    init_new_thread_entry(7, &e, "10.0.0.9", forty.c_str());
    // Of the 40 characters 31 remain, with the terminator after them.
    EXPECT_EQ(std::string(e.client_name), forty.substr(0, 31));
    EXPECT_STREQ(e.client_ip, "10.0.0.9");
    EXPECT_EQ(e.socket, 7);
    EXPECT_EQ(e.timeout, ini_timeout);
    // The same entry is filled a second time, so the values of the first call must be overwritten
    // and not merely left when a null comes in.
    init_new_thread_entry(8, &e, nullptr, nullptr);
    EXPECT_STREQ(e.client_name, "unknown");
    EXPECT_STREQ(e.client_ip, "");
}

TEST(RefusalFrame, HasTheErrorMarkerBothTextsAndOneTerminatorWithinFiveHundredTwelveBytes)
{
    const std::string long_text(600, 'z');
    struct row {
        const char *text;
        const char *second;
        // The frame is four 0xFF bytes, the text, the second text and a zero byte, 512 at most.
        // After "head " there is room for 512 - 4 - 5 - 1 = 502 characters of the second text, and
        // a single long text is cut to 512 - 4 - 1 = 507. The lengths are explicit because a
        // literal would stop at the zero byte.
        std::string frame;
    } rows[] = {
        {"Client denied access due to access control rule.", nullptr,
         std::string("\xFF\xFF\xFF\xFF", 4) + "Client denied access due to access control rule." + std::string(1, '\0')},
        {"MaxClientConnect reached. ", "10.0.0.1 already has 2 active connections",
         std::string("\xFF\xFF\xFF\xFF", 4) + "MaxClientConnect reached. 10.0.0.1 already has 2 active connections" +
             std::string(1, '\0')},
        {"head ", long_text.c_str(),
         std::string("\xFF\xFF\xFF\xFF", 4) + "head " + std::string(512 - 4 - 5 - 1, 'z') + std::string(1, '\0')},
        {long_text.c_str(), nullptr,
         std::string("\xFF\xFF\xFF\xFF", 4) + std::string(507, 'z') + std::string(1, '\0')},
    };
    for (const row &r : rows) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        // The returned length counts the marker and the terminator too. Closing this end
        // afterwards lets the read loop stop at the end of file; the bytes already sent remain
        // readable.
        EXPECT_EQ(send_error_text(sv[0], r.text, r.second), static_cast<long>(r.frame.size()));
        ::close(sv[0]);
        std::string got;
        char buffer[1024];
        ssize_t n;
        while ((n = ::read(sv[1], buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        ::close(sv[1]);
        EXPECT_EQ(got, r.frame);
        EXPECT_LE(got.size(), 512u);
    }
}

TEST(RefusalFrame, APeerThatIsGoneIsAnErrorReturnNotADeath)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::close(sv[1]);
    // At the default disposition, writing to a closed peer ends the process with SIGPIPE, so the
    // call itself has to suppress the signal and return an error.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    struct sigaction old {};
    sigaction(SIGPIPE, &dfl, &old);  // even with SIGPIPE at its default
    EXPECT_LT(send_error_text(sv[0], "text", nullptr), 0);
    sigaction(SIGPIPE, &old, nullptr);
    ::close(sv[0]);
}

TEST(AcceptErrors, ErrorsOfOneQueuedConnectionAreTransientOthersAreNot)
{
    // accept on Linux also passes on network errors already pending on the new connection, such as
    // EHOSTUNREACH; the listening socket is still good after them. EMFILE is on the other side
    // because it lasts until a descriptor is freed.
    for (int e : {EINTR, EAGAIN, ECONNABORTED, EPROTO, ENETDOWN, ENETUNREACH, EHOSTUNREACH, EPERM, ETIMEDOUT})
        EXPECT_TRUE(kivs_accept_error_is_transient(e)) << e;
    for (int e : {EBADF, EINVAL, ENOTSOCK, EFAULT, EMFILE})
        EXPECT_FALSE(kivs_accept_error_is_transient(e)) << e;
}

}  // namespace
