// System information for the negotiation parameters; see rpc_sysinfo.h.
#include "rpc_sysinfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>

#include "rpc_wire.h"

namespace {

// Turns uname and sysconf answers into short texts and a count. The three uname getters share one
// template but each has its own static buffer, so their results stand side by side until the same
// getter runs again. The two width getters write the same constant text into one shared buffer.
constexpr std::size_t value_size = 50;
constexpr const char *undetermined = "undetermined";

char system_type[value_size];
char system_information[value_size];
char processor_type[value_size];
char width_text[8];

// The wire width of pointers and SQLLEN values (design: both "4").
constexpr int wire_width = 4;

template <typename Pick>
const char *uname_value(char *buffer, Pick pick)
{
    // The picked field lies inside this local record, so it is copied out before the return.
    struct utsname u{};
    rpc_copy_text(buffer, value_size, uname(&u) == 0 ? pick(u) : undetermined);
    return buffer;
}

}  // namespace

const char *QMRPCGetSystemType() noexcept
{
    return uname_value(system_type, [](const utsname &u) { return u.sysname; });
}

const char *QMRPCGetSystemInformation() noexcept
{
    return uname_value(system_information, [](const utsname &u) { return u.release; });
}

const char *QMRPCGetProcessorType() noexcept
{
    return uname_value(processor_type, [](const utsname &u) { return u.machine; });
}

const char *QMRPCGetPtrSize() noexcept
{
    std::snprintf(width_text, sizeof width_text, "%d", wire_width);
    return width_text;
}

const char *QMRPCGetSqlLenSize() noexcept
{
    std::snprintf(width_text, sizeof width_text, "%d", wire_width);
    return width_text;
}

long QMRPCGetProcessorCount() noexcept
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; that and 0 both become 1.
    return n > 0 ? n : 1;
}
