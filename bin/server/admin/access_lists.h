// The address lists AllowList and DenyList as the administrator edits them:
// the page that shows them (with the data-source rules, dsn_rules.h) and
// the two pages that add and remove an item, and the list surgery they use.
// Items are separated by blanks.
#pragma once

#include <string>
#include <string_view>

// 1 when one of list's items equals item without regard to case, 0 when
// none does, -2 without list or item.
int ip_exists_in_list(const char *list, const char *item);

// list without its first whole item equal to item (one that begins at the
// start or after a blank and ends at a blank or the end), the blanks around
// it kept, the blanks at the start dropped; without such an item the list
// as it was.
std::string remove_list_item(std::string_view list, std::string_view item);
