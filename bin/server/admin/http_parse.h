// Parsing one request: the request line, the header fields, the body; and
// the URL decoding that form values get.
//
// The query is kept as it came: form values are decoded once, each by
// itself, when split_form_fields cuts them (http_forms.h), so that "%2541"
// reads "%41" and an encoded '&' never splits a value.
#pragma once

#include <cstddef>

struct http_request;

// Where parsing stands in the received data.
struct http_cursor {
    const char *data;
    std::size_t left;
};

// Parses data (at most the one receive) into request: 0, or -1 with the
// status set (400 malformed request line, 405 method outside the table, 501
// method of the table other than GET and POST); -1 with the status unchanged
// for no data.
int parse_request(const char *data, std::size_t length, http_request *request);

// The request line at the cursor: 0, or -1 with the status set.
int parse_method(http_cursor *cursor, http_request *request);

// One header field at the cursor: 1 stored (or dropped, for a name outside
// the table) and more may follow, 0 no further field (no ':' left), -1 a name
// without value at the end of the data (the header block ends).
int store_hd_field(http_cursor *cursor, http_request *request);

// Decodes text in place: carriage returns and line feeds are dropped, '+'
// becomes a blank, '%' and two characters become the byte their hexadecimal
// value gives (a non-hexadecimal first character gives 0, which ends the
// text); a '%' with fewer than two characters after it stays as it is.
void urlunencode(char *text);
