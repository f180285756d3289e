// Address lists: allow and deny lists of IPv4 addresses or networks (and, in
// the per-data-source rules, user names), built from a delimited text and
// matched against a client's address or user.
//
// An item is an address when it is four dotted decimal parts, optionally
// followed by "/" and a four-part dotted mask (255.255.255.255 without one).
// An item that starts like an address (a digit first, or any "/") but is
// not one, such as "10.0.0.300", "10.0.0.0/24" or "192.168.1", is a bad
// address: it is reported when the list is built, matches no address, and
// still counts as an address item of an allow list, so a mistyped network
// narrows access instead of opening it to everyone. Any other item is a name.
#pragma once

#include <cstdint>

struct ip_acl_entry {
    std::int32_t address[4];  // most significant part first; 0 for a name
    std::int32_t mask[4];     // 0 for a name
    char *name;               // the item's text when it is not an address
    ip_acl_entry *next;       // next item in text order
    std::int32_t bad_address; // 1: a bad address (name holds its text)
};

// The server's address lists in force (AllowList and DenyList): the start-up
// builds them, the listener rebuilds them when the settings change and adds
// to the deny list when it denies a client on its own.
extern ip_acl_entry *kivs_allow_list;
extern ip_acl_entry *kivs_deny_list;

// kivs_check_access_control kinds.
inline constexpr int ACL_DENY_ONLY = 0x1;      // only the deny list is consulted
inline constexpr int ACL_MATCH_NAMES = 0x2;    // name items are compared with the value
inline constexpr int ACL_KIND_ADDRESS = 0;     // a client address
inline constexpr int ACL_KIND_USER = ACL_DENY_ONLY | ACL_MATCH_NAMES;  // a user name

// Frees *list, then builds a new list from text cut at any of delimiters
// (runs count as one; null delimiters mean a blank). An empty text gives an
// empty list. Returns 0; -1 with *message for a null text or list pointer or
// when memory runs out (what was built so far stays in *list for
// kivs_free_ip_acl). *message points to a process-wide 512-byte buffer; on
// success it is null, or names the last bad address item, each of which is
// also reported as an event.
int kivs_create_ip_acl(const char *delimiters, const char *text, ip_acl_entry **list, const char **message);

// Frees every item of *list and empties it. 0, or -1 for a null pointer.
int kivs_free_ip_acl(ip_acl_entry **list);

// 1 when value is allowed, 0 when refused. The deny list is read first: the
// first matching item refuses. With ACL_DENY_ONLY that is all (allowed).
// Otherwise the first matching allow item allows; no match refuses when the
// allow list holds an address item (bad ones included), else allows.
// Matching: a name item (and a bad address) matches, only with
// ACL_MATCH_NAMES, a value equal to its text (case-sensitive); an address
// item matches when every part of the value, masked, equals the address
// masked. Under ACL_MATCH_NAMES a value that is not a dotted address (a user
// name) is never matched by an address item.
int kivs_check_access_control(const char *value, const ip_acl_entry *allow, const ip_acl_entry *deny,
                              int kind);

// Reads up to four "."-separated decimal parts of text into parts (leading
// number of each, as atol reads it, clamped to the 32-bit range); missing
// parts are 0. Returns 0, or -1 for a null argument.
int convert_string_to_quadint(const char *text, std::int32_t parts[4]);
