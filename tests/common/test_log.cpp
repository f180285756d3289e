// The trace log: file names and modes, the mask from settings and from the
// marker file, line shapes, and refusal of planted files. Runs inside
// tests/tools/sandbox.sh --users (a private /tmp, throwaway users), since it
// creates the fixed marker path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "diag.h"
#include "kiv_names.h"
#include "kiv_paths.h"
#include "kivlog.h"
#include "odbc_types.h"
#include "safe_file.h"
#include "wire_arrays.h"

namespace {

// Writes settings and marker files, drives the trace log with them, and reads the resulting files
// back. The mask, the current file and the early-start state are global to the process, so the
// fixture resets them before and after each test, and loops do so again for each case. Checks that
// need an ordinary user run in a forked child, because a process that has given up root cannot get
// it back. The parent then judges the child's exit status or the file left behind.
constexpr uid_t USER1 = 61001, USER2 = 61002;
// The child runs with this group and the test files are given to it, so the group-writable case
// really concerns a group that the user is in.
constexpr gid_t GROUP = 61000;

// A file that does not exist gives an empty string, so a comparison with "" covers both "not
// created" and "nothing written".
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const std::string &path, const std::string &text, mode_t mode)
{
    // Removing first gives a new file owned by the caller, and avoids writing through a symbolic
    // link left at this path.
    std::remove(path.c_str());
    std::ofstream(path, std::ios::binary) << text;
    // Set explicitly, since the umask would take bits such as group write from the mode at
    // creation.
    chmod(path.c_str(), mode);
}

// Runs fn in a child switched to the throwaway user; the child's exit status
// 0 means every check in fn held. fn reports failures by returning false.
bool as_user(uid_t uid, const std::function<bool()> &fn)
{
    // Empties the stdio buffers before the fork, so that pending output is not held by both
    // processes and written twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The user changes last: once setuid has given up root, setgroups and setgid would be
        // refused.
        if (setgroups(0, nullptr) != 0 || setgid(GROUP) != 0 || setuid(uid) != 0)
            _exit(3);
        // _exit leaves out the exit handlers and static destructors that belong to the parent's
        // test run.
        _exit(fn() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal counts as a failure, like one whose check returned false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct LogTest : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        // Only the sandbox has the throwaway users; outside it this test would
        // touch the host's marker path.
        if (geteuid() != 0 || !getpwuid(USER1))
            GTEST_SKIP() << "needs tests/tools/sandbox.sh --users";
        log_reset();
        // A marker from an earlier run would set a mask before the test has chosen one.
        std::remove(kiv_paths::log_marker);
        char tmpl[] = "/tmp/qm-log-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // Set only after mkdtemp has succeeded, because TearDown deletes whatever dir names and
        // takes an empty one as nothing to delete.
        dir = tmpl;
        // mkdtemp creates the directory for its owner alone, but the child running as the other
        // user must be able to reach and create files in it.
        chmod(dir.c_str(), 0777);
    }
    void TearDown() override
    {
        log_reset();
        std::remove(kiv_paths::log_marker);
        if (!dir.empty())
            std::system(("rm -rf " + dir).c_str());
    }
    // Always writes the same path, so a second call replaces the earlier settings. LogDir leads
    // into the test's directory, which TearDown deletes with all logs.
    std::string ini(const std::string &body)
    {
        const std::string path = dir + "/settings.ini";
        spit(path, "{Settings}\nLogDir = " + dir + "\n" + body, 0644);
        return path;
    }
    // The log appends the process id to the name: qmkivclient.log in process 4711 becomes
    // qmkivclient.log_4711.
    std::string expected_file(const char *name) { return dir + "/" + name + "_" + std::to_string(getpid()); }
};

TEST_F(LogTest, SettingsGiveFileNameAndMask)
{
    log_init("qmkivclient.log", ini("Logging = 0x20\n").c_str(), 0);
    EXPECT_EQ(kivlog, 0x20u);
    EXPECT_EQ(log_file_name(), expected_file("qmkivclient.log"));
    const std::string text = slurp(expected_file("qmkivclient.log"));
    // The mask is written in hexadecimal without a prefix, so 0x20 appears as 20.
    EXPECT_EQ(text.rfind("Logging Started with 20 at ", 0), 0u) << text;
}

