// The settings file: from file text to the listener's values or the exact
// message, the enumerated DSNACL join, the hook's effects and the direct
// readers. Runs in the sandbox, which gives it its own /usr/local for the
// fixed settings path.
#include "reports/audit.h"
#include "reports/events.h"
#include "settings/ini_settings.h"
#include "settings/listener_settings.h"
#include "registry.h"
#include "settings/settings_section.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Replaces the whole file with one section. Each directory level is made in turn because mkdir
// does not create parents, and the error for one that exists already is ignored. The stream closes
// on return, so the text is on disk before a reader opens the file.
void write_settings(const std::string &body)
{
    ::mkdir("/usr/local/quillmar", 0755);
    ::mkdir("/usr/local/quillmar/kiv", 0755);
    ::mkdir("/usr/local/quillmar/kiv/server", 0755);
    std::ofstream f(settings_file_path(), std::ios::trunc);
    f << "{Settings}\n" << body;
}

// The texts handed to the rules builder, in call order. Tests clear it so that it also shows
// whether the builder was called at all.
std::vector<std::string> builder_calls;
// Stands in for the real rules builder and reports success, so the tests see the joined text
// without any rules being built.
int record_builder(const char *text, ini_trace_fn)
{
    builder_calls.emplace_back(text);
    return 0;
}

int log_closes = 0;
void count_log_close()
{
    ++log_closes;
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        events_ = std::tmpfile();
        test_set_event_stream(events_);
        reset_event_state();
        set_dsn_acl_builder(record_builder);
        test_set_log_close_routine(count_log_close);
        builder_calls.clear();
        log_closes = 0;
        // A clean start: the defaults, as a read of an empty file gives them.
        write_settings("");
        const char *m = nullptr;
        ASSERT_EQ(read_listener_settings(false, &m), 0) << m;
        // Called for its effect alone: it moves offset_ past whatever the first read reported, so
        // a test sees just its own events.
        event_lines();
        builder_calls.clear();
    }
    void TearDown() override
    {
        // A test may leave the audit file open; closing it here keeps the next one from starting
        // with it.
        close_audit_file();
        // The stream is detached before it is closed, so no later event can be written to a closed
        // file.
        test_set_event_stream(nullptr);
        set_dsn_acl_builder(nullptr);
        test_set_log_close_routine(nullptr);
        std::fclose(events_);
    }
    // Reads the file text as the listener does; returns the message or "".
    std::string read(const std::string &body, bool again = false)
    {
        write_settings(body);
        const char *m = nullptr;
        const int rc = read_listener_settings(again, &m);
        // The message pointer must be set on success as well, not just on failure.
        EXPECT_NE(m, nullptr);
        return rc == 0 ? std::string() : std::string(m);
    }
    // Returns the events written since the last call. offset_ remembers where reading stopped, so
    // each event is seen once.
    std::vector<std::string> event_lines()
    {
        std::vector<std::string> out;
        // The same stream is written by the event code and read here, and C requires a flush or a
        // seek between the two.
        std::fflush(events_);
        std::fseek(events_, offset_, SEEK_SET);
        char buf[1024];
        // Reading runs to the end of the file, after which C allows writing to resume without
        // another seek.
        while (std::fgets(buf, sizeof buf, events_) != nullptr) {
            std::string s(buf);
            // Drops the newline fgets keeps, so that lines compare equal to bare messages.
            s.pop_back();
            out.push_back(s);
        }
        offset_ = std::ftell(events_);
        return out;
    }
    std::FILE *events_ = nullptr;
    long offset_ = 0;
};

// A settings text, the global it should reach and the value expected there after the read.
struct value_case {
    const char *body;
    std::uint32_t *variable;
    std::uint32_t value;
};

