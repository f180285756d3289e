// Logon scrambling: round trips in both variants, the pair layout, fillers
// that are never 0, and the bounded form used on blocks from a peer.
#include "logon_scramble.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Pairs a scramble mode with the mode that undoes it, so each round trip runs over both variants;
// name only labels a failure.
struct variant {
    const char *name;
    int scramble;
    int unscramble;
};

constexpr variant variants[] = {
    {"first", FAZE_SCRAMBLE_1, FAZE_UNSCRAMBLE_1},
    {"second", FAZE_SCRAMBLE_2, FAZE_UNSCRAMBLE_2},
};

// Every byte value 1..255, twice, so each value meets many positions.
std::string all_bytes()
{
    std::string s;
    for (int round = 0; round < 2; ++round)
        for (int c = 1; c < 256; ++c)
            s.push_back(static_cast<char>(c));
    return s;
}

// Scrambles plain in a buffer of exactly 2n + 1 bytes.
std::vector<char> scrambled(const std::string &plain, int mode)
{
    // Scrambling works in place and turns n characters into 2n bytes and a terminator: "secret1"
    // takes 15 bytes. The 0x7f filling makes a terminator that was not written show up, where a
    // zeroed buffer would hide it.
    std::vector<char> buffer(2 * plain.size() + 1, '\x7f');
    // faze gets no length, so the terminator has to be copied along to mark the end of the text.
    std::memcpy(buffer.data(), plain.c_str(), plain.size() + 1);
    faze(buffer.data(), mode);
    return buffer;
}

// The edge cases are no text at all, one character, bytes above 0x7f, which are negative where
// char is signed, and one character repeated far beyond any password's length.
const std::string texts[] = {
    "",
    "a",
    "secret1",
    "p\xc3\xa4ssw\xc3\xb6rd \xff\x80\x81",
    "DSN=sales;UID=fred;PWD=x;y=z",
    std::string(4096, 'Q'),
    all_bytes(),
};

}  // namespace

TEST(LogonScramble, RoundTripRestoresTheTextInBothVariants)
{
    for (const variant &v : variants) {
        for (const std::string &plain : texts) {
            SCOPED_TRACE(std::string(v.name) + " variant, length " + std::to_string(plain.size()));
            std::vector<char> buffer = scrambled(plain, v.scramble);
            faze(buffer.data(), v.unscramble);
            EXPECT_EQ(std::string(buffer.data()), plain);
        }
    }
}

TEST(LogonScramble, ScrambledTextIsPairsOfNonZeroBytesThenTheTerminator)
{
    for (const variant &v : variants) {
        for (const std::string &plain : texts) {
            SCOPED_TRACE(std::string(v.name) + " variant, length " + std::to_string(plain.size()));
            const std::vector<char> buffer = scrambled(plain, v.scramble);
            // No 0 byte before the end: strlen sees all 2n bytes.
            EXPECT_EQ(std::strlen(buffer.data()), 2 * plain.size());
            EXPECT_EQ(buffer[2 * plain.size()], '\0');
        }
    }
}

TEST(LogonScramble, FillersDifferBetweenRunsWhileTheTransformedBytesDoNot)
{
    // Equal characters throughout, so differences between two runs can only come from the fillers.
    const std::string plain(64, 'k');
    for (const variant &v : variants) {
        SCOPED_TRACE(v.name);
        const std::vector<char> a = scrambled(plain, v.scramble);
        const std::vector<char> b = scrambled(plain, v.scramble);
        bool fillers_differ = false;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(a[2 * i], b[2 * i]) << "transformed byte " << i;
            // Even offsets hold the transformed bytes, odd offsets the fillers. Two fillers may
            // agree by chance, so one difference among the 64 is enough.
            fillers_differ = fillers_differ || a[2 * i + 1] != b[2 * i + 1];
        }
        EXPECT_TRUE(fillers_differ);
        EXPECT_NE(std::string(a.data()), std::string(b.data()));
    }
}

TEST(LogonScramble, TransformDependsOnPositionAndVariant)
{
    const std::string plain(16, 'k');
    const std::vector<char> first = scrambled(plain, FAZE_SCRAMBLE_1);
    const std::vector<char> second = scrambled(plain, FAZE_SCRAMBLE_2);
    bool positions_differ = false;
    bool variants_differ = false;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_NE(first[2 * i], 'k');
        // Every input byte is 'k', so a result that differs from the first can only come from its
        // position.
        positions_differ = positions_differ || first[2 * i] != first[0];
        variants_differ = variants_differ || first[2 * i] != second[2 * i];
    }
    EXPECT_TRUE(positions_differ);
    EXPECT_TRUE(variants_differ);

    // A text scrambled with one variant does not read back with the other.
    std::vector<char> crossed = scrambled("secret1", FAZE_SCRAMBLE_1);
    faze(crossed.data(), FAZE_UNSCRAMBLE_2);
    EXPECT_STRNE(crossed.data(), "secret1");
}

