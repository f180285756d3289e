// Base64 (RFC 4648 alphabet) for the HTTP Basic logon.
//
// Decoding reads the leading run of alphabet characters and stops at the
// first other character, so "=" padding and anything after it end the text.
// The length routine and the decoder count that run with one shared scan, so
// a buffer of base64decode_len(text) bytes always holds what base64decode
// writes for the same text.
#pragma once

#include <cstddef>

// Bytes needed to decode text, the terminator included: with n leading
// alphabet characters, ((n + 3) / 4) * 3 + 1. A null text needs 1.
std::size_t base64decode_len(const char *text);

// Decodes text into buffer and ends it with a NUL; returns the number of
// decoded bytes (the terminator not counted). A null buffer or text gives 0
// and writes nothing.
std::size_t base64decode(char *buffer, const char *text);

// As base64decode, without the terminator.
std::size_t base64decode_binary(char *buffer, const char *text);

// Characters needed to encode length bytes, the terminator included:
// ((length + 2) / 3) * 4 + 1; 0 when that does not fit in a size_t.
std::size_t base64encode_len(std::size_t length);

// Encodes length bytes of data as padded Base64 without line breaks, ends the
// text with a NUL and returns its length; 0 and nothing written for a null
// argument or a length whose text would not fit in a size_t.
std::size_t base64encode(char *buffer, const void *data, std::size_t length);
std::size_t base64encode_binary(char *buffer, const void *data, std::size_t length);