TEST_F(Settings, NumbersReadFromTextToTheListenerValues)
{
    // MultiProcess (4) is added to what the file gives, so 0x20040 becomes 0x20044 and 0 becomes
    // 4. A leading 0x or 0 picks the base, as in 010 for 8. The empty body after ListenBacklog = 5
    // shows that an absent key brings back its default of 20 and does not keep the last value.
    const value_case cases[] = {
        {"", &ini_flags, 0x8006},                 // no Flags: the default
        {"Flags =\n", &ini_flags, 0x8006},         // empty value: the default too
        {"Flags = 0x800\n", &ini_flags, 0x4},      // ConnectionPooling cleared, MultiProcess set
        {"Flags = 0x20040\n", &ini_flags, 0x20044},
        {"Flags = 32774\n", &ini_flags, 0x8006},
        {"Flags = 0\n", &ini_flags, 0x4},
        {"Port = 0x1F90\n", &ini_port, 8080},
        {"Port = 010\n", &ini_port, 8},
        {"ListenBacklog = 5\n", &ini_listen_backlog, 5},
        {"", &ini_listen_backlog, 20},
        {"MaxThreadCount = 4294967294\n", &ini_max_thread_count, 4294967294u},
        {"", &ini_http_port, 8890},
    };
    for (const value_case &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(read(c.body), "");
        EXPECT_EQ(*c.variable, c.value);
    }
}

// The message is the failure text of the read in one test and the text of the event raised in
// another.
struct message_case {
    const char *body;
    const char *message;
};

TEST_F(Settings, BadNumbersAndTooLongStringsFailWithTheExactMessage)
{
    // The largest number accepted is 4294967294, since 4294967295 already counts as out of range.
    // Cut to 32 bits, 0x100000001 would pass as 1, and the twenty nines do not fit in 64 bits
    // either. Messages quote the text from the file and not a parsed number.
    const message_case cases[] = {
        {"MaxThreadCount = 12abc\n", "invalid ini setting MaxThreadCount = 12abc"},
        {"Flags = 6 7\n", "invalid ini setting Flags = 6 7"},
        {"Flags = abc\n", "invalid ini setting Flags = abc"},
        {"Flags = 4294967295\n", "Ini setting Flags = 4294967295, out of range"},
        {"Flags = 4294967296\n", "Ini setting Flags = 4294967296, out of range"},
        {"Flags = 0x100000001\n", "Ini setting Flags = 0x100000001, out of range"},
        {"Port = 99999999999999999999\n", "Ini setting Port = 99999999999999999999, out of range"},
        // Exactly the buffer's size leaves no room for the terminator.
        {"Timeout = 1234567890\n", "ini setting Timeout is too long (at most 9 characters)"},
    };
    for (const message_case &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(read(c.body), c.message);
    }
    // Nine characters and the terminator fill the buffer exactly, the longest value that passes.
    EXPECT_EQ(read("Timeout = 123456789\n"), "");
    EXPECT_STREQ(ini_timeout, "123456789");
}

TEST_F(Settings, FailedReadKeepsTheEntriesReadBeforeIt)
{
    // The read stops at the first bad entry and takes nothing back. Flags and Logging are already
    // in force (0x40 with 4 added is 0x44), while MaxClientConnect after the bad entry is not
    // reached.
    EXPECT_EQ(read("Flags = 0x40\nLogging = 7\nMaxThreadCount = 9x\nMaxClientConnect = 3\n"),
              "invalid ini setting MaxThreadCount = 9x");
    EXPECT_EQ(ini_flags, 0x44u);
    EXPECT_EQ(ini_logging, 7u);
    EXPECT_EQ(ini_max_client_connect, 0u);
}

TEST_F(Settings, TooLongStringLeavesTheValueInForce)
{
    EXPECT_EQ(read("Timeout = 60\n"), "");
    // The value is refused whole; it is not cut to the nine characters that would fit.
    EXPECT_EQ(read("Timeout = 99999999999\n"), "ini setting Timeout is too long (at most 9 characters)");
    EXPECT_STREQ(ini_timeout, "60");
}

TEST_F(Settings, ListenerOnlyEntriesNeedTheListenerFlag)
{
    write_settings("Port = 1234\nLogging = 5\n");
    const char *m = nullptr;
    // Reads the listener's own table but passes 0 as the last argument, so Port is passed over and
    // keeps the 8888 from SetUp, while Logging is still taken.
    ASSERT_EQ(read_ini_settings(kiv_ini_settings, &m, nullptr, moderate_ini_setting, 0), 0) << m;
    EXPECT_EQ(ini_port, 8888u);
    EXPECT_EQ(ini_logging, 5u);
}

