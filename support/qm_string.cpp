/*
 * Locale-independent ASCII text helpers; both comparisons share one loop, the unbounded one
 * passing the largest size_t as its limit.
 */
#include "qm_string.h"

namespace {

unsigned char lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

int qm_strncasecmp(const char *a, const char *b, std::size_t n)
{
    // Two null pointers also compare equal here, without being read.
    if (a == b)
        return 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = lower(static_cast<unsigned char>(a[i]));
        const unsigned char cb = lower(static_cast<unsigned char>(b[i]));
        // When both strings end together this returns 0 and stops the loop from reading past them.
        if (ca != cb || ca == '\0')
            return static_cast<int>(ca) - static_cast<int>(cb);
    }
    return 0;
}

int qm_strcasecmp(const char *a, const char *b)
{
    return qm_strncasecmp(a, b, static_cast<std::size_t>(-1));
}

int safe_strcpy(char *buffer, const char *text, int size)
{
    if (buffer == nullptr || size < 1)
        return 0;
    int copied = 0;
    if (text != nullptr)
        while (copied < size - 1 && text[copied] != '\0') {
            buffer[copied] = text[copied];
            ++copied;
        }
    buffer[copied] = '\0';
    // For "abc" and size 8 this is 5, which includes the NUL's byte.
    return size - copied;
}
