// The URI table: every request is dispatched through it to a page handler.
// The first row whose uri equals the request's path exactly (case counts)
// is used.
#pragma once

#include <cstddef>
#include <cstdint>

struct http_request;
struct uri_entry;

// A page handler: on entry *length is 64000 and the request's status 200;
// it returns >= 0 when it has produced its answer (the status and *length
// page bytes), < 0 on failure (the error page of the request's status
// follows unless the status is 0: the handler has sent its answer).
using uri_handler = int (*)(const uri_entry *row, http_request *request, char *page, std::size_t *length);

struct uri_entry {
    const char *uri;
    uri_handler handler;
    const char *template_name;  // in the templates directory, or null
    std::uint32_t flags;        // URI_GIF, URI_NO_CACHE, URI_PNG (http_answer.h)
};

// The rows, ended by an all-empty row.
extern const uri_entry uri_table[];

// The index of the row for the request's path, or -1.
int fn_index_from_uri(const uri_entry *table, const http_request *request);