TEST_F(Settings, InvalidBindAddressAndNetworkAccessRaiseEventsAndStayInForce)
{
    // Bad addresses do not fail the read: it returns success and the complaint goes out as an
    // event. For 255.x.0.0 the message ends with the text from the bad character onwards.
    const message_case cases[] = {
        {"IPAddress = bad.host\n", "\"bad.host\" is invalid IP address for server to bind to"},
        {"HTTPNetworkAccess = 10.0.0.0/255.x.0.0\n",
         "\"10.0.0.0/255.x.0.0\" is invalid IP/Network address - invalid character at x.0.0"},
        {"HTTPNetworkAccess = 10.0.0\n", "\"10.0.0\" is invalid IP/Network address"},
    };
    for (const message_case &c : cases) {
        SCOPED_TRACE(c.body);
        reset_event_state();  // one id for all three: a repeat would be held back
        EXPECT_EQ(read(c.body), "");
        EXPECT_EQ(event_lines(), std::vector<std::string>{c.message});
    }
    // The text of the last bad case is kept as it was written, although it was reported as
    // invalid.
    EXPECT_STREQ(ini_http_acl, "10.0.0");
    EXPECT_EQ(read("IPAddress = 127.0.0.1\nHTTPNetworkAccess = 192.168.1.0/255.255.255.0\n"), "");
    EXPECT_TRUE(event_lines().empty());
    EXPECT_STREQ(ini_ipaddress, "127.0.0.1");
}

// An expected list of one empty text means the builder was called once with nothing, which is not
// the same as no call.
struct acl_case {
    const char *body;
    const char *joined;
    std::vector<std::string> built;  // texts the rules builder was given
};

TEST_F(Settings, DsnAclItemsAreJoinedAsRulesOfThreeFields)
{
    // Each big rule is 238 letters and two commas, 240 characters. Sixteen with their separators
    // take 3855, and a seventeenth would make 4096 and leave no room for the terminator.
    const std::string big(240, 'n');
    std::string many = "DSNACL = 20\n";
    for (int k = 1; k <= 18; ++k)
        many += "DSNACL" + std::to_string(k) + " = " + big.substr(0, 238) + ",,\n";
    // Rules 17 and 18 are skipped for lack of room, but this short one still fits and is taken, so
    // joining goes on after an item that is too long.
    many += "DSNACL19 = small,,\n";
    std::string many_joined;
    for (int k = 1; k <= 16; ++k)  // 16 rules of 240 characters and their commas fit in 4096
        many_joined += (k > 1 ? "," : "") + big.substr(0, 238) + ",,";
    many_joined += ",small,,";

    const acl_case cases[] = {
        // A two-field rule is padded, so the rule after it keeps its fields.
        {"DSNACL = 2\nDSNACL1 = a,1.2.3.4\nDSNACL2 = b,,5.6.7.8\n", "a,1.2.3.4,,b,,5.6.7.8",
         {"a,1.2.3.4,,b,,5.6.7.8"}},
        {"DSNACL = 2\nDSNACL1 = a,1.2.3.4,,x,y\nDSNACL2 = b,,5.6.7.8\n", "a,1.2.3.4,,b,,5.6.7.8",
         {"a,1.2.3.4,,b,,5.6.7.8"}},
        {"DSNACL = 2\nDSNACL1 = a\nDSNACL2 = b,c,d\n", "a,,,b,c,d", {"a,,,b,c,d"}},
        // Keys in any order of the file, joined by number; empty and unnumbered keys skipped.
        {"DSNACL2 = b,,\nDSNACL = 3\nDSNACL1 = a,,\nDSNACL3 =\nDSNACL01 = z,,\n", "a,,,b,,", {"a,,,b,,"}},
        // Items beyond the count are not read.
        {"DSNACL = 1\nDSNACL1 = a,,\nDSNACL2 = b,,\n", "a,,", {"a,,"}},
        // A huge count costs only the keys that exist.
        {"DSNACL = 4000000000\nDSNACL1 = a,,\nDSNACL7 = g,,\n", "a,,,g,,", {"a,,,g,,"}},
        {"DSNACL = 0\nDSNACL1 = a,,\n", "", {""}},
        {many.c_str(), many_joined.c_str(), {many_joined}},
    };
    for (const acl_case &c : cases) {
        SCOPED_TRACE(c.body);
        // Drops the calls of the previous case, so the comparison below also proves that the
        // builder ran exactly once.
        builder_calls.clear();
        EXPECT_EQ(read(c.body), "");
        EXPECT_EQ(std::string(ini_dsn_acl), c.joined);
        EXPECT_EQ(builder_calls, c.built);
    }
}

