/*
 * Holds the build stamp, which changes only when this source is recompiled.
 */
#include "reports/server_version.h"

namespace {

constexpr char built_stamp[] = "$Built: " __DATE__ " " __TIME__ " $";

}  // namespace

const char *get_built_date()
{
    return built_stamp;
}
