// One read of a whole brace-style section, for the settings that span many
// keys (the enumerated DSNACL1 .. DSNACLn), so that a large count never makes
// the reader open the file once per possible key.
//
// The lines are read by the same grammar as the support library's profile
// object (support/registry.h): pieces of at most 255 bytes, '#' comments,
// headers in the three styles, the key up to '=' without the blanks before
// it, the value without its leading and trailing blanks, names compared
// without regard to case, the first section of the name that holds a line.
#pragma once

#include <string>
#include <vector>

struct ini_pair {
    std::string key;
    std::string value;  // may be empty; a lookup skips empty values
};

// The key lines of section {section} of file, in file order. 0, or -1 when
// the file cannot be opened (errno set).
int read_brace_section(const char *file, const char *section, std::vector<ini_pair> &out);

// The first non-empty value of key among pairs (as the profile object
// answers), or null.
const std::string *find_pair(const std::vector<ini_pair> &pairs, const char *key);