TEST_F(LogTest, FileIsCreatedReadableByOwnerOnly)
{
    ::umask(0);
    log_init("qmkivclient.log", ini("Logging = 1\n").c_str(), 0);
    struct stat st;
    ASSERT_EQ(stat(expected_file("qmkivclient.log").c_str(), &st), 0);
    // With the umask at 0 nothing is taken from the requested mode, so 0600 must come from the log
    // itself.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::umask(022);
}

TEST_F(LogTest, LoggingValues)
{
    // The prefix sets the base: 010 is octal 8, and decimal 12 is logged as c. A trailing blank is
    // accepted, but other leftover characters make the whole value 0. 0x100000001 is 2^32 + 1 and
    // would turn into mask 1 if it were cut to 32 bits, so it has to be refused.
    const struct {
        const char *value;
        unsigned mask;
        const char *line;  // expected first line, "" for none
    } cases[] = {
        {"0x20", 0x20, "Logging Started with 20 at "},
        {"12 ", 12, "Logging Started with c at "},
        {"010", 8, "Logging Started with 8 at "},
        {"0", 0, ""},
        {"12abc", 0, "Invalid value for logging (unconverted chrs \"abc\")in registry/ini file\n"},
        {"0x100000001", 0, "Invalid value 0x100000001 for Logging (out of range)in registry/ini file\n"},
        {"99999999999999999999999", 0,
         "Invalid value 99999999999999999999999 for Logging (out of range)in registry/ini file\n"},
    };
    for (const auto &c : cases) {
        log_reset();
        const std::string file = expected_file("qmkivclient.log");
        // All cases run in one process and so share one file name; without this a case would read
        // the lines of the one before.
        std::remove(file.c_str());
        log_init("qmkivclient.log", ini(std::string("Logging = ") + c.value + "\n").c_str(), 0);
        EXPECT_EQ(kivlog, c.mask) << c.value;
        const std::string text = slurp(file);
        // Every text begins with an empty string, so "nothing written" needs a comparison for
        // equality, not the prefix test.
        if (!*c.line)
            EXPECT_EQ(text, "") << c.value;
        else
            EXPECT_EQ(text.rfind(c.line, 0), 0u) << c.value << " gave: " << text;
    }
}

TEST_F(LogTest, MissingSettingsFileDefaultsToTmp)
{
    log_init("qmkivserver.log", (dir + "/absent.ini").c_str(), 1);
    EXPECT_EQ(kivlog, 0u);
    // Without a settings file the log goes to /tmp, and the two slashes are part of the name as it
    // is built, so the comparison is exact.
    EXPECT_EQ(std::string(log_file_name()), "/tmp//qmkivserver.log_" + std::to_string(getpid()));
}

