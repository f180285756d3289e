// Small routines that the listener and the HTTP administration process share.
#pragma once

#include <cstddef>

// 1 when path exists and is a symbolic link, else 0 (also for null).
int is_slink(const char *path);

// Processor count and speed shown on the configuration pages: 1 and 1 here.
void kiv_get_processor_info(int *count, int *speed);

// The first IPv4 address of the machine's own host name, dotted, into
// buffer: 0 on success (nothing written when the name has no IPv4 address),
// -1 when the host name or its address cannot be found or the text does not
// fit in size bytes with its terminator.
int kivs_getownip(char *buffer, std::size_t size);