TEST_F(Settings, DsnAclCountThatIsNoNumberOrMissingCallsNoBuilder)
{
    // Puts a known text in force, so the reads that follow show whether it is kept or emptied.
    EXPECT_EQ(read("DSNACL = 1\nDSNACL1 = a,,\n"), "");
    builder_calls.clear();
    EXPECT_EQ(read("DSNACL = x\nDSNACL1 = b,,\n"), "");
    EXPECT_STREQ(ini_dsn_acl, "a,,");  // the previous text stays
    // A number above the accepted range is treated like no number: the old rules stay and the read
    // still succeeds, unlike a bad Flags value.
    EXPECT_EQ(read("DSNACL = 4294967295\nDSNACL1 = b,,\n"), "");
    EXPECT_STREQ(ini_dsn_acl, "a,,");
    // Emptying the text this way does not call the builder, whereas DSNACL = 0 calls it with an
    // empty text.
    EXPECT_EQ(read("DSNACL1 = b,,\n"), "");  // the key removed: text emptied
    EXPECT_STREQ(ini_dsn_acl, "");
    EXPECT_TRUE(builder_calls.empty());
}

TEST_F(Settings, TurningAuditOffClosesTheAuditFile)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/qm_audit_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log_dir = std::string("LogDir = ") + dir + "\n";
    EXPECT_EQ(read("Flags = 0x40\n" + log_dir), "");
    // An event is written so that there is an open audit file for the later reads to keep or
    // close.
    audit_event(AUDIT_CONNECT, "1.2.3.4", "h");
    EXPECT_TRUE(audit_file_is_open());
    EXPECT_EQ(read("Flags = 0x40\n" + log_dir), "");
    EXPECT_TRUE(audit_file_is_open()) << "still on: the file stays open";
    // Without bit 0x40 auditing is off, and the read itself closes the file; no further event is
    // needed.
    EXPECT_EQ(read("Flags = 0\n" + log_dir), "");
    EXPECT_FALSE(audit_file_is_open());
}

TEST_F(Settings, LoggingFallingToZeroClosesTheCommonLog)
{
    // Zero to zero is no fall, so the close routine must not run.
    EXPECT_EQ(read("Logging = 0\n"), "");
    EXPECT_EQ(log_closes, 0);
    EXPECT_EQ(read("Logging = 0x10\n"), "");
    // A change from one nonzero value to another keeps the log open; the fall from 0x20 to 0 is
    // what closes it, once.
    EXPECT_EQ(read("Logging = 0x20\n"), "");
    EXPECT_EQ(log_closes, 0);
    EXPECT_EQ(read("Logging = 0\n"), "");
    EXPECT_EQ(log_closes, 1);
}

TEST_F(Settings, ReReadOfAnUnreadableFileKeepsTheValuesInForce)
{
    EXPECT_EQ(read("Flags = 0x40\nMaxThreadCount = 3\nAllowList = 10.0.0.1\n"), "");
    // With the file gone, the first argument decides the outcome: a re-read fails and changes
    // nothing, while a first read succeeds with the defaults.
    ASSERT_EQ(::unlink(settings_file_path()), 0);
    const char *m = nullptr;
    EXPECT_EQ(read_listener_settings(true, &m), -1);
    // rfind with position 0 tests for a prefix, so whatever text follows the path in the message
    // is not compared.
    EXPECT_EQ(std::string(m).rfind("Cannot read settings file /usr/local/quillmar/kiv/server/qmkivserver.ini", 0), 0u)
        << m;
    EXPECT_EQ(ini_flags, 0x44u);
    EXPECT_EQ(ini_max_thread_count, 3u);
    EXPECT_STREQ(ini_allow_list, "10.0.0.1");
    // At start the same file reads as the defaults.
    EXPECT_EQ(read_listener_settings(false, &m), 0);
    EXPECT_EQ(ini_flags, 0x8006u);
}

