// ODBC connection strings: parsing into name/value pairs, look-up, editing,
// merging and writing back as text.
//
// Grammar of the text: pairs of name '=' value. The name is everything up to
// the next '=' (semicolons and blanks included); without a following '='
// parsing ends. The value runs to the next ';' (consumed) or the end. For the
// name DRIVER and names beginning with VRQTARGET or REMOTESTRING (any case) a
// value starting with '{' is the text up to the next '}' (no nesting), and the
// character after the '}' is consumed as the separator; a brace never closed
// takes the rest of the text and ends parsing. Nothing is trimmed.
//
// All memory of a parsed string (pairs, names, values, list nodes) lives on
// the memory handle passed to the calls. Texts handed out stay valid until
// that handle is released, even after the pair is edited or deleted.
#pragma once

#include "qm_list.h"
#include "qm_mem.h"

#include <cstdint>

struct con_str {
    std::int32_t count;  // pairs added since the string was made, less deleted ones
    qm_list *pairs;      // con_str_pair records, in order of first appearance
};

struct con_str_pair {
    char *name;   // upper-cased when the pair was added (renames keep the case given)
    char *value;  // possibly empty, never none
};

// Length value for NUL-terminated text (SQL_NTS).
inline constexpr int con_str_nts = -3;

// parse_connection_string flag: do not add DSN=DEFAULT when the text names
// no DSN, DRIVER or FILEDSN.
inline constexpr int CON_STR_NO_DEFAULT_DSN = 0x1;

// count 0, no pairs.
void init_con_str(con_str *cs);

// Empties cs and parses text into it. length is the number of bytes of text,
// or con_str_nts for NUL-terminated text; only those bytes are read, and an
// embedded NUL ends the text. An empty text or a lone ";" gives no pairs at
// all. Otherwise, when no DSN, DRIVER or FILEDSN pair was seen and flags lacks
// CON_STR_NO_DEFAULT_DSN, the pair DSN=DEFAULT is added. A repeated name keeps
// its first position and takes the later value.
// Returns 0; -1 (and no pairs) for a negative length other than con_str_nts,
// a none con_str or handle, or when memory runs out. A none text is empty.
int parse_connection_string(con_str *cs, qm_mem_handle *mh, const char *text, int length, int flags);

// The value of the first pair whose name equals name in any case; "" for an
// empty value; none when absent or when cs has no pairs.
const char *get_attribute_value(const con_str *cs, const char *name);

// Replaces the value of an existing pair of that name (any case) by a copy of
// value, or adds a new pair with the upper-cased name at the end.
// Returns 0; 1 when value or name is none; -1 when memory runs out.
int append_pair(con_str *cs, const char *name, const char *value, qm_mem_handle *mh);

// Replaces the value of the first pair of that name by a copy of value.
// Returns the copy; none when the pair is absent, value is none or memory
// runs out.
const char *modify_connection_string(con_str *cs, const char *name, const char *value, qm_mem_handle *mh);

// Renames the first pair of old_name to new_name as given (not upper-cased),
// unless a pair of new_name exists. Empty or none names do nothing.
void replace_connection_string(con_str *cs, const char *old_name, const char *new_name, qm_mem_handle *mh);

// Renames the first pair of old_name to new_name whether or not new_name
// exists. Returns the new name's copy, or none when old_name is absent, a
// name is none or memory runs out.
const char *change_connection_string(con_str *cs, const char *old_name, const char *new_name, qm_mem_handle *mh);

// Removes the first pair of that name and lowers the count. An empty or none
// name does nothing.
void delete_connection_string(con_str *cs, const char *name, qm_mem_handle *mh);

// For each source pair: every target pair of that name takes a copy of the
// source value; a name the target lacks is added with append_pair. The
// source's values therefore win.
void merge_connection_string(con_str *target, const con_str *source, qm_mem_handle *mh);

// Writes cs as text into out (size bytes, always NUL-terminated): pairs in
// order, DRIVER left out when a DSN pair exists, Description (any case)
// always left out; DRIVER and the VRQTARGET and REMOTESTRING families as
// "NAME={value};", others as "NAME=value;". Writing stops before the first
// pair that would not fit together with the final NUL.
// Returns out; a constant "" (out not written) when cs has no pairs, out is
// none or size is below 1.
const char *generate_connection_string(const con_str *cs, char *out, int size);

// As generate_connection_string, but written for the driver manager's
// reading (dm_con_str.h): a value that holds ';' or begins with '{', and the
// DRIVER family's values, go in braces with each '}' doubled, so every value
// reads back whole.
const char *generate_connection_string_dm(const con_str *cs, char *out, int size);

// Writes every pair as "NAME=value;" except one named ODBCDM (any case),
// within size bytes as generate_connection_string does.
// Returns out, or a constant "" as generate_connection_string does.
const char *generate_connection_string_ex(const con_str *cs, char *out, int size);

// Writes every pair as "NAME=value" followed by a NUL, and a second NUL after
// the last, the form the driver manager's configuration calls take. Stops
// before a pair that would not fit together with the final NUL; no pairs
// gives two NULs. Returns out; none for a none out or a size below 2.
const char *generate_connection_string_config(const con_str *cs, char *out, int size);