TEST_F(LogTest, FirstLineWithoutInitialisationGoesToFallbackFileInCurrentDirectory)
{
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The fallback file goes to the current directory, so the test moves to where TearDown will
    // remove it.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    log_msg("hello %d\n", 7);
    log_close();
    const std::string fallback = "qmkiv_fallback_" + std::to_string(getpid()) + ".log";
    EXPECT_EQ(slurp(dir + "/" + fallback), "hello 7\n");
    // Later tests must not be left in a directory that TearDown is about to delete.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(LogTest, LongLinesAreCutAndMarked)
{
    log_set_file((dir + "/long.log").c_str());
    const std::string big(5000, 'x');
    log_msg("%s", big.c_str());
    const std::string text = slurp(dir + "/long.log");
    // Of 5000 letters 4095 are kept, and the mark brings its own newline, so the next entry starts
    // on a fresh line.
    EXPECT_EQ(text, std::string(4095, 'x') + "** Logging/Tracing buffer truncated **\n");
    log_reset();
    log_set_file((dir + "/fmt.log").c_str());
    log_msg("%s", std::string(4096, '%').c_str());  // long text, short format: fine
                                                    // A format of 4096 characters is refused as a whole; it has to be a
                                                    // literal to pass the format check.
#define Y16 "yyyyyyyyyyyyyyyy"
// Sixteen times 16 letters are 256, and the call below joins sixteen of these to reach 4096.
#define Y256 Y16 Y16 Y16 Y16 Y16 Y16 Y16 Y16 Y16 Y16 Y16 Y16 Y16 Y16 Y16 Y16
    log_msg(Y256 Y256 Y256 Y256 Y256 Y256 Y256 Y256 Y256 Y256 Y256 Y256 Y256 Y256 Y256 Y256);
#undef Y256
#undef Y16
    const std::string t2 = slurp(dir + "/fmt.log");
    EXPECT_NE(t2.find("String too long to log\n"), std::string::npos);
    // The refused format leaves only the notice, not a shortened piece of its text.
    EXPECT_EQ(t2.find("yyyy"), std::string::npos);
}

TEST_F(LogTest, TextHoldingFormatDirectivesIsWrittenUnchanged)
{
    log_init("t.log", nullptr, LOG_INIT_TIME_PREFIX);
    log_set_file((dir + "/t.log").c_str());
    log_msg("%s\n", "100%s %n %d");
    // A negative length means that the text runs to its terminating null, and a newline is added
    // unless LOG_NO_NEWLINE is given.
    log_msg_nosubs(-3, "raw %s %x", LOG_NO_TIME);
    // A positive length cuts the text: 3 of "abcdef" writes "abc", with no newline after it.
    log_msg_nosubs(3, "abcdef", LOG_NO_TIME | LOG_NO_NEWLINE);
    // A null text writes nothing at all, not even the time or newline that the flags 0 would
    // allow.
    log_msg_nosubs(-3, nullptr, 0);
    EXPECT_EQ(slurp(dir + "/t.log"), "100%s %n %d\nraw %s %x\nabc");
}

TEST_F(LogTest, NosubsPrefixesTimeOnlyWhenInitialisedSo)
{
    log_set_file((dir + "/p.log").c_str());
    // Called after log_set_file on purpose: the line must still land in p.log, so initialising
    // without settings keeps a file that was already chosen.
    log_init("p.log", nullptr, LOG_INIT_TIME_PREFIX);
    log_msg_nosubs(-3, "line", 0);
    const std::string text = slurp(dir + "/p.log");
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text[0], '(');
    EXPECT_NE(text.find(") line\n"), std::string::npos) << text;
}

TEST_F(LogTest, LogSetFileIgnoresOverlongPaths)
{
    log_set_file((dir + "/a.log").c_str());
    // The overlong path is dropped as a whole, not shortened, and the file set before it stays
    // current.
    log_set_file(std::string(1024, 'z').c_str());
    EXPECT_EQ(std::string(log_file_name()), dir + "/a.log");
}