TEST_F(Settings, ReaderRefusesMissingTableOrMessage)
{
    const char *m = nullptr;
    EXPECT_EQ(read_ini_settings(nullptr, &m, nullptr, nullptr, 0), -1);
    EXPECT_STREQ(m, "Invalid/NULL ini_settings structure array");
    // With nowhere to put a message the code is -2, which sets this apart from the failures that
    // leave one.
    EXPECT_EQ(read_ini_settings(kiv_ini_settings, nullptr, nullptr, nullptr, 0), -2);
    std::uint32_t n = 0;
    // The target is valid, so the type 9 is all that is wrong here. The empty element at the end
    // of each table marks its end.
    ini_setting bad_type[] = {{9, "Flags", 0, 0, nullptr, 0, 0, 0, &n, 0, 0}, {}};
    EXPECT_EQ(read_ini_settings(bad_type, &m, nullptr, nullptr, 0), -1);
    EXPECT_STREQ(m, "Invalid ini setting type 9");
    ini_setting no_target[] = {{INI_NUMBER, "Flags", 0, 0, nullptr, 0, 0, 0, nullptr, 0, 0}, {}};
    EXPECT_EQ(read_ini_settings(no_target, &m, nullptr, nullptr, 0), -1);
    EXPECT_STREQ(m, "internal error processing ini setting Flags - no destination");
    char text[10];
    // The entry promises a default but its default text is null. That is an error in the table,
    // reported by the reader and not taken as an empty value.
    ini_setting no_default[] = {{INI_STRING, "Path", INI_HAS_DEFAULT, 0, nullptr, 0, 0, 0, text, 10, 0}, {}};
    EXPECT_EQ(read_ini_settings(no_default, &m, nullptr, nullptr, 0), -1);
    EXPECT_STREQ(m, "ini setting Path - missing default");
    // The file holds an empty section from SetUp, so the key is absent and the required mark turns
    // that into a failure.
    ini_setting required[] = {{INI_NUMBER, "Missing", INI_REQUIRED, 0, nullptr, 0, 0, 0, &n, 0, 0}, {}};
    EXPECT_EQ(read_ini_settings(required, &m, nullptr, nullptr, 0), -1);
    EXPECT_STREQ(m, "ini setting Missing cannot be found");
}

TEST_F(Settings, AddressEntriesReadIntoNetworkOrder)
{
    // Starts at 7 so that the final 0 must come from the reader.
    std::uint32_t a = 7;
    ini_setting table[] = {{INI_IPV4, "Bind", INI_HAS_DEFAULT, 0, "", 0, 0, 0, &a, 0, 0}, {}};
    const char *m = nullptr;
    write_settings("Bind = 10.1.2.3\n");
    ASSERT_EQ(read_ini_settings(table, &m, nullptr, nullptr, 0), 0) << m;
    // Looking at the bytes in memory checks the network order on a host of either byte order.
    const auto *b = reinterpret_cast<const unsigned char *>(&a);
    EXPECT_EQ((std::vector<int>{b[0], b[1], b[2], b[3]}), (std::vector<int>{10, 1, 2, 3}));
    write_settings("Bind = 10.1.2.300\n");
    // An address table entry fails the read on a bad value, whereas the listener's IPAddress
    // setting raises an event and goes on.
    EXPECT_EQ(read_ini_settings(table, &m, nullptr, nullptr, 0), -1);
    EXPECT_STREQ(m, "invalid ini setting Bind = 10.1.2.300");
    write_settings("");
    ASSERT_EQ(read_ini_settings(table, &m, nullptr, nullptr, 0), 0);
    // The empty default text stands for address 0.
    EXPECT_EQ(a, 0u);
}

// The return code and the flags are separate expectations, because the reader delivers a value
// even when it fails.
struct flags_case {
    const char *body;
    int rc;
    std::uint32_t flags;
};

