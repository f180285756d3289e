// Fuzzes the wire-array unpack routines with arrays and counts as a peer
// could send them. Input: byte 0 picks the kind, bytes 1-2 the element
// count, then three arrays, each a 2-byte length and that many bytes (cut to
// what is left).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wire_arrays.h"

namespace {

struct Reader {
  const std::uint8_t *p;
  std::size_t left;
  std::vector<std::uint8_t> take() {
    std::size_t n = 0;
    if (left >= 2) {
      n = static_cast<std::size_t>(p[0] | (p[1] << 8));
      p += 2;
      left -= 2;
    }
    if (n > left) n = left;
    std::vector<std::uint8_t> v(p, p + n);
    p += n;
    left -= n;
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 3) return 0;
  const int kind = data[0] % 6;
  const std::int32_t count = static_cast<std::int32_t>(data[1] | (data[2] << 8)) % 2048;
  Reader r{data + 3, size - 3};
  auto a = r.take(), b = r.take(), c = r.take();
  auto len = [](const std::vector<std::uint8_t> &v) { return static_cast<std::int32_t>(v.size()); };
  // Empty arrays are passed as null, as a peer's absent argument would be.
  auto ptr = [](const std::vector<std::uint8_t> &v) -> const void * { return v.empty() ? nullptr : v.data(); };
  stmt_record *st = allocate_statement(nullptr);
  switch (kind) {
    case 0: {
      std::vector<SQL_DATE_STRUCT> d(count);
      unpack_dates(st, count ? d.data() : nullptr, count, ptr(a), len(a), ptr(b), len(b));
      break;
    }
    case 1: {
      std::vector<SQL_TIME_STRUCT> d(count);
      unpack_times(st, count ? d.data() : nullptr, count, ptr(a), len(a));
      break;
    }
    case 2: {
      std::vector<SQL_NUMERIC_STRUCT> d(count);
      unpack_numerics(st, count ? d.data() : nullptr, count, ptr(a), len(a));
      break;
    }
    case 3: {
      std::vector<SQL_INTERVAL_STRUCT> d(count);
      unpack_intervals(st, count ? d.data() : nullptr, count, ptr(a), len(a), ptr(b), len(b));
      break;
    }
    case 4: {
      std::vector<SQL_TIMESTAMP_STRUCT> d(count);
      unpack_timestamps(st, count ? d.data() : nullptr, count, ptr(a), len(a), ptr(b), len(b),
                        ptr(c), len(c));
      break;
    }
    default: {
      std::vector<SQLGUID> d(count);
      unpack_guids(st, count ? d.data() : nullptr, count, ptr(a), len(a), ptr(b), len(b), ptr(c),
                   len(c));
      break;
    }
  }
  free_statement(st);
  return 0;
}
