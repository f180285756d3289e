// The audit page: one audit file shown in pages of 16384 bytes with
// navigation links, the list of audit files on its first page.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::int64_t AUDIT_PAGE_BYTES = 16384;  // a page begins at page x 16384
inline constexpr std::int64_t AUDIT_PAGE_LEAD = 100;     // a page > 0 is entered this early
inline constexpr std::size_t AUDIT_PIECE_SIZE = 1024;    // a line goes out in pieces of this, less one
