// The audit trail on disk: daily move across processes, file modes, planted
// links, and a serving process that writes after its switch of user. Runs in
// the sandbox (throwaway user qmtest1, uid 61001).
#include "reports/audit.h"
#include "reports/events.h"
#include "settings/listener_settings.h"
#include "reports/server_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::time_t day1 = 1'700'000'000;  // Tue, 14 Nov 2023 22:13:20 UTC
constexpr std::time_t day2 = day1 + 2 * 3600;  // Wed, 15 Nov 2023, after midnight
// The time that the audit code sees through fake_clock. It is ordinary memory, so after a fork
// each process has its own copy and crosses midnight only when it sets its own.
std::time_t fake_now = day1;
std::time_t fake_clock()
{
    return fake_now;
}

// Gives the lines without their line ends. A file that is missing or cannot be opened gives an
// empty list, so tests compare content and need no separate check for existence.
std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> out;
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> dir_names(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    // A directory that cannot be opened makes the condition null at once, and the result is empty.
    // Names that begin with a dot are skipped, which covers "." and "..".
    while (dirent *e = d != nullptr ? readdir(d) : nullptr)
        if (e->d_name[0] != '.')
            out.emplace_back(e->d_name);
    if (d != nullptr)
        closedir(d);
    // readdir gives no fixed order, and callers compare the result with a sorted list.
    std::sort(out.begin(), out.end());
    return out;
}

// Counts the lines that contain the text, not the number of occurrences. It is a plain substring
// search, so "CONNECT" also finds "DISCONNECT"; callers that must tell them apart check the number
// of lines as well.
int count_with(const std::vector<std::string> &lines, const std::string &part)
{
    int n = 0;
    for (const std::string &l : lines)
        n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
}

class AuditTrail : public ::testing::Test {
protected:
    void SetUp() override
    {
        // File names and line times both depend on the local zone. With UTC, day1 falls on 14
        // November and day2 on the 15th; another zone could put both on the same day.
        setenv("TZ", "UTC", 1);
        tzset();
        char dir[] = "/tmp/qm_audit_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // The log directory is set before the trail is closed, so that the first event of the test
        // opens its file in the new directory and not in that of an earlier test.
        std::snprintf(ini_log_dir, sizeof ini_log_dir, "%s", dir);
        fake_now = day1;
        test_set_server_clock(fake_clock);
        close_audit_file();
        reset_event_state();
    }
    void TearDown() override
    {
        close_audit_file();
        test_set_server_clock(nullptr);
    }
    std::string current() const { return dir_ + "/qmkiv_access.log"; }
    // The name that the file of day1 receives when it is moved; the date in it is the day the
    // lines belong to, not the day of the move.
    std::string dated() const { return dir_ + "/qmkiv_access_14_11_2023.log"; }
    std::string dir_;
};

// Waits for a child and gives its exit status (-1 when it did not exit).
int reap(pid_t pid)
{
    int status = 0;
    // A child killed by a signal gives -1, so a crash cannot pass for the expected 0.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(AuditTrail, DayChangeMovesTheFileToYesterdaysName)
{
    audit_event(AUDIT_CONNECT, "1.2.3.4", "a");
    fake_now = day2;
    // The first event of the new day causes the move before it is written, so this line opens the
    // new file and the CONNECT stays alone in the dated one.
    audit_event(AUDIT_DISCONNECT, "1.2.3.4", "a");
    EXPECT_EQ(read_lines(dated()), std::vector<std::string>{"Tue, 14 Nov 2023 22:13:20 UTC CONNECT 1.2.3.4(a)"});
    EXPECT_EQ(read_lines(current()),
              std::vector<std::string>{"Wed, 15 Nov 2023 00:13:20 UTC DISCONNECT 1.2.3.4(a)"});
    struct stat st {};
    ASSERT_EQ(stat(current().c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits, so the mode must be 0640 with none of
    // them.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(AuditTrail, TwoProcessesRotatingAtMidnightKeepBothDaysFiles)
{
    // Each process opens the trail itself on day 1; the first to write on
    // day 2 moves the file; the second must find the new file and only
    // reopen it, not move it over yesterday's.
    int go[2];
    // The child reports over "done" and waits on "go". The order is: child's day 1 line, parent's
    // day 1 line, child's move, parent's day 2 line.
    int done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Drops what was inherited through the fork, so that the child opens the trail for itself
        // as a separate process would.
        close_audit_file();
        audit_event(AUDIT_CONNECT, "10.0.0.2", "child");
        char c;
        if (write(done[1], "1", 1) != 1 || read(go[0], &c, 1) != 1)
            _exit(2);
        fake_now = day2;
        audit_event(AUDIT_DISCONNECT, "10.0.0.2", "child");
        // _exit leaves without running the test framework's exit handlers or flushing stdio
        // buffers copied from the parent. The code tells the parent which step failed.
        _exit(write(done[1], "2", 1) == 1 ? 0 : 3);
    }
    char c;
    ASSERT_EQ(read(done[0], &c, 1), 1);
    audit_event(AUDIT_CONNECT, "10.0.0.1", "parent");
    ASSERT_EQ(write(go[1], "g", 1), 1);
    ASSERT_EQ(read(done[0], &c, 1), 1);  // the child has moved the file
    fake_now = day2;
    // The parent's open file is now the one under the dated name. It has to notice that the
    // current name belongs to a new file, or this line would land in yesterday's trail.
    audit_event(AUDIT_DISCONNECT, "10.0.0.1", "parent");
    EXPECT_EQ(reap(child), 0);

    const auto yesterday = read_lines(dated());
    const auto today = read_lines(current());
    EXPECT_EQ(yesterday.size(), 2u);
    EXPECT_EQ(count_with(yesterday, "CONNECT 10.0.0.1(parent)"), 1);
    EXPECT_EQ(count_with(yesterday, "CONNECT 10.0.0.2(child)"), 1);
    EXPECT_EQ(today.size(), 2u);
    EXPECT_EQ(count_with(today, "DISCONNECT"), 2);
    // The lock file is part of the expected result. A second move would show up here as a further
    // dated file.
    EXPECT_EQ(dir_names(dir_), (std::vector<std::string>{"qmkiv_access.lock", "qmkiv_access.log",
                                                          "qmkiv_access_14_11_2023.log"}));
}

TEST_F(AuditTrail, ManyProcessesCrossingMidnightTogetherLoseNoLine)
{
    constexpr int n = 8;
    int go[2];
    int ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child must close its own copy of the write end. The read below returns 0 only
            // when no process holds that end open, so one forgotten copy would leave the children
            // waiting for ever.
            close(go[1]);
            close_audit_file();
            const std::string who = "p" + std::to_string(i);
            audit_event(AUDIT_CONNECT, "10.0.0.1", who.c_str());
            char c;
            // A result of 0 is end of file, caused by the parent's close. One close releases all
            // children, with no need to send a byte to each.
            if (write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) != 0)  // released by the close
                _exit(2);
            fake_now = day2;
            audit_event(AUDIT_DISCONNECT, "10.0.0.1", who.c_str());
            _exit(0);
        }
        children.push_back(pid);
    }
    // One byte from each child means that all day 1 lines are written before any process passes
    // midnight.
    for (int i = 0; i < n; ++i) {
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
    }
    close(go[1]);  // all children go at once
    for (pid_t pid : children)
        EXPECT_EQ(reap(pid), 0);
    EXPECT_EQ(count_with(read_lines(dated()), "CONNECT 10.0.0.1(p"), n);
    EXPECT_EQ(count_with(read_lines(current()), "DISCONNECT 10.0.0.1(p"), n);
    // Exactly n lines: together with the count above this shows that no CONNECT line strayed into
    // the new day's file.
    EXPECT_EQ(read_lines(current()).size(), static_cast<std::size_t>(n));
    EXPECT_EQ(dir_names(dir_).size(), 3u) << "no second dated file";
}

