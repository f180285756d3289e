// The statistics block in a private IPC namespace (the sandbox): creation,
// refusal of a planted key file or of another user's segment, the updates
// and the report.
#include "kiv_paths.h"
#include "reports/server_clock.h"
#include "settings/server_flags.h"
#include "reports/server_stats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The time that the statistics code sees. Each test starts again from this value, which is
// 22:13:20 UTC on 14 November 2023, so times stored in a block can be compared exactly.
std::time_t fake_now = 1'700'000'000;
std::time_t fake_clock()
{
    return fake_now;
}

// Removes the key file before and after each test. The segment's key is derived from that file, so
// one left behind, perhaps a link or owned by another user, would decide the outcome of the next
// test.
class StatsBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unlink(kiv_paths::shm_key_file);
        fake_now = 1'700'000'000;
        test_set_server_clock(fake_clock);
    }
    void TearDown() override
    {
        test_set_server_clock(nullptr);
        ::unlink(kiv_paths::shm_key_file);
    }
};

// Turns a dotted address into network byte order. Text that does not parse leaves the zeroed
// value, 0.0.0.0.
in_addr addr(const char *dotted)
{
    in_addr a {};
    inet_pton(AF_INET, dotted, &a);
    return a;
}

TEST_F(StatsBlock, CreatedZeroedOwnerOnlyAndUnreachableByKey)
{
    int error = -1;
    server_stats *block = create_ipcshm(&error);
    ASSERT_NE(block, nullptr) << error;
    shmid_ds ds {};
    // The segment can still be queried by its id, although it is marked for removal, because this
    // process is attached to it.
    ASSERT_EQ(shmctl(ipcshm_id(), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    // Pins the size of the block in bytes. Adding, removing or resizing a field of server_stats
    // will show up here.
    EXPECT_EQ(ds.shm_segsz, 2420u);
    const key_t key = ftok(kiv_paths::shm_key_file, 'e');
    EXPECT_EQ(shmget(key, sizeof(server_stats), 0600), -1) << "marked for removal: no attach by key";
    const server_stats zero {};
    EXPECT_EQ(std::memcmp(block, &zero, sizeof zero), 0);
    struct stat st {};
    // lstat looks at the name itself, so a link could not pass with the mode of its target.
    ASSERT_EQ(lstat(kiv_paths::shm_key_file, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The segment is already marked for removal, so the last detach destroys it and no test has to
    // clean it up.
    shmdt(block);
}

TEST_F(StatsBlock, KeyFileThatIsASymlinkIsRefused)
{
    ASSERT_EQ(symlink("/etc/passwd", kiv_paths::shm_key_file), 0);
    testing::internal::CaptureStderr();
    // Starts at 0 so that the last check proves that the call stored an error.
    int error = 0;
    EXPECT_EQ(create_ipcshm(&error), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "/tmp/.qmkivserver_shm is a symbolic link - this is a security risk\nAborting startup\n");
    EXPECT_NE(error, 0);
}

TEST_F(StatsBlock, SegmentMadeByAnotherUserIsNeverAttached)
{
    // Another user plants the key file and a world-writable segment under its key.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, since the right to do so is gone after setuid. From here on,
        // what the child creates belongs to the other user.
        if (setgid(61000) != 0 || setuid(61001) != 0)
            _exit(2);
        std::ofstream(kiv_paths::shm_key_file) << "";
        // ftok builds the key from the file's device and inode and the letter, so this process and
        // the server arrive at the same key from the same file.
        const key_t key = ftok(kiv_paths::shm_key_file, 'e');
        // Mode 0666 would let anyone attach, so the refusal has to rest on who made the segment
        // and not on missing access rights.
        _exit(shmget(key, sizeof(server_stats), IPC_CREAT | 0666) >= 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    testing::internal::CaptureStderr();
    int error = 0;
    EXPECT_EQ(create_ipcshm(&error), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Shared memory exists but can't map it\n", 0), 0u) << err;
    // Size 0 with no flags only finds an existing segment. A System V segment outlives the process
    // that made it, so the planted one is removed here if it is still there.
    const int id = shmget(ftok(kiv_paths::shm_key_file, 'e'), 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

TEST_F(StatsBlock, UpdatesCountConnectionsHostsAndProcesses)
{
    server_stats *block = create_ipcshm(nullptr);
    ASSERT_NE(block, nullptr);
    const in_addr a = addr("10.0.0.1");
    update_stats(block, STATS_CONNECTION_ACCEPTED, 0, nullptr, nullptr);
    update_stats(block, STATS_CLIENT_HOST, 0, &a, "host-a");
    update_stats(block, STATS_PROCESS_STARTED, 0, nullptr, nullptr);
    update_stats(block, STATS_CONNECTION_ACCEPTED, 3, nullptr, nullptr);
    // The address is already in the table, so only its count goes up. The name given first stays,
    // which is why the entry still reads "host-a" with 2 connections.
    update_stats(block, STATS_CLIENT_HOST, 0, &a, "ignored");
    EXPECT_EQ(block->total_connections, 2u);
    EXPECT_EQ(block->active_processes, 4u);
    EXPECT_EQ(block->peak_active, 4u);
    EXPECT_EQ(block->processes_started, 1u);
    EXPECT_EQ(block->last_connect_time, 1'700'000'000u);
    EXPECT_EQ(block->host_count, 1u);
    EXPECT_STREQ(block->hosts[0].name, "host-a");
    EXPECT_EQ(block->hosts[0].connections, 2u);

    // A refusal after the count takes the active count back.
    fake_now += 5;
    update_stats(block, STATS_CONNECTION_ENDED, 0, nullptr, nullptr);
    EXPECT_EQ(block->active_processes, 3u);
    EXPECT_EQ(block->last_disconnect_time, 1'700'000'005u);
    // The counter is unsigned, so taking one from 0 would give a huge number of active processes;
    // the update must leave it at 0.
    block->active_processes = 0;
    update_stats(block, STATS_CONNECTION_ENDED, 0, nullptr, nullptr);
    EXPECT_EQ(block->active_processes, 0u) << "never wraps below 0";

    // Twenty hosts at most; a long name keeps its first 51 characters.
    const std::string long_name(60, 'h');
    // Twenty new addresses, .2 to .21, meet a table that already holds 10.0.0.1. The first
    // nineteen fill entries 1 to 19, so .20 lands in the last one and .21 finds no room and is
    // left out without an error.
    for (int i = 2; i <= 21; ++i) {
        const std::string dotted = "10.0.0." + std::to_string(i);
        const in_addr x = addr(dotted.c_str());
        update_stats(block, STATS_CLIENT_HOST, 0, &x, i == 2 ? long_name.c_str() : nullptr);
    }
    EXPECT_EQ(block->host_count, 20u);
    EXPECT_EQ(std::string(block->hosts[1].name), long_name.substr(0, 51));
    // A host given without a name is listed as "unknown".
    EXPECT_STREQ(block->hosts[2].name, "unknown");
    EXPECT_STREQ(block->hosts[19].address, "10.0.0.20");
    update_stats(nullptr, STATS_CONNECTION_ACCEPTED, 0, nullptr, nullptr);  // no block: skipped
    shmdt(block);
}

TEST_F(StatsBlock, ConfigurationWordIsReportedOnce)
{
    server_stats *block = create_ipcshm(nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(new_configuration(block), 0);
    block->config_changed = 1;
    EXPECT_EQ(new_configuration(block), 1);
    // Reading the word also clears it, so one change is acted on once. A null block counts as
    // unchanged.
    EXPECT_EQ(new_configuration(block), 0);
    EXPECT_EQ(new_configuration(nullptr), 0);
    shmdt(block);
}

TEST_F(StatsBlock, ChildrenShareTheBlockInheritedAtFork)
{
    server_stats *block = create_ipcshm(nullptr);
    ASSERT_NE(block, nullptr);
    // Shared memory attached before a fork stays shared, unlike ordinary memory, which the child
    // would only have as a copy. The parent can therefore read the child's writes after it has
    // ended.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        block->config_changed = 1;
        std::snprintf(block->dsns[0].name, sizeof block->dsns[0].name, "sales");
        block->dsns[0].connections = 1;
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(new_configuration(block), 1);
    EXPECT_STREQ(block->dsns[0].name, "sales");
    shmdt(block);
}

// Gives what output_stats writes to its stream as one string, with \r\n kept as it is. With the
// statistics flag set, the call also leaves a file in dir.
std::string report(const server_stats &s, std::uint32_t flags, const char *dir)
{
    std::FILE *out = std::tmpfile();
    output_stats(&s, flags, dir, out);
    std::rewind(out);
    std::string text;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
        text.append(buf, n);
    std::fclose(out);
    return text;
}

TEST_F(StatsBlock, ReportAfterThirtySecondsWithNoDataSources)
{
    setenv("TZ", "UTC", 1);
    tzset();
    char dir[] = "/tmp/qm_stats_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    server_stats s {};
    // Thirty seconds of running are less than one whole minute, so three connections are still
    // reported as 0 per minute and nothing is divided by zero minutes.
    s.start_time = static_cast<std::uint32_t>(fake_now - 30);
    s.total_connections = 3;
    s.last_connect_time = static_cast<std::uint32_t>(fake_now - 10);
    // Without the flag the report is empty, although the block holds data.
    EXPECT_EQ(report(s, 0, dir), "") << "only with WriteStatsOnExit";
    const std::string text = report(s, KIVS_FLAG_WRITE_STATS_ON_EXIT, dir);
    // The last disconnect time was never set, and its 0 is printed as the start of 1970. UTC is
    // set above so that these dates do not depend on the machine.
    EXPECT_EQ(text,
              "Server up time 0 days, 0 hours, 0 minutes and 30 seconds\r\n"
              "Total Connections: \t\t\t3\r\n"
              "Total Threads/Processes: \t\t\t0\r\n"
              "Active Threads/Processes: \t\t\t0\r\n"
              "Peak concurrent Threads/Processes: \t\t0\r\n"
              "Connections/minute: \t\t\t0\r\n"
              "Last Connection time: \t\tTue Nov 14 22:13:10 2023\r\n"
              "Last Disconnect time: \t\tThu Jan  1 00:00:00 1970\r\n"
              "\r\nDSN\tConnections\tTotal Time (s)\tConnections/minute\tAverage Time per connection (s)\t\r\n"
              "No DSNs registered\r\n"
              "\r\n"
              "Number of different client hosts: \t0\r\n"
              "\r\n");
    // The file name carries the date and time of the report, here 14_11_2023 and 22:13:20. Binary
    // mode keeps the \r\n pairs, so the comparison shows that both outputs hold the same bytes.
    std::ifstream f(std::string(dir) + "/qmkiv_stats_14_11_2023_221320.stats", std::ios::binary);
    std::stringstream file;
    file << f.rdbuf();
    EXPECT_EQ(file.str(), text);
}

TEST_F(StatsBlock, ReportListsDataSourcesHostsAndCpuTimes)
{
    server_stats s {};
    // 185 seconds, of which only the 3 whole minutes count for the rates: 9 connections / 3 = 3
    // per minute.
    s.start_time = static_cast<std::uint32_t>(fake_now - 3 * 60 - 5);
    s.total_connections = 9;
    s.user_cpu = 1.5;
    s.system_cpu = 0.25;
    std::snprintf(s.dsns[0].name, sizeof s.dsns[0].name, "sales");
    // In the report this becomes 6 / 3 = 2 connections per minute and 9 / 6 = 1.50 seconds on
    // average. The second source has one connection, and 1 / 3 in whole numbers is 0.
    s.dsns[0].connections = 6;
    s.dsns[0].seconds = 9;
    std::memset(s.dsns[1].name, 'z', sizeof s.dsns[1].name);  // no terminator: read bounded
    s.dsns[1].connections = 1;
    s.host_count = 1;
    std::snprintf(s.hosts[0].address, sizeof s.hosts[0].address, "10.0.0.1");
    std::snprintf(s.hosts[0].name, sizeof s.hosts[0].name, "a.example");
    const std::string text =
        report(s, KIVS_FLAG_WRITE_STATS_ON_EXIT | KIVS_FLAG_SHOW_PROCESS_TIME, "/nonexistent");
    EXPECT_NE(text.find("Server CPU time(s): \t\t\tu=1.50 k=0.25\r\n"), std::string::npos);
    EXPECT_NE(text.find("Connections/minute: \t\t\t3\r\n"), std::string::npos);
    EXPECT_NE(text.find("sales\t6\t9\t2\t1.50\t\r\n"), std::string::npos);
    // The name fills its field without a terminator. The report stops after 31 characters and does
    // not run on into the fields behind it.
    EXPECT_NE(text.find(std::string(31, 'z') + "\t1\t0\t0\t0.00\t\r\n"), std::string::npos);
    EXPECT_EQ(text.find("No DSNs registered"), std::string::npos);
    EXPECT_NE(text.find("Number of different client hosts: \t1\r\n\t10.0.0.1 (a.example)\r\n"), std::string::npos);
}

TEST_F(StatsBlock, ProcessTimesAreNonNegative)
{
    // Both start below zero, so the checks fail unless the call really stores its results.
    double sys = -1;
    double user = -1;
    EXPECT_EQ(kivs_process_times(0, &sys, &user), 0);
    EXPECT_GE(sys, 0.0);
    EXPECT_GE(user, 0.0);
}

}  // namespace
