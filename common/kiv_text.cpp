/*
 * Trims ini lines, converts between bytes and hexadecimal text, and hands out the installation
 * directory. The routines share no changing state and take no output buffer sizes, so each output
 * buffer must already be large enough.
 */
#include "kiv_text.h"

#include "kiv_paths.h"

#include <cstring>

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";
// A reference to the array keeps its size; a pointer would make sizeof give the pointer's size.
constexpr const auto &install_path = kiv_paths::product_dir;
static_assert(sizeof install_path == kiv_install_path_size);

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

int hex_value(char c)
{
    // strchr also finds the terminator, so without this test '\0' would decode as 16.
    const char *p = c != '\0' ? std::strchr(hex_digits, c) : nullptr;
    return p != nullptr ? static_cast<int>(p - hex_digits) : -1;
}

}  // namespace

void remove_leadtrail_whitespace(char *text)
{
    if (text == nullptr || text[0] == '\0')
        return;
    std::size_t n = std::strlen(text);
    if (text[n - 1] == '\n')
        text[--n] = '\0';
    std::size_t lead = 0;
    while (lead < n && is_blank(text[lead]))
        ++lead;
    if (lead > 0) {
        // The extra byte moves the terminator along with the text.
        std::memmove(text, text + lead, n - lead + 1);
        n -= lead;
    }
    if (n >= 2 && is_blank(text[n - 1]))
        text[n - 1] = '\0';
}

std::size_t string_asc_to_hex(const unsigned char *bytes, std::size_t length, char *out)
{
    if (out == nullptr)
        return 0;
    if (bytes == nullptr)
        length = 0;
    for (std::size_t i = 0; i < length; ++i) {
        out[2 * i] = hex_digits[bytes[i] >> 4];
        out[2 * i + 1] = hex_digits[bytes[i] & 0x0F];
    }
    out[2 * length] = '\0';
    return 2 * length;
}

std::size_t string_hex_to_asc(const char *text, unsigned char *out)
{
    if (out == nullptr)
        return 0;
    std::size_t n = 0;
    if (text != nullptr) {
        for (; text[2 * n] != '\0'; ++n) {
            const int high = hex_value(text[2 * n]);
            // The second digit is read only after a valid first, so the scan cannot step past the
            // terminator.
            const int low = high >= 0 ? hex_value(text[2 * n + 1]) : -1;
            if (low < 0)
                break;
            out[n] = static_cast<unsigned char>(high << 4 | low);
        }
    }
    out[n] = '\0';
    return n;
}

void kiv_get_install_path(char *out)
{
    if (out != nullptr)
        std::memcpy(out, install_path, sizeof install_path);
}
