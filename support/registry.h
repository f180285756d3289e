// The profile object: reads and rewrites ini files.
//
// One file may mix three header styles, so that our own sections (in braces)
// live beside the driver manager's (in square brackets) without being taken for
// data sources:
//   style 0  {name}      style 1  (name)      style 2 and any other  [name]
//
// The file grammar, as read here:
//   - a line is read in pieces of at most 255 bytes, each piece taken as a line;
//     one trailing line feed is removed;
//   - '#' first: a comment;
//   - '{', '(' or '[' first: a header; its name runs to the first closing
//     character of its style, the rest is ignored; a line opening with the
//     wanted style but missing its closing character is ignored;
//   - otherwise, inside a section, a key line: the key runs from the first
//     character to the first '=' with the blanks before '=' removed (leading
//     blanks belong to the key); the value follows the '=' without its leading
//     blanks, and a returned value also loses its trailing blanks;
//   - section names and keys compare without regard to case; values have no
//     quoting.
//
// The object keeps no file open between calls.
#pragma once

#include <string>
#include <vector>

// A profile-reading function with the shape of the driver manager's
// SQLGetPrivateProfileString: (section, key, default, out, out size, file).
using registry_ini_function = int (*)(const char *section, const char *key,
                                      const char *default_value, char *out,
                                      int out_size, const char *file_name);

struct registry {
    char file_name[256];             // "odbc.ini" when made
    char dsn[256];                   // data-source name, empty when made
    registry_ini_function ini_function;  // answers square-bracket reads when set
    char error_text[512];            // the last failure
};

// A new object (file "odbc.ini", no data source, no ini function), or null
// when memory is short. The caller frees it with close_registry.
registry *open_registry();

// Frees the object; null is allowed.
void close_registry(registry *reg);

// Sets the file name, cut to 255 characters (null: empty).
void set_config(registry *reg, const char *file_name);

// Sets the data-source name used by get_default, cut to 255 characters.
void set_dsn(registry *reg, const char *dsn);

// Sets or (with null) clears the ini function.
void set_ini_function(registry *reg, registry_ini_function function);

// Puts the value of key in section (header style as above) into out, cut to
// out_size - 1 characters and NUL-ended; when the key is missing or its value
// empty, the default. A square-bracket read with an ini function set asks the
// function (file name "ODBC.INI") and never touches the file.
// Returns 0, or -1 when the file cannot be opened (out then holds the default);
// the reason is in registry_error.
int get_profile_string(registry *reg, int style, const char *section, const char *key,
                       const char *default_value, char *out, int out_size);

// Rewrites the file with key set to value in section: a key already there gets
// the new value; a new key goes at the end of the section (before the next
// header, followed by an empty line, or appended at the end of the file). A
// section that is missing or holds no line gets nothing and the call still
// returns 0. Lines outside the section are kept as they were.
// The new contents go to a new file beside the old one, made with the old
// file's mode and owner, which is renamed into place; the previous version
// stays as the file name followed by "~". Any failure returns -1 with the
// reason in registry_error and leaves the file as it was. A key or value
// holding a carriage return or line feed is refused. Never uses the ini
// function.
int set_profile_string(registry *reg, int style, const char *section, const char *key,
                       const char *value);

// The key of the data source's square-bracket section when a data-source name
// is set, else of the brace section {default}; empty when missing. Returns out.
char *get_default(registry *reg, const char *key, char *out, int out_size);

// One key line of a section as the reader sees it: the key without the
// blanks before '=', the value without its leading and trailing blanks
// (possibly empty).
struct registry_pair {
    std::string key;
    std::string value;
};

// Every key line of section (header style as above) in file order, from one
// read of the file, so that settings spanning many keys never make a caller
// open the file once per key. Never uses the ini function. Returns 0, or -1
// when the file cannot be opened (out then empty; reason in registry_error).
int get_profile_section(registry *reg, int style, const char *section,
                        std::vector<registry_pair> &out);

// The error text of the last failing call ("" for a null object).
const char *registry_error(registry *reg);
