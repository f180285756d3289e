/*
 * Turns a log directory into an ordered list of dated audit files, and that list into HTML links.
 * One scan does the finding: it filters entries by name, then by file type, and inserts each
 * survivor at its place by date. The check of a requested name runs the same scan, so it accepts
 * just the names the list would show at that moment. No state is kept between calls.
 */
#include "admin/audit_files.h"

#include "admin/http_page.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr std::size_t base_length = sizeof AUDIT_NAME_BASE - 1;

// Closes the directory on every way out of the scan, also when growing the list throws.
struct dir_closer {
    DIR *dir;
    ~dir_closer()
    {
        if (dir != nullptr)
            ::closedir(dir);
    }
};

// The year, month and day parts of a dated name joined, as the order of
// dates compares them.
std::string date_key(std::string_view name)
{
    // "qmkiv_access_05_03_2024.log" splits into "qmkiv", "access", "05", "03" and "2024.log",
    // which gives the key "2024.log0305".
    std::array<std::string_view, 5> parts{};
    std::size_t index = 0;
    while (index < parts.size()) {
        const std::size_t cut = name.find('_');
        parts[index++] = name.substr(0, cut);
        // Without this stop, cut + 1 would wrap to 0 and the last part would be copied into the
        // remaining slots, which must stay empty.
        if (cut == std::string_view::npos)
            break;
        name.remove_prefix(cut + 1);
    }
    std::string key(parts[4]);
    key += parts[3];
    key += parts[2];
    return key;
}

// The name of a dated file cut at its ".log", and its date part.
std::string_view cut_name(std::string_view name)
{
    return name.substr(0, name.find(AUDIT_NAME_END));
}

}  // namespace

int match_audit_file(const char *name)
{
    // The index is in bounds because the 12 characters before it have matched; the current file's
    // name has '.' there and gives 0.
    if (name == nullptr || std::strncmp(name, AUDIT_NAME_BASE, base_length) != 0 || name[base_length] != '_')
        return 0;
    // An image name such as "qmkiv_access_05_03_2024.log.png" fails here, since its first ".log"
    // is followed by more text.
    const char *end = std::strstr(name, AUDIT_NAME_END);
    return end != nullptr && end[sizeof AUDIT_NAME_END - 1] == '\0' ? 1 : 0;
}

int compare_audit_files(const char *first, const char *second)
{
    return date_key(first).compare(date_key(second));
}

bool audit_dated_files(const char *dir, std::vector<std::string> *names)
{
    // Cleared before the open, so a failed call leaves an empty list.
    names->clear();
    dir_closer d{::opendir(dir)};
    if (d.dir == nullptr)
        return false;
    const int dir_fd = ::dirfd(d.dir);
    while (const dirent *entry = ::readdir(d.dir)) {
        if (match_audit_file(entry->d_name) == 0)
            continue;
        struct stat st {};
        // Looked up relative to the open directory, so no path is built; an entry removed since it
        // was read is just skipped.
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The list is in order before each insert: with days 03 and 01 of one month listed, 02
        // passes 03 and stops at 01.
        auto at = names->begin();
        while (at != names->end() && compare_audit_files(at->c_str(), entry->d_name) > 0)
            ++at;
        names->insert(at, entry->d_name);
    }
    return true;
}

bool audit_dated_file_listed(const char *dir, std::string_view name)
{
    std::vector<std::string> names;
    if (!audit_dated_files(dir, &names))
        return false;
    for (const std::string &n : names)
        if (n == name)
            return true;
    return false;
}

int kivs_output_old_audit_files(http_request *request, audit_writer writer, const char *log_dir, char *page,
                                std::size_t *length, int graph)
{
    writer(request, page, length, "<a href=\"audit.html?page=0&date=0\">%s</a>", AUDIT_CURRENT_NAME);
    if ((graph & 1) != 0) {
        writer(request, page, length,
               "<a href=\"graph.png?audit=%s&unit=hours\"><img border=\"0\" alt=\"graph_ch\" "
               "src=\"/graph_ch.gif\"></a>",
               AUDIT_CURRENT_NAME);
        writer(request, page, length,
               "<a href=\"graph.png?audit=%s&unit=minutes\"><img border=\"0\" alt=\"graph_cm\" "
               "src=\"/graph_cm.gif\"></a>",
               AUDIT_CURRENT_NAME);
    }
    writer(request, page, length, "<br>\r\n");
    std::vector<std::string> names;
    if (!audit_dated_files(log_dir, &names)) {
        // Saved first, as the calls below may change errno.
        const int error = errno;
        writer(request, page, length, "<p>Failed to open %s - %s<p>\r\n", kivs_escape_html_chrs(log_dir).c_str(),
               std::strerror(error));
    }
    for (const std::string &name : names) {
        // For "qmkiv_access_05_03_2024.log" cut is "qmkiv_access_05_03_2024" and date is
        // "_05_03_2024": the '_' stays, because the audit page joins base name, date and ".log"
        // without adding one. The graph links need the whole file name, so their formats put
        // ".log" back.
        const std::string_view cut = cut_name(name);
        const std::string_view date = cut.substr(base_length);
        const std::string link_cut = kivs_percent_encode(cut);
        writer(request, page, length, "<a href=\"audit.html?page=0&date=%s\">%s</a>\r\n",
               kivs_percent_encode(date).c_str(), kivs_escape_html_chrs(cut).c_str());
        writer(request, page, length,
               "<a href=\"graph.png?audit=%s.log&unit=hours\"><img border=\"0\" alt=\"graph_ch\" "
               "src=\"/graph_ch.gif\"></a>",
               link_cut.c_str());
        writer(request, page, length,
               "<a href=\"graph.png?audit=%s.log&unit=minutes\"><img border=\"0\" alt=\"graph_cm\" "
               "src=\"/graph_cm.gif\"></a><br>\r\n",
               link_cut.c_str());
    }
    writer(request, page, length, "<p>\r\n");
    return 0;
}
