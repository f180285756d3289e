// The server's version and the stamp of its build, as the version method,
// the crash report and (later) the administration pages show them.
#pragma once

inline constexpr char KIVS_SERVER_VERSION[] = "02.03.0000";

// "$Built: <compile date> <compile time> $".
const char *get_built_date();
