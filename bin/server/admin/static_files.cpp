// The images, styles.css and favicon.ico: files of the templates directory
// sent as they are. The file comes from the table row, never from the
// request: only the rows' paths name files, so no request reaches any other.
#include "admin/uri_pages.h"

#include "admin/http_answer.h"
#include "admin/http_debug_log.h"
#include "admin/http_request.h"
#include "admin/page_files.h"
#include "admin/page_template.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The If-Modified-Since date as it is compared: leading blanks dropped and,
// when parameters follow (e.g. "; length=1"), cut before the ';' with the
// blanks before it.
std::string_view asked_date(std::string_view value)
{
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    if (const std::size_t semicolon = value.find(';'); semicolon != std::string_view::npos) {
        value = value.substr(0, semicolon);
        while (!value.empty() && value.back() == ' ')
            value.remove_suffix(1);
    }
    return value;
}

int file_error(http_request *request, const std::string &text)
{
    kivs_http_log_text(text + "\n");
    send_internal_error(request, request->socket, text);
    return -1;
}

}  // namespace

int uri_file(const uri_entry *row, http_request *request, char *page, std::size_t *length)
{
    char path[HTTP_PATH_SIZE];
    const std::string_view uri = row->uri;
    if (!kivs_template_path(uri.substr(uri.starts_with('/') ? 1 : 0), path)) {
        kivs_http_log("File path too long for %s\n", row->uri);
        request->status = HTTP_NOT_FOUND;
        return -1;
    }
    kivs_fd file{::open(path, O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        kivs_http_log("Failed to open file, errno=%d\n", errno);
        request->status = HTTP_NOT_FOUND;
        return -1;
    }
    char date[64];
    kivs_gm_timestr(st.st_mtime, date, sizeof date);
    if (const char *since = find_hd_field(request, "if-modified-since");
        since != nullptr && asked_date(since) == date) {
        kivs_http_log("Not Modified\n");
        request->status = HTTP_NOT_MODIFIED;
        *length = 0;
        return 0;
    }
    // One byte past the limit tells a file that is too big.
    const ssize_t n = kivs_read_up_to(file.fd, page, std::min(*length, HTTP_FILE_LIMIT + 1));
    if (n <= 0)
        return file_error(request, std::string("Failed to read data from ") + path);
    if (static_cast<std::size_t>(n) > HTTP_FILE_LIMIT)
        return file_error(request, std::string(path) + " too big");
    request->last_modified = std::string("Last-Modified: ") + date + "\n";
    request->last_modified_set |= 1;
    *length = static_cast<std::size_t>(n);
    return 0;
}
