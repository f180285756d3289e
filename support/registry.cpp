// The profile object: reading ini files in the mixed header styles, and
// rewriting them safely.
//
// A rewrite never edits the file in place: the new contents go to a file
// created beside the old one, which takes the old file's owner and mode, the
// old file is kept as the "~" backup (a hard link, or a copy where links are
// not possible), and only then is the new file renamed over the old name. So
// the file is never missing or half written, whatever step fails.
#include "registry.h"

#include "qm_string.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int read_piece_size = 256;  // fgets size: pieces of at most 255 bytes
constexpr const char *ini_function_file = "ODBC.INI";

struct header_chars {
    char open;
    char close;
};

constexpr header_chars style_chars(int style)
{
    switch (style) {
    case 0:
        return {'{', '}'};
    case 1:
        return {'(', ')'};
    default:
        return {'[', ']'};
    }
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_header_open(char c)
{
    return c == '{' || c == '(' || c == '[';
}

// Section names and keys compare case-blind over their whole length.
bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb)
            return false;
    }
    return true;
}

enum class line_kind {
    comment,
    wanted_header,    // a header of the wanted style, closed
    unclosed_header,  // opens with the wanted style but never closes: ignored
    other_header,     // a header of another style
    key_line,         // holds an '='
    plain,            // anything else
};

struct parsed_line {
    line_kind kind;
    std::string_view name;   // wanted_header
    std::string_view key;    // key_line: without the blanks before '='
    std::string_view value;  // key_line: without its leading blanks
};

// Classifies one line (its line feed already removed) against the wanted
// header style.
parsed_line parse_line(std::string_view line, header_chars wanted)
{
    parsed_line p{line_kind::plain, {}, {}, {}};
    if (line.empty())
        return p;
    if (line[0] == '#') {
        p.kind = line_kind::comment;
        return p;
    }
    if (is_header_open(line[0])) {
        if (line[0] != wanted.open) {
            p.kind = line_kind::other_header;
            return p;
        }
        const std::size_t close = line.find(wanted.close, 1);
        if (close == std::string_view::npos) {
            p.kind = line_kind::unclosed_header;
            return p;
        }
        p.kind = line_kind::wanted_header;
        p.name = line.substr(1, close - 1);
        return p;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return p;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && is_blank(key.back()))
        key.remove_suffix(1);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && is_blank(value.front()))
        value.remove_prefix(1);
    p.kind = line_kind::key_line;
    p.key = key;
    p.value = value;
    return p;
}

[[gnu::format(printf, 2, 3)]] void set_error(registry *reg, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(reg->error_text, sizeof reg->error_text, format, args);
    va_end(args);
}

