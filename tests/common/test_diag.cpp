// Diagnostic records: who posts them, their texts, their numbering.
#include <gtest/gtest.h>

#include <sql.h>

#include <cstdio>
#include <string>

#include "diag.h"

namespace {

// Posts errors into a diagnostic header and reads them back by number to check text, origin,
// copying, length limits and numbering. Each test of the fixture has its own header, and
// clear_error_list releases its records at the end, even after a failed check. Several tests post
// all their cases to one header, so the record number goes up with each case.
struct DiagTest : ::testing::Test {
    diag_header h{};
    // -1 is also the value that clear_error_list puts back, so a test starts as if the header had
    // just been cleared.
    void SetUp() override { h.error_remaining = -1; }
    void TearDown() override { clear_error_list(&h); }

    // A missing record fails the test but still gives an empty record to refer to, so the checks
    // that follow do not dereference null. The reference holds only until the list is cleared.
    const diag_record &rec(int n)
    {
        const diag_record *r = diag_get_record(&h, n);
        EXPECT_NE(r, nullptr) << "record " << n;
        static const diag_record empty{};
        return r ? *r : empty;
    }
};

TEST_F(DiagTest, SetReturnCodeRecordsCodeAndMarksIt)
{
    EXPECT_EQ(set_return_code(&h, SQL_SUCCESS_WITH_INFO), 1);
    EXPECT_EQ(h.return_code, 1);
    EXPECT_EQ(h.flags & DIAG_RETURN_CODE_SET, DIAG_RETURN_CODE_SET);
    EXPECT_EQ(set_return_code(&h, -1), -1);
    EXPECT_EQ(h.return_code, -1);
}

TEST(Diag, SetReturnCodeWithNullHeaderReturnsZero)
{
    EXPECT_EQ(set_return_code(nullptr, -1), 0);
}

TEST(Diag, SetReturnCodeKeepsSixteenBits)
{
    diag_header h{};
    // Only the low 16 bits of 0x12345 remain, 0x2345; the top bit of these is clear, so the result
    // is positive.
    EXPECT_EQ(set_return_code(&h, 0x12345), 0x2345);
}

TEST_F(DiagTest, ComponentFollowsFlagsInOrder)
{
    struct Case {
        unsigned long flags;
        const char *component;
    };
    // The pairs of flags show the precedence: copied wins over client, client over server, and
    // server over common. A bit outside these four counts as no origin at all.
    const Case cases[] = {
        {DIAG_COPIED, ""},
        {DIAG_COPIED | DIAG_FROM_CLIENT | DIAG_FROM_SERVER, ""},
        {DIAG_FROM_CLIENT, "Quillmar ODBC (Client)"},
        {DIAG_FROM_CLIENT | DIAG_FROM_SERVER | DIAG_FROM_COMMON, "Quillmar ODBC (Client)"},
        {DIAG_FROM_SERVER, "Quillmar ODBC (Server)"},
        {DIAG_FROM_SERVER | DIAG_FROM_COMMON, "Quillmar ODBC (Server)"},
        {DIAG_FROM_COMMON, "Quillmar ODBC (Common)"},
        {0, "Quillmar ODBC"},
        {0x10, "Quillmar ODBC"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Stops at a failed post, because a missing record would shift the numbers of all later
        // cases.
        ASSERT_EQ(post_error(&h, c.flags, 1, 0, nullptr, nullptr, 0, 0, "ISO 9075", "HY000", "x%d", 1), 0);
        const diag_record &r = rec(++n);
        EXPECT_STREQ(r.component, c.component) << "flags " << c.flags;
        // Copied text gets no bracketed prefix, not even an empty pair. A server error becomes
        // "[Quillmar ODBC (Server)]x1", a copied one just "x1".
        const std::string prefix = (c.flags & DIAG_COPIED) ? "" : "[" + std::string(c.component) + "]";
        EXPECT_EQ(std::string(r.message), prefix + "x1") << "flags " << c.flags;
    }
}

TEST_F(DiagTest, GivenComponentWinsOverFlags)
{
    post_error(&h, DIAG_FROM_CLIENT, 1, 0, "Driver X", nullptr, 0, 0, nullptr, "01000", "hi");
    EXPECT_STREQ(rec(1).component, "Driver X");
    EXPECT_STREQ(rec(1).message, "[Driver X]hi");
}

TEST_F(DiagTest, ClassOriginBySelector)
{
    const struct {
        int selector;
        // Only 1 and 0 name a standard; a value on either side of them, 2 or -1, gives UNKNOWN.
        const char *text;
    } cases[] = {{1, "ISO 9075"}, {0, "ODBC 3.0"}, {2, "UNKNOWN"}, {-1, "UNKNOWN"}};
    int n = 0;
    for (const auto &c : cases) {
        post_error(&h, 0, c.selector, 0, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr);
        EXPECT_STREQ(rec(++n).class_origin, c.text) << c.selector;
    }
}

TEST_F(DiagTest, FieldsAreCopiedAndAbsentOnesStayNull)
{
    char sqlstate[] = "42S02";
    char server[] = "srv";
    post_error(&h, DIAG_FROM_SERVER, 0, 3, nullptr, server, 1234, 7, "ODBC 3.0", sqlstate, "t");
    // The caller's buffers are overwritten after the post, so the checks below pass only if the
    // record holds copies.
    sqlstate[0] = 'X';
    server[0] = 'X';
    const diag_record &r = rec(1);
    EXPECT_STREQ(r.sqlstate, "42S02");
    EXPECT_STREQ(r.server_name, "srv");
    EXPECT_STREQ(r.subclass_origin, "ODBC 3.0");
    EXPECT_EQ(r.column, 3);
    EXPECT_EQ(r.native, 1234);
    EXPECT_EQ(r.row, 7);

    // Absent texts stay null with one exception: the server name becomes an empty string, so a
    // reader need not test it for null.
    post_error(&h, 0, 1, 0, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr);
    const diag_record &bare = rec(2);
    EXPECT_EQ(bare.sqlstate, nullptr);
    EXPECT_EQ(bare.subclass_origin, nullptr);
    EXPECT_EQ(bare.message, nullptr);
    ASSERT_NE(bare.server_name, nullptr);
    EXPECT_STREQ(bare.server_name, "");
}

TEST_F(DiagTest, EmptyServerNameGivesEmpty)
{
    post_error(&h, 0, 1, 0, nullptr, "", 0, 0, nullptr, nullptr, "m");
    EXPECT_STREQ(rec(1).server_name, "");
}

TEST_F(DiagTest, MessageIsCutAt1023Characters)
{
    const std::string text(2000, 'a');
    post_error(&h, DIAG_FROM_CLIENT, 1, 0, nullptr, nullptr, 0, 0, nullptr, "HY000", "%s", text.c_str());
    const std::string m = rec(1).message;
    // The limit includes the prefix: "[Quillmar ODBC (Client)]" takes 24 characters, which leaves
    // 999 of the 2000 letters.
    EXPECT_EQ(m.size(), 1023u);
    EXPECT_EQ(m.rfind("[Quillmar ODBC (Client)]aaa", 0), 0u);
}

TEST_F(DiagTest, OverlongComponentIsCutAndMessageStaysBounded)
{
    const std::string comp(3000, 'c');
    post_error(&h, 0, 1, 0, comp.c_str(), nullptr, 0, 0, nullptr, nullptr, "tail");
    const std::string m = rec(1).message;
    // The opening bracket and 1022 letters fill the message, so neither the closing bracket nor
    // the text fits. The component field itself is stored in full.
    EXPECT_EQ(m.size(), 1023u);
    EXPECT_EQ(m[0], '[');
    EXPECT_EQ(m.find("tail"), std::string::npos);
    EXPECT_EQ(std::string(rec(1).component).size(), 3000u);
}

TEST_F(DiagTest, PercentInComponentStaysText)
{
    // The component must never become part of the format: "%s" and "%n" would then take arguments
    // that were not passed, and only "%d" in the message has one.
    post_error(&h, 0, 1, 0, "Drv %s %n %d", nullptr, 0, 0, nullptr, "HY000", "value %d", 5);
    EXPECT_STREQ(rec(1).message, "[Drv %s %n %d]value 5");
}

TEST_F(DiagTest, CopiedPeerTextKeepsItsBytesAndIsNotInterpreted)
{
    const char *peer = "[Other][Driver] 100%s done %x";
    // Peer text goes in as an argument of "%s", so its own percent signs are plain characters.
    post_error(&h, DIAG_COPIED, 1, 0, nullptr, nullptr, 0, 0, nullptr, "HY000", "%s", peer);
    EXPECT_STREQ(rec(1).message, peer);
}

TEST_F(DiagTest, ServerMessageForm)
{
    void *p = reinterpret_cast<void *>(0x1234);
    post_error(&h, DIAG_FROM_SERVER, 1, 0, nullptr, nullptr, 0, 0, "ISO 9075", "HY000",
               "General error: find_statement_in_list() (Failed to remove descriptor %p)", p);
    char expect[256];
    // Built with the same library's "%p", since the spelling of a pointer differs between
    // platforms.
    std::snprintf(expect, sizeof expect,
                  "[Quillmar ODBC (Server)]General error: find_statement_in_list() (Failed to remove descriptor %p)",
                  p);
    EXPECT_STREQ(rec(1).message, expect);
}

TEST_F(DiagTest, RecordsNumberedInOrderAndAgainFromOneAfterClear)
{
    post_error(&h, 0, 1, 0, nullptr, nullptr, 1, 0, nullptr, "01000", "first");
    post_error(&h, 0, 1, 0, nullptr, nullptr, 2, 0, nullptr, "01000", "second");
    set_return_code(&h, 1);
    EXPECT_EQ(h.record_count, 2);
    EXPECT_EQ(rec(1).native, 1);
    EXPECT_EQ(rec(2).native, 2);
    EXPECT_EQ(diag_get_record(&h, 3), nullptr);
    // Numbers start at 1, so 0 is out of range just as 3 is with two records.
    EXPECT_EQ(diag_get_record(&h, 0), nullptr);

    // These values differ from the cleared state, so the checks can tell a field that is reset
    // from one that is kept.
    h.error_remaining = 2;
    h.error_next = 2;
    h.handle_type = 3;
    clear_error_list(&h);
    EXPECT_EQ(h.records, nullptr);
    EXPECT_EQ(h.record_count, 0);
    // The mark for a set return code goes with the other flags, although the code itself is kept.
    EXPECT_EQ(h.flags, 0u);
    EXPECT_EQ(h.error_remaining, -1);
    // Kept across a clear.
    EXPECT_EQ(h.return_code, 1);
    EXPECT_EQ(h.error_next, 2);
    EXPECT_EQ(h.handle_type, 3);

    post_error(&h, 0, 1, 0, nullptr, nullptr, 3, 0, nullptr, "01000", "third");
    // Numbering starts again at 1, and the count does not include the cleared records.
    EXPECT_EQ(h.record_count, 1);
    EXPECT_EQ(rec(1).native, 3);
}

TEST(Diag, PostWithNullHeaderPostsNothing)
{
    // With nowhere to store a record the post returns -1, where a successful one returns 0.
    EXPECT_EQ(post_error(nullptr, 0, 1, 0, nullptr, nullptr, 0, 0, nullptr, "HY000", "x"), -1);
    clear_error_list(nullptr);  // harmless
}

}  // namespace
