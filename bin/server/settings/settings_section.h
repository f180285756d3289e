// One read of a whole brace-style section, for the settings that span many
// keys (the enumerated DSNACL1 .. DSNACLn), so that a large count never makes
// the reader open the file once per possible key. The lines are read by the
// profile object's own grammar (support/registry.h).
#pragma once

#include "registry.h"

#include <string>
#include <vector>

using ini_pair = registry_pair;

// The key lines of section {section} of file, in file order. 0, or -1 when
// the file cannot be opened (errno set).
int read_brace_section(const char *file, const char *section, std::vector<ini_pair> &out);

// The first non-empty value of key among pairs (as the profile object
// answers), or null.
const std::string *find_pair(const std::vector<ini_pair> &pairs, const char *key);