struct file_closer {
    void operator()(FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

struct free_deleter {
    void operator()(char *p) const { std::free(p); }
};

// Reading

// Scans the open file as the grammar says and calls visit(key, value) for each
// key line of the wanted section, in file order, until visit returns true.
// The value runs to the end of the read piece, so value.data() is NUL-ended.
template <typename Visit>
void scan_section(FILE *f, header_chars style, std::string_view section, Visit visit)
{
    char buf[read_piece_size];
    bool in_wanted = false;
    bool entered = false;
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
        std::size_t len = std::strlen(buf);
        if (len > 0 && buf[len - 1] == '\n')
            buf[--len] = '\0';
        const parsed_line p = parse_line({buf, len}, style);
        switch (p.kind) {
        case line_kind::comment:
        case line_kind::unclosed_header:
            break;
        case line_kind::wanted_header:
            if (entered)
                return;
            in_wanted = same_name(p.name, section);
            break;
        case line_kind::other_header:
            in_wanted = false;
            break;
        case line_kind::plain:
            if (in_wanted)
                entered = true;
            break;
        case line_kind::key_line:
            if (!in_wanted)
                break;
            entered = true;
            if (visit(p.key, p.value))
                return;
            break;
        }
    }
}

std::string_view trim_trailing_blanks(std::string_view s)
{
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// On a match of key with a non-empty value puts the value into out.
void find_value(FILE *f, header_chars style, std::string_view section, std::string_view key,
                char *out, int out_size)
{
    scan_section(f, style, section, [&](std::string_view k, std::string_view value) {
        if (!same_name(k, key) || value.empty())
            return false;
        safe_strcpy(out, value.data(), out_size);
        if (out != nullptr && out_size > 0) {
            std::size_t n = std::strlen(out);
            while (n > 0 && is_blank(out[n - 1]))
                out[--n] = '\0';
        }
        return true;
    });
}

// Writing

enum class copy_result { ok, read_failed, write_failed };

struct line_writer {
    FILE *f;
    bool ok = true;

    void put(std::string_view s)
    {
        if (ok && !s.empty() && std::fwrite(s.data(), 1, s.size(), f) != s.size())
            ok = false;
    }
    void put_char(char c) { put(std::string_view(&c, 1)); }
    void put_pair(std::string_view key, std::string_view value, std::string_view end)
    {
        put(key);
        put(" = ");
        put(value);
        put(end);
    }
};

// Copies in to out with key set in section. Whole lines are read, however
// long, so a long line is copied intact.
copy_result rewrite_lines(FILE *in, FILE *out, header_chars style, std::string_view section,
                          std::string_view key, std::string_view value)
{
    line_writer w{out};
    char *raw_line = nullptr;
    std::size_t capacity = 0;
    bool in_wanted = false;
    bool entered = false;
    bool done = false;
    ssize_t n;
    while ((n = getline(&raw_line, &capacity, in)) > 0) {
        const std::string_view raw(raw_line, static_cast<std::size_t>(n));
        if (done) {
            w.put(raw);
            continue;
        }
        std::string_view text = raw;
        if (text.back() == '\n')
            text.remove_suffix(1);
        const parsed_line p = parse_line(text, style);
        switch (p.kind) {
        case line_kind::wanted_header:
        case line_kind::other_header:
            if (in_wanted && entered) {
                w.put_pair(key, value, "\n\n");
                done = true;
            }
            if (p.kind == line_kind::wanted_header) {
                w.put_char(style.open);
                w.put(p.name);
                w.put_char(style.close);
                w.put("\n");
                in_wanted = same_name(p.name, section);
            } else {
                w.put(text);
                w.put("\n");
                in_wanted = false;
            }
            break;
        case line_kind::key_line:
            if (!in_wanted) {
                w.put(text);
                w.put("\n");
                break;
            }
            entered = true;
            if (same_name(p.key, key)) {
                w.put_pair(p.key, value, "\n");
                done = true;
            } else {
                w.put_pair(p.key, p.value, "\n");
            }
            break;
        case line_kind::comment:
        case line_kind::unclosed_header:
        case line_kind::plain:
            if (in_wanted)
                entered = true;
            w.put(text);
            w.put("\n");
            break;
        }
    }
    const std::unique_ptr<char, free_deleter> line_guard(raw_line);
    if (std::ferror(in))
        return copy_result::read_failed;
    if (!done && in_wanted && entered)
        w.put_pair(key, value, "\n");
    return w.ok ? copy_result::ok : copy_result::write_failed;
}

// A file created beside another, removed again unless it is committed.
struct temp_file {
    std::string name;
    int fd = -1;
    bool committed = false;

    temp_file() = default;
    temp_file(const temp_file &) = delete;
    temp_file &operator=(const temp_file &) = delete;
    ~temp_file()
    {
        const int saved = errno;  // the failure being reported is the caller's
        if (fd >= 0)
            close(fd);
        if (!name.empty() && !committed)
            unlink(name.c_str());
        errno = saved;
    }
};

std::string unique_name(const std::string &base)
{
    static unsigned counter = 0;
    return base + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
}

// Creates a new empty file beside base with the owner and mode in like
// (never the umask's). On failure returns false with errno set.
bool create_beside(const std::string &base, const struct stat &like, temp_file &t)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = unique_name(base);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            t.name = std::move(name);
            t.fd = fd;
            break;
        }
        if (errno != EEXIST)
            return false;
    }
    if (t.fd < 0)
        return false;
    struct stat now {};
    if (fstat(t.fd, &now) != 0)
        return false;
    // Owner first: a change of owner clears the set-id bits that the mode may hold.
    if ((now.st_uid != like.st_uid || now.st_gid != like.st_gid)
        && fchown(t.fd, like.st_uid, like.st_gid) != 0)
        return false;
    return fchmod(t.fd, like.st_mode & 07777) == 0;
}

