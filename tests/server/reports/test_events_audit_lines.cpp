// Event repeat suppression with a test clock, and the audit line and time
// text formats.
#include "reports/audit.h"
#include "reports/events.h"
#include "reports/server_clock.h"
#include "reports/server_stats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The time seen by the repeat logic and stamped into the block. Tests move it forward by hand
// between events, so gaps of minutes cost no real waiting.
std::time_t fake_now = 1'000'000;
std::time_t fake_clock()
{
    return fake_now;
}

// Captures the event stream in a temporary file.
class Events : public ::testing::Test {
protected:
    void SetUp() override
    {
        stream_ = std::tmpfile();
        ASSERT_NE(stream_, nullptr);
        test_set_event_stream(stream_);
        // The held-back count and the last event outlive a test, so they are cleared here;
        // otherwise a first event equal to the last one of an earlier test would be taken for a
        // repeat.
        reset_event_state();
        fake_now = 1'000'000;
        test_set_server_clock(fake_clock);
    }
    void TearDown() override
    {
        // The stream is taken away from the event code before it is closed, so that nothing can be
        // written to a closed file afterwards.
        test_set_event_stream(nullptr);
        reset_event_state();
        test_set_server_clock(nullptr);
        std::fclose(stream_);
    }
    // The lines written since the last call.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        std::fflush(stream_);
        // Reading starts at offset_, the end of the previous read, so each call gives only new
        // lines. The buffer takes 1023 characters; a longer line would come back in pieces.
        std::fseek(stream_, offset_, SEEK_SET);
        char buf[1024];
        while (std::fgets(buf, sizeof buf, stream_) != nullptr) {
            std::string s(buf);
            if (!s.empty() && s.back() == '\n')
                s.pop_back();
            out.push_back(s);
        }
        // The loop above has read up to end of file. That matters because the same stream is
        // written next, and C allows a write after a read only after a seek or at end of file.
        offset_ = std::ftell(stream_);
        return out;
    }
    std::FILE *stream_ = nullptr;
    long offset_ = 0;
};

// Severity and event are fixed, so two calls with the same text are a repeat and a different text
// makes a different event.
void refuse(const char *why)
{
    report_event(nullptr, nullptr, EV_SEVERITY_WARNING, EV_CLIENT_REFUSED, why, nullptr);
}

TEST_F(Events, FiftiethRepeatWritesTheSummaryAndTheNextIsWrittenInFull)
{
    // step: seconds between events; then what each of the events writes.
    refuse("limit");
    EXPECT_EQ(lines(), std::vector<std::string>{"Client refused access - limit"});
    // The first event was written in full and these 49 are only counted. The next one is repeat
    // 50, which writes the summary and starts the count afresh. Steps of one second keep the whole
    // run at 50 seconds, far from the 300 second rule tested below.
    for (int i = 1; i <= 49; ++i) {
        fake_now += 1;
        refuse("limit");
    }
    EXPECT_TRUE(lines().empty()) << "49 repeats are held back";
    fake_now += 1;
    refuse("limit");
    EXPECT_EQ(lines(), std::vector<std::string>{"Last message repeated 50 times"});
    fake_now += 1;
    refuse("limit");
    EXPECT_EQ(lines(), std::vector<std::string>{"Client refused access - limit"});
}

TEST_F(Events, RepeatAfterMoreThan300SecondsWritesTheSummaryOfOne)
{
    // One call of refuse: the seconds to let pass before it, and the lines it must write. An empty
    // list means that the event is held back.
    struct step {
        long gap;
        std::vector<std::string> written;
    };
    // The limit is strict: a gap of 300 is held back, one of 301 is not. A summary replaces the
    // event that causes it and counts it too, so the last step says 2: the one held at 300 and
    // itself. After a summary the next event is written in full, as the third step shows.
    const step steps[] = {
        {0, {"Client refused access - x"}},
        {600, {"Last message repeated 1 times"}},  // 10 minutes later: the summary instead
        {1, {"Client refused access - x"}},
        {300, {}},                                   // exactly 300 seconds: still held back
        {301, {"Last message repeated 2 times"}},
    };
    for (const step &s : steps) {
        fake_now += s.gap;
        refuse("x");
        EXPECT_EQ(lines(), s.written) << "after a gap of " << s.gap;
    }
}

TEST_F(Events, DifferentEventFlushesTheHeldBackCountFirst)
{
    refuse("a");
    refuse("a");
    refuse("a");
    report_event(nullptr, nullptr, EV_SEVERITY_ERROR, EV_GENERAL, "something else", nullptr);
    // Three equal events give one line and two held back. The summary must come before the new
    // text, or it would seem to speak of the wrong message.
    EXPECT_EQ(lines(), (std::vector<std::string>{"Client refused access - a", "Last message repeated 2 times",
                                                 "something else"}));
}

TEST_F(Events, TextsAreFilledInOrderAndNeverUsedAsFormats)
{
    report_event(nullptr, nullptr, 2, EV_DSN_DENIED, "10.0.0.9", "sales");
    // The percent signs must come out as they went in. The missing second text is filled in as
    // empty, which leaves the line ending in " - ".
    report_event(nullptr, nullptr, 2, EV_CLIENT_DENIED, "%s%n%x", nullptr);
    // An event number without a format of its own writes the first text as it stands and drops the
    // second.
    report_event(nullptr, nullptr, 2, 0x12345678, "no format: %d", "ignored");
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Client (10.0.0.9) denied access to DSN 'sales' due to access control rule",
                           "Client (%s%n%x) denied access - ", "no format: %d"}));
}

