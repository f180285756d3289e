// One read of a whole brace-style section, for the settings that span many
// keys (the enumerated DSNACL1 .. DSNACLn), so that a large count never makes
// the reader open the file once per possible key. The lines are read by the
// profile object's own grammar (support/registry.h).
#pragma once

#include "registry.h"
#include "settings/ini_settings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using ini_pair = registry_pair;

// The key lines of section {section} of file, in file order. 0, or -1 when
// the file cannot be opened (errno set).
int read_brace_section(const char *file, const char *section, std::vector<ini_pair> &out);

// The first non-empty value of key among pairs (as the profile object
// answers), or null.
const std::string *find_pair(const std::vector<ini_pair> &pairs, const char *key);

// One item of an enumerated setting: the number k of its key <key>k and its
// value, cut to the 1023 characters a single read of it would give.
struct enumerated_item {
    std::uint32_t number;
    std::string value;
};

// The items <key>1 .. <key>count among pairs, in the order of k: for each k
// the first non-empty value (as the profile object answers a read of the
// key); keys of other spellings ("<key>01") and empty values give none.
std::vector<enumerated_item> enumerated_items(const std::vector<ini_pair> &pairs, const char *key,
                                              std::uint32_t count);

// The item as the listener takes it: exactly INI_ENUM_FIELDS
// comma-separated fields, padded with empty ones or cut after the last
// (trace, may be null, notes either with the item's key).
std::string enumerated_fields(const std::string &item, const char *key, ini_trace_fn trace);

// The items joined with "," as the listener's reader keeps them in a target
// of target_size bytes (terminator included): each item made exactly INI_ENUM_FIELDS
// comma-separated fields (padded with empty ones, or cut), an item that
// would not fit skipped (a smaller later one may still fit), each skip
// counted in *skipped when given. trace (printf-style) may be null.
std::string join_enumerated(const std::vector<enumerated_item> &items, const char *key, std::size_t target_size,
                            ini_trace_fn trace, std::size_t *skipped = nullptr);
