// kiv_plot: the graph program of the HTTP administration pages.
//
//   kiv_plot AUDIT-PATH hours|minutes PNG-PATH
//
// Counts the CONNECT lines of one audit file per hour or per minute of the
// day and writes the chart as a PNG of at most 63,999 bytes: into a file
// made beside PNG-PATH (mkstemp), renamed over it when whole, so a reader
// never sees half an image. The audit file is read only when it is a regular
// file reached without a symbolic link. Exit status 0 with the image (an
// empty trail gives an empty chart), 1 with a message on standard error.
// The HTTP process starts it as root with its outputs on a file of its own
// (or closed), so the first three descriptors are made safe before anything
// is opened.
#include "plot_chart.h"
#include "plot_trail.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int exit_failed = 1;

// A closed standard descriptor would be taken by the next open: the image
// file might then receive a message.
void standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) < 0)
            ::_exit(exit_failed);
}

int fail(const char *what, const char *path, const char *reason)
{
    std::fprintf(stderr, "kiv_plot: %s %s - %s\n", what, path, reason);
    return exit_failed;
}

std::string base_name(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

int read_counts(const char *path, plot_counts *counts)
{
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail("cannot open", path, std::strerror(errno));
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool read = regular && plot_read_trail(fd, counts);
    const int error = errno;
    ::close(fd);
    if (!regular)
        return fail("cannot use", path, "not a regular file");
    if (!read)
        return fail("cannot read", path, std::strerror(error));
    return 0;
}

bool write_all(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int write_image(const char *path, const std::string &png)
{
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return fail("cannot create a file beside", path, std::strerror(errno));
    const bool written = write_all(fd, png) && ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(temp.c_str());
        return fail("cannot write", temp.c_str(), std::strerror(error));
    }
    if (::rename(temp.c_str(), path) != 0) {
        const int rename_error = errno;
        ::unlink(temp.c_str());
        return fail("cannot rename the image to", path, std::strerror(rename_error));
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    standard_descriptors();
    if (argc != 4 || (std::strcmp(argv[2], "hours") != 0 && std::strcmp(argv[2], "minutes") != 0)) {
        std::fprintf(stderr, "usage: kiv_plot AUDIT-PATH hours|minutes PNG-PATH\n");
        return exit_failed;
    }
    const plot_unit unit = std::strcmp(argv[2], "hours") == 0 ? plot_unit::hours : plot_unit::minutes;
    plot_counts counts;
    if (const int rc = read_counts(argv[1], &counts); rc != 0)
        return rc;
    std::string png;
    std::string error;
    if (!plot_chart_png(counts, unit, base_name(argv[1]), &png, &error))
        return fail("cannot draw", argv[3], error.c_str());
    if (png.size() > PLOT_IMAGE_LIMIT)
        return fail("cannot write", argv[3], "the image would be larger than 63,999 bytes");
    return write_image(argv[3], png);
}
