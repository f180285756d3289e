// Small text routines of the odbc.ini module: trimming an ini line, the
// upper-case hexadecimal encoding, and the installation directory.
#pragma once

#include <cstddef>

// Trims text in place for ini-line comparison: an empty or null text is left
// alone; otherwise one final line feed is removed, then every leading blank
// and tab, and then, only when at least two characters remain, one final
// blank or tab (a single character, not a run).
void remove_leadtrail_whitespace(char *text);

// Writes length bytes as 2 * length upper-case hexadecimal digits, high half
// first, and a terminator: out needs 2 * length + 1 bytes. Returns the number
// of digits written (0 for a null argument, out then untouched or empty).
std::size_t string_asc_to_hex(const unsigned char *bytes, std::size_t length, char *out);

// Decodes pairs of upper-case hexadecimal digits of text into bytes and
// terminates the bytes: out needs strlen(text) / 2 + 1 bytes. Decoding stops
// at the first pair that is not two of "0123456789ABCDEF" (lower case
// included: the encoding is upper case only) and at a lone last digit.
// Returns the number of bytes decoded.
std::size_t string_hex_to_asc(const char *text, unsigned char *out);

// The installation directory, "/usr/local/quillmar/kiv/", with its
// terminator; out needs kiv_install_path_size bytes.
inline constexpr std::size_t kiv_install_path_size = 25;
void kiv_get_install_path(char *out);
