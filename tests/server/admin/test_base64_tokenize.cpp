// Base64, the tokenizers, the 32-bit number reader and the address syntax.
#include "admin/base64.h"
#include "settings/ini_settings.h"
#include "access/ip_syntax.h"
#include "admin/server_util.h"
#include "admin/tokenize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The expected bytes are a std::string, compared by length, so they are not tied to a terminating
// null.
struct decode_case {
    const char *text;
    std::string bytes;
};

// The announced length is an upper bound with room for a terminator. For Zm9vYg== it is 7, while
// the decoder returns 4, writes a null at index 4 and must leave the guard at index 7 alone.
TEST(Base64, DecodesStopsAtFirstNonAlphabetCharacterAndFitsTheAnnouncedLength)
{
    const decode_case cases[] = {
        {"", ""},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},            // padding ends the text
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"dXNlcjpwYXNz", "user:pass"},
        {"Zm9v YmFy", "foo"},           // a blank ends it too
        {"Zm9vYg==Zm9v", "foob"},        // text after the padding is not read
        {"QQ", "A"},
        {"QUI", "AB"},
        {"Q", ""},                       // a lone sixth of a byte gives nothing
        {"+/+/", std::string("\xfb\xff\xbf", 3)},
    };
    for (const decode_case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t need = base64decode_len(c.text);
        // A guard byte after the announced length shows any overrun.
        std::vector<char> buffer(need + 1, '\x5a');
        const std::size_t n = base64decode(buffer.data(), c.text);
        EXPECT_EQ(std::string(buffer.data(), n), c.bytes);
        EXPECT_EQ(buffer[n], '\0');
        EXPECT_LT(n, need);
        EXPECT_EQ(buffer[need], '\x5a');
    }
}

// Every started group of four alphabet characters counts as three bytes, plus one for the
// terminator: a run of 5 gives two groups and 7. Padding is outside the run, so six characters
// with two signs behind them also give 7. A null text is treated like an empty one.
TEST(Base64, DecodeLengthFollowsTheAlphabetRun)
{
    EXPECT_EQ(base64decode_len(""), 1u);
    EXPECT_EQ(base64decode_len("Zm9v"), 4u);
    EXPECT_EQ(base64decode_len("Zm9vY"), 7u);
    EXPECT_EQ(base64decode_len("Zm9vYg=="), 7u);
    EXPECT_EQ(base64decode_len(nullptr), 1u);
}

TEST(Base64, BinaryDecodeWritesNoTerminator)
{
    char buffer[8];
    // The fill shows which bytes were written: the third one must still be x. As the data itself
    // starts with a null, the returned count is the one way to know its length.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(base64decode_binary(buffer, "AAE="), 2u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '\x01');
    EXPECT_EQ(buffer[2], 'x');
}

TEST(Base64, EncodeRoundTripsEveryRemainderLength)
{
    // The explicit length is needed because the data starts with a null byte. Lengths 0 to 15
    // cover each remainder of a division by three several times.
    const std::string data("\x00\x01\xfe\xffhello world", 15);
    for (std::size_t len = 0; len <= data.size(); ++len) {
        SCOPED_TRACE(len);
        std::vector<char> text(base64encode_len(len));
        const std::size_t n = base64encode(text.data(), data.data(), len);
        // The announced length includes the terminator and the returned count does not: four bytes
        // encode to 8 characters in a buffer of 9.
        EXPECT_EQ(n + 1, text.size());
        EXPECT_EQ(text[n], '\0');
        std::vector<char> back(base64decode_len(text.data()));
        EXPECT_EQ(base64decode_binary(back.data(), text.data()), len);
        EXPECT_EQ(std::string(back.data(), len), data.substr(0, len));
    }
    // A round trip would also pass if both directions shared the same wrong alphabet, so one known
    // text is compared literally.
    char text[16];
    base64encode(text, "foob", 4);
    EXPECT_STREQ(text, "Zm9vYg==");
}

