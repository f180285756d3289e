// The syntax check of IPv4 address items, with an optional "/" and dotted
// mask, used to validate settings and to class list items as addresses.
#pragma once

// 0 when text is an address (null is 0): leading blanks skipped, then digits
// and dots only, at most three digits and a value of at most 255 a part, no
// dot after a dot, at most three dots. Any other character (a blank included)
// gives -1 with *bad (when given) pointing to it. With strict the text must
// also have four parts (-1 with *bad null otherwise).
int kivs_check_ip_address(const char *text, int strict, const char **bad);

// As kivs_check_ip_address; when that stops at a "/", the rest after the "/"
// is checked the same way (as a mask) and decides. With strict the part
// before the "/" must have four parts as well (-1 with *bad null otherwise),
// so that "10/255.0.0.0" or "/0.0.0.0" never pass for a network.
int kivs_check_netip_mask(const char *text, int strict, const char **bad);