TEST_F(AuditTrail, ExistingDatedFileIsNeverOverwritten)
{
    { std::ofstream(dated()) << "kept\n"; }
    audit_event(AUDIT_CONNECT, "1.2.3.4", "a");
    fake_now = day2;
    audit_event(AUDIT_CONNECT, "1.2.3.4", "b");
    EXPECT_EQ(read_lines(dated()), std::vector<std::string>{"kept"});
    // The dated name is taken, so the moved file gets the suffix _2 and the older content stays.
    EXPECT_EQ(count_with(read_lines(dir_ + "/qmkiv_access_14_11_2023_2.log"), "(a)"), 1);
}

TEST_F(AuditTrail, PlantedSymlinkIsNotFollowed)
{
    const std::string target = dir_ + "/victim";
    { std::ofstream(target) << "untouched\n"; }
    ASSERT_EQ(symlink(target.c_str(), current().c_str()), 0);
    // The failure to open is reported as an event, so the event stream is caught in a temporary
    // file; it is switched back before the file is read.
    std::FILE *events = std::tmpfile();
    test_set_event_stream(events);
    audit_event(AUDIT_CONNECT, "1.2.3.4", "a");
    test_set_event_stream(nullptr);
    EXPECT_FALSE(audit_file_is_open());
    EXPECT_EQ(read_lines(target), std::vector<std::string>{"untouched"});
    std::rewind(events);
    char line[1024] = {};
    ASSERT_NE(std::fgets(line, sizeof line, events), nullptr);
    // rfind with position 0 compares only the start of the line. The rest is left open because it
    // follows the dash as the reason for the error.
    EXPECT_EQ(std::string(line).rfind(current() + " File Error (Failed to open for create/append - ", 0), 0u)
        << line;
    std::fclose(events);
}

TEST_F(AuditTrail, ServingProcessAppendsAfterItsSwitchOfUserButCannotRewrite)
{
    // mkdtemp makes the directory 0700. With 0755 the other user can look up names, so the EACCES
    // expected below comes from the trail's own mode; it still cannot write to the directory,
    // which a rename would need.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        audit_event(AUDIT_CONNECT, "10.0.0.5", "before");  // opened while privileged
        // The group goes first: after setuid the process no longer has the right to change it.
        if (setgid(61000) != 0 || setuid(61001) != 0)
            _exit(2);
        audit_event(AUDIT_REFUSED_BY_DSN_RULE, "sales", "fred");  // after the switch
        // The user cannot open the trail to rewrite it.
        if (open(current().c_str(), O_WRONLY) >= 0 || errno != EACCES)
            _exit(3);
        fake_now = day2;  // cannot move a file it does not own: the line still lands
        audit_event(AUDIT_DISCONNECT, "10.0.0.5", "after");
        _exit(0);
    }
    EXPECT_EQ(reap(child), 0);
    const auto lines = read_lines(current());
    // All three lines are in the current file, the day 2 one included, because the move was not
    // possible.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(count_with(lines, "REFUSED_BY_DSN_RULE sales(fred)"), 1);
    EXPECT_EQ(count_with(lines, "DISCONNECT 10.0.0.5(after)"), 1);
    struct stat st {};
    ASSERT_EQ(stat(current().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
