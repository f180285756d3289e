// Growth and release of a client descriptor's record array (element 0 is the
// bookmark record; every record owns its name texts and gathering buffers).
#pragma once

#include "client_handles.h"

// kivc_release_desc_recs modes.
inline constexpr int DESC_RELEASE_TRIM = 0;   // trailing unbound records; COUNT follows
inline constexpr int DESC_RELEASE_ALL = 1;    // every record and the array itself
inline constexpr int DESC_RELEASE_ABOVE = 2;  // the records above n; COUNT becomes n

// Record n of desc, growing the array to n + 1 zeroed "DESR" records when it
// is shorter; none for an invalid descriptor, a record number below 0 or of
// 32767 and more, or no memory (the old array stays).
client_desc_record *kivc_expand_desc_recs(client_desc *desc, int n);

void kivc_release_desc_recs(client_desc *desc, int n, int mode);
