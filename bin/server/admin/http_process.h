// The HTTP administration process, which the standalone start-up forks when
// Flags has HTTP_Server.
#pragma once

struct server_stats;

// The HTTP administration process's loop.
void kivs_http_start(server_stats *stats);