// Flushes and closes the temporary file, with its data on disk before any
// rename can make it the live file.
bool finish_temp(temp_file &t, FILE *out)
{
    bool ok = std::fflush(out) == 0 && !std::ferror(out) && fsync(t.fd) == 0;
    const int saved = errno;
    ok = (std::fclose(out) == 0) && ok;  // also closes t.fd
    t.fd = -1;
    if (!ok && errno == 0)
        errno = saved;
    return ok;
}

// Copies the whole of in (rewound) into a new file beside file_name that has
// the original's owner and mode.
bool copy_to_temp(const std::string &file_name, FILE *in, const struct stat &st, temp_file &t)
{
    if (!create_beside(file_name, st, t))
        return false;
    FILE *out = fdopen(t.fd, "w");
    if (out == nullptr)
        return false;
    std::rewind(in);
    char buf[8192];
    std::size_t got;
    bool ok = true;
    while (ok && (got = std::fread(buf, 1, sizeof buf, in)) > 0)
        ok = std::fwrite(buf, 1, got, out) == got;
    if (std::ferror(in)) {
        ok = false;
        errno = EIO;
    }
    return finish_temp(t, out) && ok;
}

// Makes backup name the previous version of file_name, replacing an older
// backup in one step. A hard link keeps the very file; where linking is not
// possible, a copy of the contents read from in.
bool keep_backup(const std::string &file_name, const std::string &backup, FILE *in,
                 const struct stat &st)
{
    temp_file t;
    bool linked = false;
    for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
        std::string name = unique_name(backup);
        if (link(file_name.c_str(), name.c_str()) == 0) {
            t.name = std::move(name);
            linked = true;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (!linked && !copy_to_temp(backup, in, st, t))
        return false;
    if (rename(t.name.c_str(), backup.c_str()) != 0)
        return false;
    t.committed = true;
    return true;
}

bool has_line_break(const char *s)
{
    return std::strpbrk(s, "\r\n") != nullptr;
}

}  // namespace

registry *open_registry()
{
    registry *reg = new (std::nothrow) registry{};
    if (reg == nullptr)
        return nullptr;
    safe_strcpy(reg->file_name, "odbc.ini", sizeof reg->file_name);
    return reg;
}

void close_registry(registry *reg)
{
    delete reg;
}

void set_config(registry *reg, const char *file_name)
{
    if (reg != nullptr)
        safe_strcpy(reg->file_name, file_name, sizeof reg->file_name);
}

void set_dsn(registry *reg, const char *dsn)
{
    if (reg != nullptr)
        safe_strcpy(reg->dsn, dsn, sizeof reg->dsn);
}

void set_ini_function(registry *reg, registry_ini_function function)
{
    if (reg != nullptr)
        reg->ini_function = function;
}

int get_profile_string(registry *reg, int style, const char *section, const char *key,
                       const char *default_value, char *out, int out_size)
{
    if (reg == nullptr) {
        safe_strcpy(out, default_value, out_size);
        return -1;
    }
    set_error(reg, "Unknown error");
    const header_chars chars = style_chars(style);
    if (chars.open == '[' && reg->ini_function != nullptr) {
        reg->ini_function(section, key, default_value, out, out_size, ini_function_file);
        return 0;
    }
    safe_strcpy(out, default_value, out_size);
    if (section == nullptr || key == nullptr)
        return -1;
    const file_ptr f(std::fopen(reg->file_name, "re"));
    if (!f) {
        set_error(reg, "Failed to open %s for input, %s", reg->file_name, std::strerror(errno));
        return -1;
    }
    find_value(f.get(), chars, section, key, out, out_size);
    return 0;
}

