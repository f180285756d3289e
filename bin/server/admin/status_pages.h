// The overview (index.html, "/") and the client hosts (hosts.html): the
// statistics block as the listener and the serving processes keep it.
//
// The block is written by other processes with plain stores and no lock, so
// a page works on a copy taken at once: its texts are read within their
// fields' sizes (a name may lack its terminator mid-write), the host count is
// clamped to the table's 20 entries, and an up time is 0 when the clock went
// back past the start time.
#pragma once

#include <cstdint>
#include <string>

struct server_stats;

// The overview's "&kiv_table;" for the block (null: "No Statistics
// available") under the process's Flags (ShowProcessTime adds the CPU
// times). Every name and text from the block is escaped.
std::string uri_main_output(const server_stats *stats, std::uint32_t flags);

// The hosts page's "&kiv_table;": one row per recorded host, at most 20.
std::string hosts_table(const server_stats *stats);

// 1 when the current audit file "<LogDir>/qmkiv_access.log" exists, else 0.
int audit_file_exists();