// One line shape per mask bit, written by the routines that own it.
TEST_F(LogTest, LineShapesForEachMaskBit)
{
    const std::string path = dir + "/shapes.log";
    // Shared by the cases that post errors, so records pile up in it and are released after the
    // loop.
    diag_header h{};
    const struct {
        unsigned mask;
        std::function<void()> act;
        const char *expect;  // "" means nothing written
    } cases[] = {
        {0, [&] { post_error(&h, 0, 1, 0, nullptr, nullptr, 0, 0, nullptr, "HY000", "x"); }, ""},
        {KIVLOG_INTERNAL, [&] { post_error(&h, 0, 1, 0, nullptr, nullptr, 0, 0, nullptr, "HY000", "x"); }, ""},
        {KIVLOG_INTERNAL | KIVLOG_ENTRY,
         [&] { post_error(&h, 2, 1, 3, nullptr, nullptr, 4, 5, nullptr, nullptr, nullptr); }, "\t^post_error("},
        {KIVLOG_INTERNAL | KIVLOG_EXIT, [&] { post_error(&h, 0, 1, 0, nullptr, nullptr, 0, 0, nullptr, "HY000", "x"); },
         "\t-^post_error()\n"},
        {KIVLOG_INTERNAL | KIVLOG_EXIT,
         [&] { post_error(nullptr, 0, 1, 0, nullptr, nullptr, 0, 0, nullptr, "HY000", "x"); },
         "\t-^post_error() (NULL errp)\n"},
        {KIVLOG_INTERNAL | KIVLOG_ENTRY, [] { get_type_len(SQL_C_CHAR, 10, 1); }, "\t^get_type_len(1,10,1)\n"},
        {KIVLOG_DETAIL, [] { get_type_len(SQL_C_SLONG, 0, 0); }, "\tSQL_C_LONG\n"},
        {KIVLOG_DETAIL, [] { get_type_len(SQL_C_DEFAULT, 0, 0); }, "\tSQL_C_DEFAULT passed by client\n"},
        {KIVLOG_DETAIL, [] { get_type_len(500, 0, 0); }, "\t<default in switch>\n"},
        {KIVLOG_INTERNAL | KIVLOG_EXIT, [] { get_type_len(SQL_C_CHAR, 10, 1); }, "\t-^get_type_len()=11\n"},
        {KIVLOG_INTERNAL | KIVLOG_EXIT, [] { get_type_len(SQL_C_BINARY, 10, 1); }, ""},
        {0,
         [] {
             // The mask is 0 in this case and the next: an unknown type is reported even when no
             // tracing is switched on.
             SQLSMALLINT c;
             sqltype2ctype(0, &c);
         },
         "SQL_UNKNOWN_TYPE in sqltype2ctype\n"},
        {0,
         [] {
             SQLSMALLINT c;
             sqltype2ctype(4242, &c);
         },
         "Unknown type 4242 in sqltype2ctype\n"},
        {KIVLOG_DUMP,
         [] {
             // The negative year shows that the sign is kept. Dates are written without padding,
             // each followed by a blank.
             SQL_DATE_STRUCT d[2] = {{2024, 2, 29}, {-1, 1, 2}};
             void *y = nullptr, *md = nullptr;
             std::int32_t a, b;
             pack_dates(nullptr, d, 2, &y, &a, &md, &b, 0);
             // The pack functions hand over arrays that the caller must free, here one for years
             // and one for month and day.
             free(y);
             free(md);
         },
         "2024:2:29 -1:1:2 "},
        {KIVLOG_DUMP,
         [] {
             // Unlike dates, a timestamp pads month, day and time to two digits, while the
             // fraction is written as it is: 7 gives ".7".
             SQL_TIMESTAMP_STRUCT t = {2001, 2, 3, 4, 5, 6, 7};
             void *p = nullptr, *y = nullptr, *f = nullptr;
             std::int32_t a, b, c;
             pack_timestamps(nullptr, &t, 1, &p, &a, &y, &b, &f, &c, 0);
             free(p);
             free(y);
             free(f);
         },
         "2001:02:03-04:05:06.7 "},
        {KIVLOG_DUMP,
         [] {
             SQL_TIME_STRUCT t = {1, 2, 3};
             void *p = nullptr;
             std::int32_t a;
             pack_times(nullptr, &t, 1, &p, &a, 0);
             free(p);
         },
         "1:2:3 \n"},
        {KIVLOG_DUMP,
         [] {
             // All parts are written in hexadecimal, so the last two bytes, 0x10 and 0x11, appear
             // as 10 and 11.
             SQLGUID g = {1, 2, 3, {0xa, 0xb, 0xc, 0xd, 0xe, 0xf, 0x10, 0x11}};
             void *a = nullptr, *b = nullptr, *c = nullptr;
             std::int32_t x, y, z;
             pack_guids(nullptr, &g, 1, &a, &x, &b, &y, &c, &z, 0);
             free(a);
             free(b);
             free(c);
         },
         "1:2:3:a,b,c,d,e,f,10,11"},
        {0, [] { log_stmt_attr(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(0x10), 1); },
         "\tROW_ARRAY_SIZE\t0x10\n"},
        {0, [] { log_stmt_attr(4242, nullptr, 1); },
         "\tUnknown Statement attribute\tUNKNOWN\tnon-determined-value-type\n"},
        {0, [] { log_descriptor_field(SQL_DESC_NAME, const_cast<char *>("col"), 1); }, "\tNAME\tcol\n"},
        {0, [] { log_set_connect_option(SQL_AUTOCOMMIT, 1); }, "\tAUTOCOMMIT\t0x1\n"},
        {0, [] { log_set_connect_option(9999, 1); },
         "\tUNKNOWN Connection attribute - perhaps a STMT option\tnon-determined-value-type\n"},
        {0,
         [] {
             // With 0 as the last argument the value is read through the pointer, so 30 is logged
             // as 0x1e. The statement attribute above passes 1 and has the pointer's own value
             // logged.
             SQLUINTEGER v = 30;
             log_connect_attr(SQL_ATTR_LOGIN_TIMEOUT, &v, 0);
         },
         "\tLOGIN_TIMEOUT\t0x1e\n"},
        {0, [] { log_connect_attr(SQL_ATTR_AUTO_IPD, nullptr, 1); }, "\tAUTO_IPD\tRead-Only attribute\n"},
        {0,
         [] {
             // The number comes in through the last pointer, with no character buffer given.
             SQLLEN n = 5;
             log_col_attribute(2, SQL_DESC_COUNT, nullptr, &n);
         },
         "\tColumn: 2 \tCOUNT\t0x5\n"},
        {0,
         [] {
             SQLUSMALLINT one = SQL_TRUE;
             log_get_functions(SQL_API_SQLFETCH, &one);
         },
         "\tSQLFETCH  Supported\n"},
    };
    int i = 0;
    // Each case starts from a reset log and an absent file, so the text read back is its own
    // output alone.
    for (const auto &c : cases) {
        log_reset();
        std::remove(path.c_str());
        log_set_file(path.c_str());
        // Set after the reset and after the file is chosen, so that this mask is the one in force
        // when the case acts.
        kivlog = c.mask;
        c.act();
        log_close();
        const std::string text = slurp(path);
        if (!*c.expect)
            EXPECT_EQ(text, "") << "case " << i;
        else
            EXPECT_EQ(text.rfind(c.expect, 0), 0u) << "case " << i << " wrote: " << text;
        ++i;
    }
    clear_error_list(&h);
}

