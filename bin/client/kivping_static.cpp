// kivpings only: the statically linked program loads no shared library at
// run time. Any library it loaded would bring the system's shared C library
// into the process beside the program's own copy, and that second copy is
// never set up: the first call into it can crash (a password-file lookup
// through libnss_systemd does).
//
// Two things would load one:
// - the installer library and the driver manager, which the client loads
//   by name. The client needs the installer only when it finds no odbc.ini
//   file; here a data source is found in an odbc.ini file or not at all.
//   The definitions below take the place of common/odbc_dm_loader.cpp's,
//   so the linker never takes that object from the common runtime's
//   archive.
// - the C library's name services, which load a module for every service
//   that /etc/nsswitch.conf names. The services compiled into the C
//   library itself (files, and dns for hosts) are the only ones used:
//   host names come from /etc/hosts and the resolvers of /etc/resolv.conf,
//   ports from /etc/services, users from /etc/passwd.
#include "odbc_dm_loader.h"

#include <nss.h>

void *init_unixodbc_functions(odbc_profile_fn *profile, odbc_data_sources_fn *data_sources)
{
    if (profile != nullptr)
        *profile = nullptr;
    if (data_sources != nullptr)
        *data_sources = nullptr;
    return nullptr;
}

void term_unixodbc_functions()
{
}

namespace {

struct built_in_name_services {
    built_in_name_services()
    {
        __nss_configure_lookup("hosts", "files dns");
        __nss_configure_lookup("services", "files");
        __nss_configure_lookup("passwd", "files");
    }
};

// Before main: nothing looks a name up earlier.
const built_in_name_services name_services;

}  // namespace