// Zero cannot be confused with a real length, since even empty data needs one byte for the
// terminator. The encoder has to refuse as well, before it reads beyond the single character
// given.
TEST(Base64, EncodeLengthThatWouldOverflowIsRefused)
{
    EXPECT_EQ(base64encode_len(SIZE_MAX), 0u);
    char text[4];
    EXPECT_EQ(base64encode(text, "x", SIZE_MAX), 0u);
}

// The first call passes the text and the later ones null, with the position kept in save between
// them. The text must be a writable array, and each token is copied out before the next call.
std::vector<std::string> all_tokens(char *text, const char *delimiters)
{
    std::vector<std::string> out;
    char *save = nullptr;
    for (char *t = safe_stretok(text, delimiters, &save); t != nullptr; t = safe_stretok(nullptr, delimiters, &save))
        out.emplace_back(t);
    return out;
}

// Three commas make four tokens, the last one empty, and an empty text still gives one empty
// token. In the last case each character of the delimiter string separates on its own.
TEST(Tokenizer, AdjacentAndTrailingDelimitersGiveEmptyTokens)
{
    char a[] = "a,,b,";
    EXPECT_EQ(all_tokens(a, ","), (std::vector<std::string>{"a", "", "b", ""}));
    char b[] = "";
    EXPECT_EQ(all_tokens(b, ","), (std::vector<std::string>{""}));
    char c[] = "one two|three";
    EXPECT_EQ(all_tokens(c, " |"), (std::vector<std::string>{"one", "two", "three"}));
}

// The result is not simply the number of filled slots: it is one more, capped at the number of
// slots. With three slots, "a" gives 2 and "a|b" gives 3.
struct split_case {
    const char *text;
    int slots;
    int result;
    std::vector<const char *> expect;  // null: the slot is empty
};

TEST(SplitString, LastSlotTakesTheRestAndEverySlotIsTheCallersToFree)
{
    const split_case cases[] = {
        {"a|b|c|d", 3, 3, {"a", "b", "c|d"}},
        {"a|b", 3, 3, {"a", "b", nullptr}},
        {"a", 3, 2, {"a", nullptr, nullptr}},
        {"a|b|c", 1, 1, {"a|b|c"}},
        {"a||", 3, 3, {"a", "", ""}},
        {"", 2, 2, {"", nullptr}},
    };
    for (const split_case &c : cases) {
        SCOPED_TRACE(c.text);
        // The slots start with a non-null value, so one that the function forgot to clear is not
        // taken for an empty slot.
        std::vector<char *> slots(c.slots, reinterpret_cast<char *>(1));
        const std::string before(c.text);
        EXPECT_EQ(split_string("|", c.slots, slots.data(), c.text), c.result);
        EXPECT_EQ(before, c.text);
        for (int i = 0; i < c.slots; ++i) {
            if (c.expect[i] == nullptr) {
                EXPECT_EQ(slots[i], nullptr) << i;
            } else {
                ASSERT_NE(slots[i], nullptr) << i;
                EXPECT_STREQ(slots[i], c.expect[i]);
            }
            std::free(slots[i]);  // each slot is its own block (ASan checks)
        }
    }
}

// Each call lacks one thing: the text, the slots or the delimiters.
TEST(SplitString, RefusesMissingArguments)
{
    char *slots[2] = {};
    EXPECT_EQ(split_string("|", 2, slots, nullptr), -1);
    EXPECT_EQ(split_string("|", 0, slots, "a"), -1);
    EXPECT_EQ(split_string(nullptr, 2, slots, "a"), -1);
}

struct number_case {
    const char *text;
    std::uint32_t value;
    const char *rest;  // what is left after the digits
};

