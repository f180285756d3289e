// Page templates: HTML files of the templates directory under Path, which
// may include other files of that directory and carry entities ("&kiv_...;")
// that the page's handler replaces by generated text.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

struct http_request;

inline constexpr std::size_t HTTP_TEMPLATE_SIZE = 64000;   // a template, includes expanded
inline constexpr std::size_t HTTP_FILE_LIMIT = 63999;      // the most a file may hold
inline constexpr std::size_t HTTP_PATH_SIZE = 1024;        // a path with its end byte
inline constexpr char KIVS_VERSION_ENTITY[] = "&kiv_version;";
inline constexpr char KIVS_VERSION_TEXT[] = "2.3.00";

// "<Path>/templates/<name>" into path (HTTP_PATH_SIZE bytes); false when it
// would not fit. name is a table row's file name or an include's, never a
// request's path.
bool kivs_template_path(std::string_view name, char *path);

// Loads the template into output (size bytes, ended by an end byte) with its
// include directives replaced by the files they name: 0, or -1 after the
// answer went out (an internal-error page) or the request's status was set
// (507 for a path too long).
int load_template(const char *name, char *output, std::size_t size, http_request *request);

// 1 when an include directive begins at *cursor (of the text that ends at
// end): <!-- #include file="name" --> with any blanks between the words. The
// name runs to a blank, '"', '-' or carriage return and holds no '/', so a
// directive names a file of the templates directory only. *cursor then
// moves past the directive and name/name_length give the name; 0 otherwise.
int is_include_filename(const char **cursor, const char *end, const char **name, std::size_t *name_length);

// An entity of a page and its replacement: the text, or a writer that
// produces it (for a page that streams its main table).
struct page_entity {
    std::string_view name;                        // "&kiv_table;"
    std::string_view text;                        // used when write is null
    void (*write)(void *context) = nullptr;
    void *context = nullptr;
};

// Where the entity loop puts what it writes.
using page_output = void (*)(void *sink, std::string_view text);

// The entity loop every template page runs: at each position "&kiv_version;"
// becomes "2.3.00", then, at the position reached, one of the page's
// entities is replaced or one character copied. So a second version entity
// right after a first stays as text, any other entity right after one is
// replaced; entities are matched with exact case and the others stay.
void kivs_expand_template(std::string_view tmpl, std::span<const page_entity> entities, page_output out, void *sink);

// The loop into the page buffer (kivs_page_write from *length); *length is
// then the page less its last character (the template's final line end),
// as the pages filled in one go send it.
void kivs_fill_page(std::string_view tmpl, std::span<const page_entity> entities, char *page, std::size_t *length);

// Copies the template to *cursor, "&kiv_version;" replaced by "2.3.00" and
// "&kiv_text;" by text; *cursor ends after the copy, no end byte is written.
// The caller's buffer must hold the template with every replacement (the
// result pages: text of a few hundred bytes).
void template_text_replace(std::string_view text, std::string_view tmpl, char **cursor);
