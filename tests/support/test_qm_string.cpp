/*
 * Pins down the case-blind comparisons by the sign of their results and safe_strcpy by its return
 * value, its cut and its terminator, using one eight-byte buffer refilled with 'X' wherever
 * untouched bytes must show.
 */
#include "qm_string.h"

#include <gtest/gtest.h>

#include <cstring>

struct CaseCompare {
    const char *a;
    const char *b;
    std::size_t n;  // 0: qm_strcasecmp
    int sign;
};

TEST(CaseInsensitiveCompare, OrdersAsLowerCasedUnsignedBytes)
{
    const CaseCompare cases[] = {
        {"Driver", "DRIVER", 0, 0},
        {"VRQTARGETDSN", "VRQTARGET", 9, 0},
        {"VRQTARGETDSN", "VRQTARGET", 0, 1},
        {"abc", "abd", 0, -1},
        {"", "", 0, 0},
        {"", "a", 0, -1},
        {"a", "", 0, 1},
        {"\xe9", "a", 0, 1},  // bytes compare unsigned
        {"[", "a", 0, -1},    // '[' lies between 'Z' and 'a': no folding
        {"abc", "ABX", 2, 0},
        {"x", "y", 0, -1},
    };
    for (const auto &c : cases) {
        const int r = c.n ? qm_strncasecmp(c.a, c.b, c.n) : qm_strcasecmp(c.a, c.b);
        // Reduces r to -1, 0 or 1, so a table row fixes the order and not the size of the
        // difference.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b << " n=" << c.n;
    }
    const char *same = "SamE";
    EXPECT_EQ(qm_strcasecmp(same, same), 0);
    EXPECT_EQ(qm_strcasecmp("a", "B"), 'a' - 'b');
}

TEST(SafeStrcpy, CutsToBufferAndAlwaysTerminates)
{
    char buf[8];
    std::memset(buf, 'X', sizeof buf);
    // The result is the size less the characters copied: 4 - 3 = 1 here, 8 - 2 = 6 below.
    EXPECT_EQ(safe_strcpy(buf, "abcdef", 4), 1);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'X');

    EXPECT_EQ(safe_strcpy(buf, "ab", 8), 6);
    EXPECT_STREQ(buf, "ab");

    EXPECT_EQ(safe_strcpy(buf, nullptr, 8), 8);
    EXPECT_STREQ(buf, "");

    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(safe_strcpy(buf, "abc", 0), 0);
    EXPECT_EQ(buf[0], 'X');
    EXPECT_EQ(safe_strcpy(nullptr, "abc", 8), 0);
}
