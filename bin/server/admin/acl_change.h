// What the access-list pages share: the change guard's token taken out of a
// form or a link before the page reads its own fields, the frame of the
// change pages (logon, template, fields, guard), the checked write with the
// lists' messages, and the success page.
#pragma once

#include "admin/http_forms.h"

#include "registry.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct http_request;
struct uri_entry;

inline constexpr char ACL_UPDATE_OK[] = "Access Update Successful\r\n";

// Takes every field named KIVS_CHANGE_TOKEN_FIELD out of pairs; the value of
// the first, or none.
std::optional<std::string> take_change_token(attr_pairs *pairs);

// The query without its token: every '&'-separated segment named
// KIVS_CHANGE_TOKEN_FIELD goes, the first one's value (decoded) into *token;
// the other segments stay as they came, joined by '&'.
std::string take_query_token(std::string_view query, std::optional<std::string> *token);

// The frame of a change page before it acts on anything: the administrator
// logon, the row's template into tmpl, then for a POST the body split into
// *pairs, for a GET the query (without its token) into *query (none without
// a query); then the change guard. 1: go on; otherwise the handler's result
// (0: the page or the status is set; -1: the status is, 403 from the guard).
int acl_change_frame(const uri_entry *row, http_request *request, char *page, std::size_t *length,
                     std::vector<char> *tmpl, attr_pairs *pairs, std::optional<std::string> *query);

// One field of a change form acted on: true, or false with the page set (the
// change stops there, the fields before it staying written).
using acl_field_change = bool (*)(registry *reg, http_request *request, const attr_pair &field, char *page,
                                  std::size_t *length);

// A change page that takes a form (POST): the frame, then change for each
// field in order, then the success page when every field went through; the
// handler's result.
int acl_change_each_field(const uri_entry *row, http_request *request, char *page, std::size_t *length,
                          acl_field_change change);

// A key of {Settings} as the profile object reads it (size bytes, "" by
// default): true, or false with the internal-error page (a settings file
// that cannot be read).
bool acl_read_setting(registry *reg, const char *key, std::size_t size, std::string *value, char *page,
                      std::size_t *length);

// "Failed to add item %s to list - list full" as the page.
void acl_list_full(std::string_view item, char *page, std::size_t *length);

// Writes key = value (kivs_write_setting): true; false with the page set: a
// line too long gives the list-full page for added_item (a removal, without
// one, gives internal error 3), a failed write or read-back internal error 3.
bool acl_write_setting(registry *reg, const char *key, const std::string &value, const char *added_item,
                       char *page, std::size_t *length);

// The success page: the template with "&kiv_text;" as ACL_UPDATE_OK, less
// its last character; the change is announced.
void acl_success_page(const std::vector<char> &tmpl, char *page, std::size_t *length);

// The position of the first ',', '|' or control character of text (which
// would shift or split the fields of a data-source rule), or npos.
std::size_t acl_rule_breaker(std::string_view text);