// Base 0 takes the base from the prefix, so 010 is 8 and 0x8006 is 32774. Values above 32 bits
// stop at 4294967295 instead of wrapping, so 0x100000001 does not become 1, while a minus sign
// wraps: -2 gives 4294967294. Without digits the value is 0 and the end stays at the start of the
// text.
TEST(SettingsNumber, ReadsWith32BitStrtoulSemantics)
{
    const number_case cases[] = {
        {"0", 0, ""},
        {"32774", 32774, ""},
        {"0x8006", 0x8006, ""},
        {"0X1F90", 8080, ""},
        {"010", 8, ""},
        {"12abc", 12, "abc"},
        {"4294967294", 4294967294u, ""},
        {"4294967295", 4294967295u, ""},
        {"4294967296", 4294967295u, ""},
        {"0x100000001", 4294967295u, ""},
        {"99999999999999999999999", 4294967295u, ""},
        {"-1", 4294967295u, ""},
        {"-2", 4294967294u, ""},
        {" 7", 7, ""},
        {"abc", 0, "abc"},
        {"--1", 0, "--1"},
        {"- 1", 0, "- 1"},
    };
    for (const number_case &c : cases) {
        SCOPED_TRACE(c.text);
        const char *end = nullptr;
        EXPECT_EQ(kivs_strtoul32(c.text, &end, 0), c.value);
        EXPECT_STREQ(end, c.rest);
    }
}

struct ip_case {
    const char *text;
    int strict;
    int result;
    const char *bad;  // the rest from the bad character, or null
};

TEST(AddressSyntax, StrictCheckWantsFourPartsAndNamesTheBadCharacter)
{
    const ip_case cases[] = {
        {"192.168.1.5", 1, 0, nullptr},
        {"  10.0.0.1", 1, 0, nullptr},
        {"10.0.0.0/255.0.0.0", 1, 0, nullptr},
        {"10.0.0", 1, -1, nullptr},
        {"10.0.0", 0, 0, nullptr},
        {"1.2.3.", 1, -1, nullptr},
        {"256.1.1.1", 1, -1, "6.1.1.1"},
        {"1234.1.1.1", 1, -1, "4.1.1.1"},
        {"1..2.3", 1, -1, ".2.3"},
        {"1.2.3.4.5", 1, -1, ".5"},
        {"1.2.3.4 ", 1, -1, " "},
        {"10.0.0.0/255.x.0.0", 1, -1, "x.0.0"},
        {"host.example", 1, -1, "host.example"},
        {"1.2.3.4,5.6.7.8", 1, -1, ",5.6.7.8"},
    };
    for (const ip_case &c : cases) {
        SCOPED_TRACE(c.text);
        // Reset for each case, so a pointer from the case before cannot pass for this one's
        // answer.
        const char *bad = nullptr;
        EXPECT_EQ(kivs_check_netip_mask(c.text, c.strict, &bad), c.result);
        if (c.bad == nullptr)
            EXPECT_EQ(bad, nullptr);
        else
            EXPECT_STREQ(bad, c.bad);
    }
}

TEST(ServerUtil, SymlinkTestAndProcessorInfo)
{
    char dir[] = "/tmp/qm_slink_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/f";
    const std::string link = std::string(dir) + "/l";
    // If the file could not be created, close gets -1 and fails, so this one check covers both
    // calls.
    ASSERT_EQ(close(creat(file.c_str(), 0600)), 0);
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(is_slink(link.c_str()), 1);
    EXPECT_EQ(is_slink(file.c_str()), 0);
    // A path that does not exist and a null path both count as "not a link" rather than as an
    // error.
    EXPECT_EQ(is_slink((std::string(dir) + "/none").c_str()), 0);
    EXPECT_EQ(is_slink(nullptr), 0);
    // The link and the file go first because rmdir removes an empty directory only.
    unlink(link.c_str());
    unlink(file.c_str());
    rmdir(dir);
    int count = 0;
    int speed = 0;
    // Both values are 1 whatever the machine; starting them at 0 shows that the call really sets
    // them.
    kiv_get_processor_info(&count, &speed);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(speed, 1);
}

}  // namespace