TEST_F(LogTest, GetFunctionsBitmapLinesFollowTheBits)
{
    const std::string path = dir + "/f.log";
    log_set_file(path.c_str());
    SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    // Each 16-bit word holds 16 function numbers: the high part picks the word and the low four
    // bits pick the bit. SQLFetch is 13, so bit 13 of word 0; SQLFetchScroll is 1021, so bit 13 of
    // word 63.
    bits[SQL_API_SQLFETCH >> 4] |= 1 << (SQL_API_SQLFETCH & 0xF);
    bits[SQL_API_SQLFETCHSCROLL >> 4] |= 1 << (SQL_API_SQLFETCHSCROLL & 0xF);
    log_get_functions(SQL_API_ODBC3_ALL_FUNCTIONS, bits);
    const std::string text = slurp(path);
    EXPECT_EQ(text.rfind("\tSupported\t\t!Supported\n", 0), 0u);
    EXPECT_NE(text.find("\n\tSQLFETCH\n"), std::string::npos);
    EXPECT_NE(text.find("\n\tSQLFETCHSCROLL\n"), std::string::npos);
    // A function whose bit is clear goes into the right-hand column, four tabs in, while the
    // supported ones stand one tab in.
    EXPECT_NE(text.find("\n\t\t\t\tSQLEXECUTE\n"), std::string::npos);
}

// ---- the marker file

TEST_F(LogTest, MarkerWithoutLoggingKeyLeavesMaskZeroAndNotes)
{
    spit(kiv_paths::log_marker, "{Settings}\nLogDir = " + dir + "\n", 0644);
    // The marker alone starts the log and leaves its note, though the mask remains 0 because no
    // Logging key was given.
    early_log_start();
    EXPECT_TRUE(log_started_early());
    EXPECT_EQ(kivlog, 0u);
    EXPECT_EQ(slurp(expected_file("qmkiv.log")), "/tmp/qmkivlogstart found\n");
}

TEST_F(LogTest, MarkerMaskSurvivesLaterInitialisation)
{
    spit(kiv_paths::log_marker, "{Settings}\nLogDir = " + dir + "\nLogging = 0x3\n", 0600);
    early_log_start();
    EXPECT_EQ(kivlog, 0x3u);
    log_close();
    // These settings ask for 0, yet the mask from the marker must win, or tracing would stop as
    // soon as the client initialised itself.
    log_init("qmkivclient.log", ini("Logging = 0\n").c_str(), 0);
    EXPECT_EQ(kivlog, 0x3u);
    early_log_start();  // a second start changes nothing either
    EXPECT_EQ(kivlog, 0x3u);
}

TEST_F(LogTest, NoMarkerNoLog)
{
    // Relies on SetUp having removed the marker.
    early_log_start();
    EXPECT_FALSE(log_started_early());
    EXPECT_EQ(kivlog, 0u);
}

