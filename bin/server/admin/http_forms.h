// Form fields and POST bodies, shared by every page handler that takes a
// form.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct http_request;

// One form field: the name as it came, the value decoded once.
struct attr_pair {
    std::string name;
    std::string value;
};
using attr_pairs = std::vector<attr_pair>;

// Cuts "name=value&name=value..." (a query or a form body, as it came) into
// fields in order: blanks, carriage returns and line feeds before a name are
// skipped, the name runs to '=', the value to the next '&' or the end and is
// then decoded (urlunencode); names are not decoded. Fields named exactly "x"
// or "y" (the coordinates of an image button) are dropped. 0, or -1 (*pairs
// empty) for a length below 1, text left that holds no name, or a field
// without '='.
int split_form_fields(const char *text, std::size_t length, attr_pairs *pairs);

// Frees the fields (their values wiped first: a form may carry a secret).
void freeup_attr_pairs(attr_pairs *pairs);

// The body of a POST into buffer (of size bytes, HTTP_POST_SIZE for the
// pages): 0 with *body pointing into buffer and *length its bytes, or -1
// with the request's status set. The body in hand with the request is used
// first (2048 bytes or more: 413); otherwise one read comes within 2 s (none:
// 400). Header lines that arrive after the request are parsed into its
// fields and skipped; without a Content-Length field one more read may add
// to the text; while the Content-Length is larger than the text, more reads
// add to it. Every read waits at most 2 s and never past the request's
// deadline, and a read that brings nothing, fails or times out ends the
// reading: Content-Length never sizes anything. A text that fills the
// buffer: 413. A request still incomplete at its deadline: status 0, so
// that the connection is closed unanswered.
int read_post_data(http_request *request, char *buffer, std::size_t size, const char **body, std::size_t *length);
