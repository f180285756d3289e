// Stand-in for the one component of the standalone server that is built
// separately: the HTTP administration loop. This file leaves the build when
// it joins it.
#include "admin/http_process.h"

void kivs_http_start(server_stats * /*stats*/) {}
