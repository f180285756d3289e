/*
 * Opens one driver manager library at run time and fills the caller's function pointers from it.
 * Both outputs are cleared before the load, so an early return leaves no stale pointer behind.
 */
#include "odbc_dm_loader.h"

#include <array>

#include <dlfcn.h>

namespace {

// Versioned names first: the unversioned ones exist only where the
// development package is installed.
constexpr std::array<const char *, 2> installer_names{"libodbcinst.so.2", "libodbcinst.so"};
constexpr std::array<const char *, 2> manager_names{"libodbc.so.2", "libodbc.so"};

template <std::size_t N> void *load_first(const std::array<const char *, N> &names)
{
    for (const char *name : names) {
        if (void *handle = ::dlopen(name, RTLD_NOW))
            return handle;
    }
    return nullptr;
}

template <typename Fn> void look_up(void *handle, const char *symbol, Fn *out)
{
    // An output the caller did not ask for is skipped, which lets both look-ups run
    // unconditionally.
    if (out != nullptr)
        *out = reinterpret_cast<Fn>(::dlsym(handle, symbol));
}

}  // namespace

void *init_unixodbc_functions(odbc_profile_fn *profile, odbc_data_sources_fn *data_sources)
{
    if (profile != nullptr)
        *profile = nullptr;
    if (data_sources != nullptr)
        *data_sources = nullptr;
    // A non-null profile alone picks the library, so with both outputs given, SQLDataSources too
    // is looked up through the installer library's handle.
    void *handle = profile != nullptr ? load_first(installer_names) : load_first(manager_names);
    if (handle == nullptr)
        return nullptr;
    look_up(handle, "SQLGetPrivateProfileString", profile);
    look_up(handle, "SQLDataSources", data_sources);
    return handle;
}

void term_unixodbc_functions()
{
}
