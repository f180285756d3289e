// Case-insensitive comparison and bounded copying of NUL-terminated text.
//
// The names carry the qm_ prefix on purpose: this library is loaded into other
// people's processes, and a function named like a libc one would interpose on
// the application's own calls.
#pragma once

#include <cstddef>

// Compares byte by byte after lower-casing both bytes; stops at the first
// difference or at the end of a. Returns the difference of the two lower-cased
// bytes taken as unsigned values, 0 when equal. The same pointer twice is 0.
int qm_strcasecmp(const char *a, const char *b);

// As qm_strcasecmp, looking at no more than n bytes.
int qm_strncasecmp(const char *a, const char *b, std::size_t n);

// Copies at most size - 1 characters of text into buffer and always ends it
// with a NUL. A null text stores an empty string; a null buffer or a size
// below 1 writes nothing. Returns the room left after the copied characters
// (size - copied), 0 when nothing could be written.
int safe_strcpy(char *buffer, const char *text, int size);