// As an unprivileged user: a marker is honoured only when it is a regular
// file of root or of this user that nobody else may write.
TEST_F(LogTest, MarkerTrustForAnUnprivilegedUser)
{
    const std::string body = "{Settings}\nLogDir = " + dir + "\nLogging = 0x7\n";
    const std::string real = dir + "/real-marker";
    enum kind { own, root_owned, other_user, group_writable, other_writable, symlink_to_own };
    const struct {
        kind k;
        bool honoured;
        const char *name;
    } cases[] = {
        {own, true, "own file 0644"},
        {root_owned, true, "root's file 0644"},
        {other_user, false, "another user's file"},
        {group_writable, false, "group-writable file"},
        {other_writable, false, "world-writable file"},
        {symlink_to_own, false, "symbolic link to an own file"},
    };
    for (const auto &c : cases) {
        // Removes the link itself and not its target, so the real file is removed separately on
        // the next line.
        std::remove(kiv_paths::log_marker);
        std::remove(real.c_str());
        switch (c.k) {
        case own:
        case root_owned:
        case other_user:
        case group_writable:
        case other_writable: {
            // Each bad mode adds a single write bit to 0644, for the group in 0664 and for others
            // in 0646, so just that bit can be the cause of the refusal.
            const mode_t mode = c.k == group_writable ? 0664 : c.k == other_writable ? 0646 : 0644;
            spit(kiv_paths::log_marker, body, mode);
            const uid_t owner = c.k == root_owned ? 0 : c.k == other_user ? USER2 : USER1;
            ASSERT_EQ(chown(kiv_paths::log_marker, owner, GROUP), 0);
            chmod(kiv_paths::log_marker, mode);
            break;
        }
        case symlink_to_own:
            spit(real, body, 0644);
            // The target belongs to the user and has mode 0644, which is accepted as a plain file
            // in the first case, so the link is the only reason to refuse it.
            ASSERT_EQ(chown(real.c_str(), USER1, GROUP), 0);
            ASSERT_EQ(symlink(real.c_str(), kiv_paths::log_marker), 0);
            break;
        }
        const bool honoured = c.honoured;
        EXPECT_TRUE(as_user(USER1, [honoured] {
            // The child inherits the parent's log state and clears it first; what it then changes
            // stays in its own copy of the memory.
            log_reset();
            early_log_start();
            // A refused marker must leave the mask at 0 as well, not only report that no early
            // start took place.
            return log_started_early() == honoured && kivlog == (honoured ? 0x7u : 0u);
        })) << c.name;
    }
}

// ---- planted files

TEST_F(LogTest, PlantedSymlinkIsLeftUntouched)
{
    const std::string target = dir + "/target";
    const std::string link = dir + "/planted.log";
    spit(target, "precious\n", 0644);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    log_set_file(link.c_str());
    log_msg("should not land\n");
    log_close();
    // Unchanged contents show that the log did not follow the link.
    EXPECT_EQ(slurp(target), "precious\n");
    struct stat st;
    // lstat looks at the link itself, so this also fails if the log has replaced the link with a
    // file of its own.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(LogTest, FileOfAnotherUserIsRefused)
{
    const std::string path = dir + "/someone-elses.log";
    // Mode 0666 would let any user write, so ordinary permissions do not stop the child and the
    // refusal must come from the check of the owner.
    spit(path, "theirs\n", 0666);
    ASSERT_EQ(chown(path.c_str(), USER2, GROUP), 0);
    chmod(path.c_str(), 0666);
    EXPECT_TRUE(as_user(USER1, [path] {
        log_reset();
        log_set_file(path.c_str());
        log_msg("mine\n");
        log_close();
        // Asks the open routine directly too, since an unchanged file alone would not show where
        // the line was stopped.
        return kiv_open_private(path.c_str(), O_WRONLY | O_APPEND) < 0;
    }));
    EXPECT_EQ(slurp(path), "theirs\n");
}

TEST_F(LogTest, SafeOpenRefusesDirectoriesAndFifos)
{
    // A plain open would accept a directory for reading, so the refusal must come from the check
    // of the file type.
    EXPECT_LT(kiv_open_private(dir.c_str(), O_RDONLY), 0);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing normally waits until a reader appears; there is none here, so a
    // blocking open would hang the test.
    EXPECT_LT(kiv_open_private(fifo.c_str(), O_WRONLY | O_APPEND), 0);  // and does not block
    const int fd = kiv_open_private((dir + "/fresh").c_str(), O_WRONLY | O_CREAT | O_APPEND);
    ASSERT_GE(fd, 0);
    // The descriptor returned for a regular file must be in blocking mode, so that its writes
    // behave in the ordinary way.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
}

}  // namespace