int get_profile_section(registry *reg, int style, const char *section,
                        std::vector<registry_pair> &out)
{
    out.clear();
    if (reg == nullptr)
        return -1;
    set_error(reg, "Unknown error");
    if (section == nullptr)
        return -1;
    const file_ptr f(std::fopen(reg->file_name, "re"));
    if (!f) {
        set_error(reg, "Failed to open %s for input, %s", reg->file_name, std::strerror(errno));
        return -1;
    }
    scan_section(f.get(), style_chars(style), section, [&](std::string_view key, std::string_view value) {
        out.push_back({std::string(key), std::string(trim_trailing_blanks(value))});
        return false;
    });
    return 0;
}

int set_profile_string(registry *reg, int style, const char *section, const char *key,
                       const char *value)
{
    if (reg == nullptr)
        return -1;
    set_error(reg, "Unknown error");
    if (section == nullptr || key == nullptr)
        return -1;
    if (value == nullptr)
        value = "";
    const char *file = reg->file_name;
    // A line break would end the key line early and start a line of the caller's choosing.
    if (has_line_break(key) || has_line_break(value)) {
        set_error(reg, "Refused to write %s: the key or value holds a line break", file);
        return -1;
    }

    const int in_fd = open(file, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in_fd < 0 || fstat(in_fd, &st) != 0) {
        set_error(reg, "Failed to open %s for input, %s", file, std::strerror(errno));
        if (in_fd >= 0)
            close(in_fd);
        return -1;
    }
    const file_ptr in(fdopen(in_fd, "r"));
    if (!in) {
        set_error(reg, "Failed to open %s for input, %s", file, std::strerror(errno));
        close(in_fd);
        return -1;
    }

    temp_file fresh;
    FILE *out = nullptr;
    if (!create_beside(file, st, fresh) || (out = fdopen(fresh.fd, "w")) == nullptr) {
        set_error(reg, "Failed to open %s for output, %s", file, std::strerror(errno));
        return -1;
    }
    errno = 0;
    const copy_result copied = rewrite_lines(in.get(), out, style_chars(style), section, key, value);
    const int copy_errno = errno;
    const bool finished = finish_temp(fresh, out);
    if (copied == copy_result::read_failed) {
        set_error(reg, "Failed to read %s, %s", file, std::strerror(copy_errno ? copy_errno : EIO));
        return -1;
    }
    if (copied == copy_result::write_failed || !finished) {
        const int e = copied == copy_result::write_failed && copy_errno ? copy_errno : errno;
        set_error(reg, "Failed to write %s, %s", file, std::strerror(e ? e : EIO));
        return -1;
    }

    const std::string backup = std::string(file) + "~";
    if (!keep_backup(file, backup, in.get(), st)) {
        set_error(reg, "Failed to rename %s to %s, %s", file, backup.c_str(), std::strerror(errno));
        return -1;
    }
    if (rename(fresh.name.c_str(), file) != 0) {
        set_error(reg, "Failed to rename %s to %s, %s", fresh.name.c_str(), file, std::strerror(errno));
        return -1;
    }
    fresh.committed = true;
    return 0;
}

char *get_default(registry *reg, const char *key, char *out, int out_size)
{
    if (reg != nullptr && reg->dsn[0] != '\0')
        get_profile_string(reg, 2, reg->dsn, key, "", out, out_size);
    else
        get_profile_string(reg, 0, "default", key, "", out, out_size);
    return out;
}

const char *registry_error(registry *reg)
{
    return reg != nullptr ? reg->error_text : "";
}