TEST_F(Events, BlockGetsTheEventTextCutTo511ButNeverTheSummary)
{
    server_stats block {};
    const std::string long_text(600, 'x');
    report_event(&block, nullptr, 1, EV_GENERAL, long_text.c_str(), nullptr);
    // The event stream gets all 600 characters, while the block keeps the first 511.
    EXPECT_EQ(std::string(block.last_event), long_text.substr(0, 511));
    EXPECT_EQ(block.last_event_time, 1'000'000u);
    // 400 seconds is past the limit, so the second report writes only a summary. The block must
    // keep the time of the real event, 1,000,000, and not take 1,000,400.
    fake_now += 400;
    report_event(&block, nullptr, 1, EV_GENERAL, long_text.c_str(), nullptr);  // summary only
    EXPECT_EQ(block.last_event_time, 1'000'000u);
    EXPECT_EQ(lines().back(), "Last message repeated 1 times");
}

// An event number, the two texts given with it and the exact line expected, line end included.
// What the texts mean depends on the event: address and host, data source and user, or a process
// id alone.
struct line_case {
    int event;
    const char *first;
    const char *second;
    const char *line;
};

TEST(AuditLines, EachEventHasItsLineForm)
{
    // A missing host becomes "unknown". Each space or control character becomes one underscore, so
    // a name stays one word in the line. An event without a line form gives a fixed text that does
    // not even carry the time, here "T".
    const line_case cases[] = {
        {AUDIT_CONNECT, "10.0.0.1", "host.example", "T CONNECT 10.0.0.1(host.example)\n"},
        {AUDIT_REFUSED_BY_RULE, "10.0.0.1", nullptr, "T REFUSED_BY_RULE 10.0.0.1(unknown)\n"},
        {AUDIT_REFUSED_MAXCLIENTCONNECT, "1.2.3.4", "a b", "T REFUSED_MAXCLIENTCONNECT 1.2.3.4(a_b)\n"},
        {AUDIT_REFUSED_MAXCONCURRENT, "1.2.3.4", "h", "T REFUSED_MAXCONCURRENT 1.2.3.4(h)\n"},
        {AUDIT_DISCONNECT, "1.2.3.4", "h", "T DISCONNECT 1.2.3.4(h)\n"},
        {AUDIT_REFUSED_BY_DSN_RULE, "sales", "fred", "T REFUSED_BY_DSN_RULE sales(fred)\n"},
        {AUDIT_AUTH_DENIED, "1.2.3.4", "h", "T AUTH_DENIED 1.2.3.4(h)\n"},
        {AUDIT_SERVER_SUSPENDED, "123", nullptr, "T SERVER_SUSPENDED (PID=123)\n"},
        {AUDIT_SERVER_RESUMED, "123", nullptr, "T SERVER_RESUMED (PID=123)\n"},
        {AUDIT_ODBC_CONNECT, "x", "y", "Unrecognised event\n"},
        {99, "x", "y", "Unrecognised event\n"},
        // A line break in a client-given name cannot start a forged line.
        {AUDIT_REFUSED_BY_DSN_RULE, "a\nT CONNECT x", "u\tv", "T REFUSED_BY_DSN_RULE a_T_CONNECT_x(u_v)\n"},
    };
    for (const line_case &c : cases) {
        char line[4096];
        format_audit_line(line, sizeof line, "T", c.event, c.first, c.second);
        EXPECT_STREQ(line, c.line);
    }
}

TEST(AuditLines, EventNamesLookUpBothWays)
{
    EXPECT_STREQ(kivs_event_id2name(7), "REFUSED_BY_DSN_RULE");
    EXPECT_STREQ(kivs_event_id2name(0x20), "SERVER_RESUMED");
    EXPECT_EQ(kivs_event_id2name(9), nullptr);
    EXPECT_EQ(kivs_event_name2id("AUTH_DENIED"), 8);
    // Names are compared with case. 0 stands for an unknown name as well as for null, while an
    // unknown number gives a null name.
    EXPECT_EQ(kivs_event_name2id("auth_denied"), 0);
    EXPECT_EQ(kivs_event_name2id(nullptr), 0);
}

TEST(AuditLines, TimeTextHasDayDateTimeAndZone)
{
    setenv("TZ", "UTC", 1);
    tzset();
    const std::time_t t = 1'700'000'000;  // Tue, 14 Nov 2023 22:13:20 UTC
    char text[128];
    std::tm tm {};
    kiv_localtime_string(text, sizeof text, &t, &tm, 0);
    EXPECT_STREQ(text, "Tue, 14 Nov 2023 22:13:20 UTC");
    EXPECT_EQ(tm.tm_hour, 22);
    // With the last argument set the zone is left out but the space before it stays. The tm result
    // is optional and may be null.
    kiv_localtime_string(text, sizeof text, &t, nullptr, 1);
    EXPECT_STREQ(text, "Tue, 14 Nov 2023 22:13:20 ");
    // Eight bytes hold seven characters and the terminator: the text is cut, not dropped, and
    // remains a valid string.
    kiv_localtime_string(text, 8, &t, nullptr, 0);
    EXPECT_STREQ(text, "Tue, 14");
    // In a POSIX TZ value the sign is reversed: -3 lies ahead of UTC. So 22:13:20 becomes 01:13:20
    // on the next day, and weekday and date must change with it.
    setenv("TZ", "XYZ-3", 1);  // three hours east of UTC
    tzset();
    kiv_localtime_string(text, sizeof text, &t, nullptr, 0);
    EXPECT_STREQ(text, "Wed, 15 Nov 2023 01:13:20 XYZ");
    // The zone belongs to the whole process, so it is put back for the tests that follow; tzset
    // makes the C library take up the change.
    unsetenv("TZ");
    tzset();
}

}  // namespace
