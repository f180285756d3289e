/*
 * Builds page text from template files in two separate stages. load_template reads a template into
 * a raw buffer and copies it to the output, putting the file's content in place of each include
 * directive that is_include_filename accepts. kivs_expand_template later replaces entities in a
 * text and hands the pieces, in order, to an output function. kivs_fill_page and
 * template_text_replace both run it and differ only in that function: one appends to a page and
 * its length, the other writes at a moving cursor.
 */
#include "admin/page_template.h"

#include "admin/http_answer.h"
#include "admin/http_debug_log.h"
#include "admin/http_page.h"
#include "admin/http_request.h"
#include "admin/page_files.h"
#include "settings/server_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr std::size_t include_least_room = 26;  // a directive is looked for only with this much left

bool starts_with(const char *at, const char *end, std::string_view word)
{
    // The length is compared first, so memcmp does not read past end; the template buffer has no
    // end byte to stop it.
    return static_cast<std::size_t>(end - at) >= word.size() && std::memcmp(at, word.data(), word.size()) == 0;
}

void skip_blanks(const char **at, const char *end)
{
    while (*at < end && (**at == ' ' || **at == '\t'))
        ++*at;
}

// Moves the cursor only on a match, so a failed take leaves it where it was.
bool take(const char **at, const char *end, std::string_view word)
{
    if (!starts_with(*at, end, word))
        return false;
    *at += word.size();
    return true;
}

void internal_error(http_request *request, const std::string &text)
{
    kivs_http_log_text(text);
    send_internal_error(request, request->socket, text);
}

// The include's file copied into output at *at (room: output_end, one byte
// kept for the end byte); a missing file leaves a note in its place. false
// with the status 507 when the path is too long.
bool copy_include(std::string_view name, char **at, char *output_end, http_request *request)
{
    char path[HTTP_PATH_SIZE];
    if (!kivs_template_path(name, path)) {
        kivs_http_log("Failed to create include path (%d) - too long\n", static_cast<int>(name.size()));
        request->status = HTTP_INSUFFICIENT_STORAGE;
        return false;
    }
    // load_template keeps at least one byte free at *at, so this cannot wrap below 0. With 60 of
    // 100 bytes written, room is 39 and the last byte stays free for the end byte.
    const std::size_t room = static_cast<std::size_t>(output_end - *at) - 1;
    kivs_fd file{::open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        kivs_http_log("Failed to open include file %s\n", path);
        char note[HTTP_PATH_SIZE + 64];
        const int n = std::snprintf(note, sizeof note, "<p>Include file %s not found/readable",
                                    kivs_escape_html_chrs(path).c_str());
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), room);
        std::memcpy(*at, note, count);
        *at += count;
        return true;
    }
    // The bytes go straight to the output and are not scanned, so a directive inside an included
    // file stays there as text.
    const ssize_t n = kivs_read_up_to(file.fd, *at, room);
    if (n > 0)
        *at += n;
    return true;
}

}  // namespace

bool kivs_template_path(std::string_view name, char *path)
{
    // snprintf returns the length the whole path needs; a result of HTTP_PATH_SIZE or more means
    // path holds a cut name and must not be opened.
    const int n = std::snprintf(path, HTTP_PATH_SIZE, "%s/%s/%.*s", ini_install_path, "templates",
                                static_cast<int>(name.size()), name.data());
    return n >= 0 && static_cast<std::size_t>(n) < HTTP_PATH_SIZE;
}

int is_include_filename(const char **cursor, const char *end, const char **name, std::size_t *name_length)
{
    // Parses on a copy: the caller's cursor, name and length change only after the closing mark
    // matched. On 0 the caller still stands at the '<' and copies it as plain text.
    const char *at = *cursor;
    if (!take(&at, end, "<!--"))
        return 0;
    skip_blanks(&at, end);
    if (!take(&at, end, "#include"))
        return 0;
    skip_blanks(&at, end);
    if (!take(&at, end, "file"))
        return 0;
    skip_blanks(&at, end);
    if (!take(&at, end, "="))
        return 0;
    skip_blanks(&at, end);
    if (!take(&at, end, "\""))
        return 0;
    const char *first = at;
    // Only a quote may end the name; the other characters stop the scan so that the take below
    // fails. "head.htm" gives length 8, while "a-b.htm" stops at the '-' and the whole directive
    // is left as text.
    while (at < end && *at != ' ' && *at != '\t' && *at != '"' && *at != '-' && *at != '\r' && *at != '/')
        ++at;
    const std::size_t length = static_cast<std::size_t>(at - first);
    if (length == 0 || !take(&at, end, "\""))
        return 0;
    skip_blanks(&at, end);
    if (!take(&at, end, "-->"))
        return 0;
    kivs_http_log("Include filename (%d): %.*s\n", static_cast<int>(length), static_cast<int>(length), first);
    *name = first;
    *name_length = length;
    *cursor = at;
    return 1;
}

