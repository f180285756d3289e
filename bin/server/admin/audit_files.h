// The audit files of LogDir as the audit pages and the graph see them: the
// current "qmkiv_access.log" and the dated "qmkiv_access_DD_MM_YYYY.log"
// files the trail is moved to each day (reports/audit.h).
//
// A name from a request is never made into a path until it equals, byte for
// byte, a name read from LogDir whose entry is a regular file (lstat: a
// symbolic link planted under an audit name is neither listed, shown nor
// plotted), so "../" and the like never reach a path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct http_request;

inline constexpr char AUDIT_CURRENT_NAME[] = "qmkiv_access.log";
inline constexpr char AUDIT_NAME_BASE[] = "qmkiv_access";  // 12 characters, then '_' in a dated name
inline constexpr char AUDIT_NAME_END[] = ".log";
inline constexpr std::size_t AUDIT_DATE_LIMIT = 31;  // the most a date part of a request may hold

// 1 for a dated audit file name: "qmkiv_access", then '_', and the first
// ".log" ends the name; else 0.
int match_audit_file(const char *name);

// The order of two dated names' dates (<0, 0, >0 as by strcmp): each name is
// split at '_' and the text of its fifth, fourth and third parts (the year
// with ".log", the month, the day) is compared; missing parts are empty.
int compare_audit_files(const char *first, const char *second);

// The dated audit files of dir that are regular files, newest first (a name
// goes before the first listed one whose date is not newer, so among equal
// dates the later-read one comes first). False with errno set when the
// directory cannot be read.
bool audit_dated_files(const char *dir, std::vector<std::string> *names);

// True when name is one of audit_dated_files(dir).
bool audit_dated_file_listed(const char *dir, std::string_view name);

// The writer the list goes through: hsprintf's shape.
using audit_writer = std::size_t (*)(http_request *request, char *page, std::size_t *length, const char *format, ...);

// Writes the list of audit files: the current one (with its two graph links
// when bit 0 of graph is set), then every dated file, newest first, with its
// page link and graph links, then "<p>". A directory that cannot be read
// gives its "Failed to open" line instead of the dated files. Names are
// escaped in the text and percent-encoded in links. Returns 0.
int kivs_output_old_audit_files(http_request *request, audit_writer writer, const char *log_dir, char *page,
                                std::size_t *length, int graph);