TEST(LogonScramble, Faze2IsTheSecondVariantOfFaze)
{
    std::vector<char> buffer = scrambled("secret2", FAZE_SCRAMBLE_2);
    // The second argument picks the direction: 0 unscrambles, 1 scrambles.
    faze2(buffer.data(), 0);
    EXPECT_STREQ(buffer.data(), "secret2");
    // Seven characters need 15 bytes once scrambled; the copy of 8 below brings the terminator
    // too.
    std::vector<char> other(2 * 7 + 1);
    std::memcpy(other.data(), "secret2", 8);
    faze2(other.data(), 1);
    faze(other.data(), FAZE_UNSCRAMBLE_2);
    EXPECT_STREQ(other.data(), "secret2");
}

TEST(LogonScramble, UnknownModeAndNullTextChangeNothing)
{
    // The array has 7 bytes while scrambling needs 13, so the calls below must not write to it.
    // faze_block reports the unknown mode with -1.
    char text[] = "secret";
    faze(text, 4);
    faze(text, -1);
    EXPECT_STREQ(text, "secret");
    faze(nullptr, FAZE_SCRAMBLE_2);
    EXPECT_EQ(faze_block(text, sizeof text, 7), -1);
    EXPECT_STREQ(text, "secret");
}

// The connect block of the client: "xx", the scrambled string, its
// terminator and two zero bytes, 2 * (n + 1) + 3 bytes; the server finds the
// prefix and unscrambles the rest in place.
TEST(LogonScramble, ConnectBlockLayoutRoundTrips)
{
    const std::string remote = "DSN=sales;UID=fred;PWD=\xe9t\xe9";
    const std::size_t n = remote.size();
    // Here n is 26, so the block has 57 bytes. The 0x55 filling means that every zero at the end
    // has to be written by someone.
    std::vector<char> block(2 * (n + 1) + 3, '\x55');
    block[0] = 'x';
    block[1] = 'x';
    std::memcpy(block.data() + 2, remote.c_str(), n + 1);
    // The size passed leaves out the prefix: 2n + 3 bytes, two more than the scrambled text and
    // its terminator need.
    ASSERT_EQ(faze_block(block.data() + 2, block.size() - 2, FAZE_SCRAMBLE_2), 0);
    // faze_block has put the terminator at index 2 + 2n; these are the two bytes after it, the
    // last of the block.
    block[2 + 2 * n + 1] = '\0';
    block[2 + 2 * n + 2] = '\0';
    EXPECT_EQ(std::strlen(block.data()), 2 + 2 * n);
    EXPECT_EQ(block.size(), 2 * n + 5);

    ASSERT_EQ(std::strncmp(block.data(), "xx", 2), 0);
    ASSERT_EQ(faze_block(block.data() + 2, block.size() - 2, FAZE_UNSCRAMBLE_2), 0);
    EXPECT_EQ(std::string(block.data() + 2), remote);
}

TEST(LogonScramble, BoundedFormRefusesTooSmallBuffersAndNeverReadsPastTheBlock)
{
    // 13 bytes are the least that "secret" can be scrambled in.
    char exact[2 * 6 + 1] = "secret";
    EXPECT_EQ(faze_block(exact, sizeof exact, FAZE_SCRAMBLE_1), 0);
    EXPECT_EQ(faze_block(exact, sizeof exact, FAZE_UNSCRAMBLE_1), 0);
    EXPECT_STREQ(exact, "secret");

    // One byte short: the call must refuse before it writes, so the text is still whole
    // afterwards.
    char small[2 * 6] = "secret";
    EXPECT_EQ(faze_block(small, sizeof small, FAZE_SCRAMBLE_1), -1);
    EXPECT_STREQ(small, "secret");

    // A peer's block without a terminator: read within its size, terminated.
    std::vector<char> block(9, 'A');
    // Nine bytes hold four whole pairs, which become four characters; the odd ninth byte yields
    // none.
    EXPECT_EQ(faze_block(block.data(), block.size(), FAZE_UNSCRAMBLE_2), 0);
    EXPECT_EQ(std::strlen(block.data()), 4u);

    EXPECT_EQ(faze_block(nullptr, 4, FAZE_UNSCRAMBLE_2), -1);
    EXPECT_EQ(faze_block(block.data(), 0, FAZE_UNSCRAMBLE_2), -1);
}

TEST(LogonScramble, WipeClearsTheBuffer)
{
    // sizeof counts the terminator, so all 8 bytes are wiped.
    char password[] = "secret1";
    kiv_wipe(password, sizeof password);
    for (char c : password)
        EXPECT_EQ(c, '\0');
    kiv_wipe(nullptr, 5);
}