int load_template(const char *name, char *output, std::size_t size, http_request *request)
{
    kivs_http_log("\tload_template(%s,%p,%d,%p)\n", name, static_cast<void *>(output), static_cast<int>(size),
                  static_cast<void *>(request));
    char path[HTTP_PATH_SIZE];
    if (!kivs_template_path(name, path)) {
        request->status = HTTP_INSUFFICIENT_STORAGE;
        kivs_http_log("Failed to create template path - too long\n");
        return -1;
    }
    kivs_fd file{::open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        // Saved at once, since later calls may change errno.
        const int error = errno;
        char text[HTTP_PATH_SIZE + 64];
        std::snprintf(text, sizeof text, "Failed to open or read template %s (error %d)\n", path, error);
        request->status = HTTP_NOT_FOUND;
        internal_error(request, text);
        return -1;
    }
    static char raw[HTTP_FILE_LIMIT + 1];
    const ssize_t n = kivs_read_up_to(file.fd, raw, sizeof raw);
    // An empty template counts as a failure too and is reported with error 0.
    if (n <= 0) {
        char text[HTTP_PATH_SIZE + 64];
        std::snprintf(text, sizeof text, "Failed to read %s - %d\n", path, n < 0 ? errno : 0);
        internal_error(request, text);
        return -1;
    }
    // raw has one byte more than the limit, so a file of exactly HTTP_FILE_LIMIT bytes passes and
    // a longer one shows itself by filling that byte.
    if (static_cast<std::size_t>(n) > HTTP_FILE_LIMIT) {
        internal_error(request, "Internal buffer (tbuf1) too small for template\n");
        return -1;
    }
    const char *at = raw;
    const char *const end = raw + n;
    char *out = output;
    char *const output_end = output + size;
    while (at < end) {
        const char *name_start = nullptr;
        std::size_t name_length = 0;
        if (*at == '<' && static_cast<std::size_t>(end - at) >= include_least_room &&
            is_include_filename(&at, end, &name_start, &name_length)) {
            if (!copy_include(std::string_view(name_start, name_length), &out, output_end, request))
                return -1;
            // is_include_filename has already moved at past the directive, so nothing is advanced
            // here.
            continue;
        }
        // Keeps the last byte for the end byte: a size of 10 takes 9 characters and fails on the
        // tenth.
        if (out + 1 >= output_end) {
            char text[128];
            std::snprintf(text, sizeof text, "Internal buffer (tbuf2[%d]) too small for template [%d]\n",
                          static_cast<int>(size), static_cast<int>(out - output));
            internal_error(request, text);
            return -1;
        }
        *out++ = *at++;
    }
    *out = '\0';
    return 0;
}

void kivs_expand_template(std::string_view tmpl, std::span<const page_entity> entities, page_output out, void *sink)
{
    constexpr std::string_view version = KIVS_VERSION_ENTITY;
    std::size_t copied_from = 0;
    std::size_t at = 0;
    // Sends the plain text waiting between copied_from and at. It does not move copied_from;
    // whoever calls it does so after stepping over the entity.
    const auto flush = [&] {
        if (at > copied_from)
            out(sink, tmpl.substr(copied_from, at - copied_from));
    };
    while (at < tmpl.size()) {
        if (tmpl.substr(at).starts_with(version)) {
            flush();
            out(sink, KIVS_VERSION_TEXT);
            at += version.size();
            copied_from = at;
            if (at >= tmpl.size())
                break;
        }
        const page_entity *found = nullptr;
        // The first match in the caller's order wins, so a name that begins with another entity's
        // name must stand before it. An empty name would match everywhere without advancing at,
        // and the loop would not end.
        for (const page_entity &entity : entities)
            if (!entity.name.empty() && tmpl.substr(at).starts_with(entity.name)) {
                found = &entity;
                break;
            }
        if (found == nullptr) {
            ++at;
            continue;
        }
        // The text before the entity has to go out first, because write may produce its output
        // directly. For "a&kiv_text;b" with the text "X", the output function gets "a", "X" and,
        // from the last flush, "b".
        flush();
        if (found->write != nullptr)
            found->write(found->context);
        else
            out(sink, found->text);
        // Steps over the name in the template only; inserted text is not searched for entities.
        at += found->name.size();
        copied_from = at;
    }
    flush();
}

namespace {

// Holds a pointer to the caller's length, so each piece is appended after whatever was last added
// to the page.
struct page_sink {
    char *page;
    std::size_t *length;
};

void to_page(void *sink, std::string_view text)
{
    auto *s = static_cast<page_sink *>(sink);
    kivs_page_write(s->page, s->length, text);
}

struct cursor_sink {
    char **cursor;
};

void to_cursor(void *sink, std::string_view text)
{
    auto *s = static_cast<cursor_sink *>(sink);
    std::memcpy(*s->cursor, text.data(), text.size());
    *s->cursor += text.size();
}

}  // namespace

void kivs_fill_page(std::string_view tmpl, std::span<const page_entity> entities, char *page, std::size_t *length)
{
    page_sink sink{page, length};
    kivs_expand_template(tmpl, entities, to_page, &sink);
    *length = kivs_page_less_one(*length);
}

void template_text_replace(std::string_view text, std::string_view tmpl, char **cursor)
{
    const page_entity entity[] = {{"&kiv_text;", text}};
    cursor_sink sink{cursor};
    // Afterwards *cursor stands just behind the last character written, with no end byte added, so
    // further text can follow there.
    kivs_expand_template(tmpl, entity, to_cursor, &sink);
}
