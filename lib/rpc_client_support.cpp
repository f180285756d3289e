// Argument descriptors and reply checks for the generated client stubs.
#include "rpc_client_support.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "kiv_lengths.h"
#include "text_cells.h"

namespace rpcclient {

using text_cells::format_cell;
using text_cells::narrow_to_float;
using text_cells::parse_cell;

namespace {

// The descriptor only borrows the pointer, so the data must stay alive until the call that uses it
// has finished.
RpcArgDesc block(std::int32_t size, const void *data)
{
    RpcArgDesc d{};
    d.size = size;
    d.value = reinterpret_cast<std::uintptr_t>(data);
    return d;
}

}  // namespace

RpcArgDesc in_block(std::int32_t length, const void *data)
{
    // SQL_NTS is negative but passes through unchanged as the size; any other negative length
    // becomes an empty block.
    if (!data || (length < 0 && length != SQL_NTS))
        return block(0, nullptr);
    return block(length, data);
}

RpcArgDesc in_array(std::int32_t count, const SQLSMALLINT *data)
{
    // Halving the largest 32-bit value keeps the byte size count * 2 from overflowing; a count of
    // 3 gives 6 bytes.
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max() / 2;
    if (!data || count <= 0 || count > most)
        return block(0, nullptr);
    return block(count * 2, data);
}

RpcArgDesc text_block(const char *text)
{
    if (!text)
        return block(0, nullptr);
    const std::size_t n = std::strlen(text);
    // One byte must remain for the terminator, so a text whose length equals the 32-bit maximum is
    // refused as well: n + 1 would overflow.
    if (n >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return block(0, nullptr);
    return block(static_cast<std::int32_t>(n) + 1, text);
}

RpcArgDesc out_block(std::int32_t *length, void *buffer)
{
    // The buffer address is kept even at capacity 0, because received() and drop_foreign() later
    // compare the descriptor's address with it.
    if (!length || !buffer || *length < 0)
        return block(0, buffer);
    return block(*length, buffer);
}

RpcArgDesc out_block(std::int32_t capacity, void *buffer)
{
    return block(buffer ? capacity : 0, buffer);
}

RpcArgDesc wv(std::int32_t count, RpcWvItem *items)
{
    // The size of this descriptor is the number of items, not their size in bytes.
    if (!items || count < 0)
        return block(0, nullptr);
    return block(count, items);
}

void received(const RpcArgDesc *d, std::int32_t *length, const void *buffer)
{
    if (!length)
        return;
    // On entry *length still holds the offered capacity. If the descriptor no longer points at the
    // caller's buffer, nothing arrived there, so the length becomes 0 rather than that of data
    // held elsewhere.
    if (!buffer || *length <= 0 || d->value != reinterpret_cast<std::uintptr_t>(buffer)) {
        *length = 0;
        return;
    }
    *length = kiv_clamp_length(d->size, *length);
}

void drop_foreign(RpcArgDesc *d, const void *buffer)
{
    // An address that differs from the caller's buffer, including a non-null one where the caller
    // passed null, is memory to release. Resetting address and size afterwards leaves no dangling
    // pointer and makes a second call harmless.
    if (d->value != 0 && d->value != reinterpret_cast<std::uintptr_t>(buffer)) {
        std::free(reinterpret_cast<void *>(d->value));
        d->value = reinterpret_cast<std::uintptr_t>(buffer);
        d->size = 0;
    }
}

RpcArgDesc cell::put(double value)
{
    format_cell(bytes, value);
    return block(CELL_BYTES, bytes);
}

RpcArgDesc cell::receive()
{
    // Clearing first means a reused cell cannot show digits of an earlier value behind a shorter
    // reply.
    std::memset(bytes, 0, sizeof bytes);
    return block(CELL_BYTES, bytes);
}

void cell::get(const RpcArgDesc *d, double *value) const
{
    if (!value)
        return;
    // The reply must fill the whole cell and must have landed in this object's own bytes;
    // otherwise the value is 0.0. The same cell that produced the descriptor must therefore do the
    // reading.
    const bool whole = d->size >= CELL_BYTES && d->value == reinterpret_cast<std::uintptr_t>(bytes);
    *value = whole ? parse_cell(bytes, CELL_BYTES) : 0.0;
}

void cell::get(const RpcArgDesc *d, float *value) const
{
    if (!value)
        return;
    double v = 0;
    get(d, &v);
    *value = narrow_to_float(v);
}

namespace {

template <typename T>
void fill_cells(cells_send &s, std::int32_t count, const T *values)
{
    // No values is not an error: good stays true and desc() yields an empty block.
    if (count <= 0 || !values)
        return;
    // The limit is 2147483647 / 40 = 53687091 cells, which take 2147483640 bytes and still fit the
    // 32-bit size.
    if (count > std::numeric_limits<std::int32_t>::max() / CELL_BYTES) {
        s.good = false;
        return;
    }
    s.bytes = count * CELL_BYTES;
    s.buffer = static_cast<char *>(std::calloc(static_cast<std::size_t>(s.bytes), 1));
    if (!s.buffer) {
        s.good = false;
        s.bytes = 0;
        return;
    }
    for (std::int32_t k = 0; k < count; ++k)
        format_cell(s.buffer + static_cast<std::size_t>(k) * CELL_BYTES, static_cast<double>(values[k]));
}

template <typename T>
void take_cells(const cells_receive &r, const RpcArgDesc *d, std::int32_t *count, T *values)
{
    if (!count)
        return;
    std::int32_t n = 0;
    // Without a buffer, a target array or a reply in this buffer, n stays 0 and the caller is told
    // that no values came. A clamped length of 120 bytes gives three values.
    if (r.buffer && values && d->value == reinterpret_cast<std::uintptr_t>(r.buffer))
        n = kiv_clamp_length(d->size, r.bytes, CELL_BYTES) / CELL_BYTES;
    for (std::int32_t k = 0; k < n; ++k) {
        const double v = parse_cell(r.buffer + static_cast<std::size_t>(k) * CELL_BYTES, CELL_BYTES);
        if constexpr (sizeof(T) == sizeof(float))
            values[k] = narrow_to_float(v);
        else
            values[k] = v;
    }
    *count = n;
}

}  // namespace

cells_send::cells_send(std::int32_t count, const float *values)
{
    fill_cells(*this, count, values);
}

cells_send::cells_send(std::int32_t count, const double *values)
{
    fill_cells(*this, count, values);
}

cells_send::~cells_send()
{
    std::free(buffer);
}

// After a failed allocation or an excessive count this is an empty block too, so ok() has to be
// checked before the call to tell failure from empty input.
RpcArgDesc cells_send::desc() const
{
    return block(bytes, buffer);
}

// *count is the caller's capacity here and is read once; get() later overwrites it with the number
// of values received, bounded by the bytes reserved now.
cells_receive::cells_receive(const std::int32_t *count)
{
    if (!count || *count <= 0)
        return;
    if (*count > std::numeric_limits<std::int32_t>::max() / CELL_BYTES) {
        good = false;
        return;
    }
    bytes = *count * CELL_BYTES;
    buffer = static_cast<char *>(std::calloc(static_cast<std::size_t>(bytes), 1));
    if (!buffer) {
        good = false;
        bytes = 0;
    }
}

cells_receive::~cells_receive()
{
    std::free(buffer);
}

RpcArgDesc cells_receive::desc() const
{
    return block(bytes, buffer);
}

void cells_receive::get(const RpcArgDesc *d, std::int32_t *count, float *values) const
{
    take_cells(*this, d, count, values);
}

void cells_receive::get(const RpcArgDesc *d, std::int32_t *count, double *values) const
{
    take_cells(*this, d, count, values);
}

}  // namespace rpcclient
