// A connection string read the way the ODBC driver manager reads it before
// it connects (unixODBC 2.3.11, SQLDriverConnect): the one reading that the
// client, the server's data-source rules and its audit record share, so
// that what they check is what the driver manager opens.
//
// The grammar, pair by pair:
// - blanks (the C locale's white space) and ';' before a name are skipped;
// - the name is everything up to the next '=' (';' included, so "x;DSN=a"
//   names "x;DSN"); without a following '=' reading ends;
// - a value that starts with '{' runs to the next '}' that is not doubled,
//   "}}" standing for one '}'; a brace never closed takes the rest of the
//   text; whatever follows the closing brace starts the next pair;
// - any other value runs to the next ';' or the end. Nothing is trimmed.
//
// Names compare without regard to case. Of two pairs of one name the later
// value counts. A DSN pair after a DRIVER or FILEDSN pair, and a DRIVER or
// FILEDSN pair after a DSN pair, are dropped by the driver manager (the
// first of the two kinds decides); such pairs are still reported, marked.
#pragma once

#include <string_view>

struct qm_dm_pair {
    std::string_view name;   // as written
    std::string_view value;  // without its braces, "}}" read as "}"
    bool dropped;            // the driver manager ignores it (see above)
};

using qm_dm_pair_fn = void (*)(const qm_dm_pair &pair, void *context);

// Reads the NUL-terminated text, calling visit for every pair in text order;
// the views point into text, which is rewritten in place where a braced
// value holds "}}" (so the caller's buffer is spent, and the caller wipes
// it when it held a password). Returns the number of pairs; 0 for a null
// text or visit.
int qm_dm_read_pairs(char *text, qm_dm_pair_fn visit, void *context);
