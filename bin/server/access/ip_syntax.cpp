/*
 * Checks dotted IPv4 text, alone or followed by a slash and a mask. check_range does the work in
 * one pass over a pointer range, so the same code can judge a whole string or just the part before
 * a slash. kivs_check_netip_mask uses the position where the first check stopped to find the
 * slash, then checks each side.
 */
#include "access/ip_syntax.h"

#include <cstring>

namespace {

// The check of kivs_check_ip_address over [text, end).
int check_range(const char *text, const char *end, int strict, const char **bad)
{
    if (bad != nullptr)
        *bad = nullptr;
    const char *p = text;
    while (p < end && *p == ' ')
        ++p;
    int dots = 0;
    int digits = 0;  // in the current part
    int value = 0;
    int parts = 0;
    bool after_dot = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            // Stopping here also keeps value small, so a long run of digits cannot overflow it.
            // For "300" the scan ends at the last 0, where the value passes 255.
            if (++digits > 3 || value > 255)
                break;
            if (digits == 1)
                ++parts;
            after_dot = false;
        } else if (c == '.') {
            if (after_dot || ++dots > 3)
                break;
            after_dot = true;
            digits = 0;
            value = 0;
        } else {
            break;
        }
    }
    if (p < end) {
        if (bad != nullptr)
            *bad = p;
        return -1;
    }
    if (!strict)
        return 0;
    // Counting dots alone is not enough: ".1.2.3" and "1.2.3." have three dots but only three
    // parts.
    return dots == 3 && parts == 4 ? 0 : -1;
}

}  // namespace

int kivs_check_ip_address(const char *text, int strict, const char **bad)
{
    if (text == nullptr) {
        if (bad != nullptr)
            *bad = nullptr;
        return 0;
    }
    return check_range(text, text + std::strlen(text), strict, bad);
}

int kivs_check_netip_mask(const char *text, int strict, const char **bad)
{
    const char *stop = nullptr;
    const int rc = kivs_check_ip_address(text, strict, &stop);
    if (rc != 0 && stop != nullptr && *stop == '/') {
        if (strict && check_range(text, stop, strict, nullptr) != 0) {
            if (bad != nullptr)
                *bad = nullptr;
            return -1;
        }
        return kivs_check_ip_address(stop + 1, strict, bad);
    }
    if (bad != nullptr)
        *bad = stop;
    return rc;
}
