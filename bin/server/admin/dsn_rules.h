// The data-source rules (DSNACL with DSNACL1 .. DSNACLn) as the
// administrator edits them: each rule is "name,allow part,deny part", the
// items of a part separated by '|'. The pages read the rules as the
// listener does (one read of {Settings}, the first non-empty value of each
// key, the same three fields), so what they show is what is in force.
#pragma once

#include "settings/ini_settings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One rule as the pages read it.
struct dsnacl_list_node {
    std::uint32_t max_items = 0;  // the most '|'-separated items of the allow or the deny part
    std::string dsn;              // the rule's name
    std::string allow;            // the allow part
    std::string deny;             // the deny part
    std::uint32_t number = 0;     // k of its key DSNACLk
};

// The number n of rules DSNACL states (0 when empty, not a whole number, or
// 4294967295) with the non-empty rules among DSNACL1 .. DSNACLn in *list, in
// key order; trace (printf-style, may be null) gets each key read and the
// item counts. -1 after the internal-error page when the settings file
// cannot be read.
long long read_dsnacl_list(std::vector<dsnacl_list_node> *list, char *page, std::size_t *length, ini_trace_fn trace);

// Removes item from a '|'-separated part: its first whole occurrence (at
// the start or after a '|', ending at a '|', a blank or the end) with the
// blanks after it and the '|' before it (for the first item, the '|' after
// it). 0, or -1 when it is not there.
int remove_acl_item(std::string *part, std::string_view item);

// The rule form of the access-list page: every rule with its removal links
// and add fields, the select of the system data sources that have no rule,
// the field for a new rule; token is the change guard's.
std::string dsn_rule_form(const std::vector<dsnacl_list_node> &rules, std::string_view token);