TEST_F(Settings, DirectFlagsReaderDefaultsToSixAndAddsMultiProcess)
{
    // Unlike the listener's read, this one keeps bit 0x800 and defaults to 6 instead of 0x8006. In
    // "12abc" the leading 12 is still used, and it already contains the added 4; a number too
    // large for 32 bits leaves 4 alone.
    const flags_case cases[] = {
        {"", 0, 6},
        {"Flags = 0x800\n", 0, 0x804},
        {"Flags = 1\n", 0, 5},
        {"Flags = 12abc\n", -1, 12 | 4},
        {"Flags = 4294967296\n", -1, 4},
        {"Flags = 0x100000001\n", -1, 4},
    };
    for (const flags_case &c : cases) {
        SCOPED_TRACE(c.body);
        write_settings(c.body);
        // An unlikely start value shows that the reader writes its result in every case, failures
        // included.
        std::uint32_t flags = 0xdead;
        EXPECT_EQ(get_flags_from_registry(&flags), c.rc);
        EXPECT_EQ(flags, c.flags);
    }
}

TEST_F(Settings, DirectReadersOfLoggingStringsAndPresence)
{
    // Logging is read leniently: the text after 0x800 is ignored, where the listener's table
    // rejects a number such as 12abc.
    write_settings("Logging = 0x800junk\nLogDir = /var/log/kiv\nEmpty =\n");
    EXPECT_EQ(get_logging_from_registry(), 0x800u);
    // The path has twelve characters, so thirteen bytes are the least that hold it with its
    // terminator.
    char buf[13];
    EXPECT_EQ(get_string_from_registry(buf, sizeof buf, "LogDir"), 0);
    EXPECT_STREQ(buf, "/var/log/kiv");
    char small[12];  // exactly the value's length: no room for the terminator
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(get_string_from_registry(small, sizeof small, "LogDir"), -1);
    // A value that does not fit leaves the caller's buffer untouched, with no partial text.
    EXPECT_EQ(small[0], 'x');
    EXPECT_EQ(check_for_registry_entry("LogDir"), 1);
    EXPECT_EQ(check_for_registry_entry("Nothing"), 0);
    // A key without a value counts as not present, the same as one that is absent.
    EXPECT_EQ(check_for_registry_entry("Empty"), 0);
    EXPECT_EQ(check_for_registry_entry(nullptr), 0);
    write_settings("");
    EXPECT_EQ(get_logging_from_registry(), 0u);
}

TEST_F(Settings, OneSectionReadAnswersAsTheProfileObjectDoes)
{
    // Tricky lines of the grammar: duplicates, empty values, comments,
    // other header styles, a second section of the same name, long lines.
    const std::string long_value(300, 'v');
    // The outcome of each odd line is not written down here. The test holds the section reader to
    // whatever the profile object answers for the same file, so the two must be kept in step.
    write_settings(
        "DSNACL1 =\n"
        "DSNACL1 = first\n"
        "dsnacl1 = second\n"
        "#DSNACL2 = comment\n"
        " DSNACL3 = leading blank\n"
        "DSNACL4\t= tab before  \n"
        "[odbc]\n"
        "DSNACL5 = other style\n"
        "{Settings}\n"
        "DSNACL6 = back again\n"
        "{settings}\n"
        "DSNACL7 = second section\n");
    {
        // The scope closes the stream, so the appended section is on disk before either reader
        // opens the file.
        std::ofstream f(settings_file_path(), std::ios::app);
        f << "{Other}\nDSNACL8 = " << long_value << "\n";
    }
    std::vector<ini_pair> pairs;
    ASSERT_EQ(read_brace_section(settings_file_path(), "Settings", pairs), 0);
    registry *reg = open_registry();
    set_config(reg, settings_file_path());
    // DSNACL3 is asked for with and without its leading blank, to show that both readers treat the
    // blank alike.
    for (const char *key : {"DSNACL1", "DSNACL2", "DSNACL3", " DSNACL3", "DSNACL4", "DSNACL5", "DSNACL6",
                            "DSNACL7", "DSNACL8"}) {
        SCOPED_TRACE(key);
        char value[1024];
        get_profile_string(reg, 0, "Settings", key, "", value, sizeof value);
        const std::string *mine = find_pair(pairs, key);
        // The profile read gives its default, an empty text, for an absent key. An absent pair is
        // therefore compared as empty too, and the test does not tell absent from empty.
        EXPECT_EQ(mine != nullptr ? *mine : std::string(), std::string(value));
    }
    close_registry(reg);
    EXPECT_EQ(read_brace_section("/nonexistent/file.ini", "Settings", pairs), -1);
}

}  // namespace
