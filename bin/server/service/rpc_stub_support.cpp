// Argument unpacking and output clamping for the generated server stubs.
#include "service/rpc_stub_support.h"

#include <cstdlib>
#include <cstring>

#include "kiv_lengths.h"
#include "text_cells.h"

namespace rpcstub {

using text_cells::format_cell;
using text_cells::narrow_to_float;
using text_cells::parse_cell;

namespace {

// The argument is the address of a word, not the word itself; the scalar readers below all start
// here and cut the word to their own width.
std::uintptr_t raw(void *value)
{
    return value ? *static_cast<std::uintptr_t *>(value) : 0;
}

// The descriptor's size as a byte count, never negative.
std::int32_t size_of(const RpcArgDesc *d)
{
    return (d && d->size > 0 && d->value) ? d->size : 0;
}

// For 40-byte cells, 100 bytes become 80: a trailing part of an element is dropped, so no reader
// or writer meets half a cell.
std::int32_t whole(std::int32_t bytes, std::size_t element)
{
    return kiv_clamp_length(bytes, INT32_MAX, static_cast<std::int64_t>(element));
}

}  // namespace

std::int16_t in_int16(void *value)
{
    // The low 16 bits go through the unsigned type first, so the sign comes from bit 15: 0xFFFD
    // arrives as -3, whatever the upper bits hold.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw(value) & 0xFFFFu));
}

std::int32_t in_int32(void *value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw(value) & 0xFFFFFFFFu));
}

SQLLEN in_sqllen(void *value)
{
    return static_cast<SQLLEN>(raw(value));
}

SQLULEN in_sqlulen(void *value)
{
    return static_cast<SQLULEN>(raw(value));
}

std::uint32_t in_handle(void *value)
{
    return static_cast<std::uint32_t>(raw(value) & 0xFFFFFFFFu);
}

RpcHandle *in_rpc_handle(void *value)
{
    return reinterpret_cast<RpcHandle *>(raw(value));
}

RpcArgDesc *desc(void *arg)
{
    return static_cast<RpcArgDesc *>(arg);
}

void *data(RpcArgDesc *d)
{
    return d ? reinterpret_cast<void *>(d->value) : nullptr;
}

in_block::in_block(void *arg, std::size_t element)
{
    const RpcArgDesc *d = desc(arg);
    length = whole(size_of(d), element);
    // A length above 0 proves that the descriptor exists, so d is dereferenced only then. Input
    // shorter than one element, such as 39 bytes of a 40-byte cell, also ends as length 0 and null
    // data.
    data = length > 0 ? reinterpret_cast<const void *>(d->value) : nullptr;
}

out_block::out_block(void *arg, std::size_t element_size, bool is_text)
    : element(element_size), text(is_text)
{
    RpcArgDesc *d = desc(arg);
    // Kept apart from data, which may become null below while the runtime still gets its own
    // pointer back.
    buffer = d ? reinterpret_cast<void *>(d->value) : nullptr;
    capacity = size_of(d);
    data = capacity > 0 ? reinterpret_cast<void *>(d->value) : nullptr;
    // Zeroing comes before the rounding, so that the bytes after the last whole element are
    // cleared too: with 10 bytes and 4-byte elements all 10 are zeroed, then the capacity becomes
    // 8.
    if (data)
        std::memset(data, 0, static_cast<std::size_t>(capacity));
    capacity = whole(capacity, element);
    if (capacity == 0)
        data = nullptr;
    // A handler that leaves length alone therefore returns the full, zeroed capacity.
    length = capacity;
}

std::int32_t out_block::finish() const
{
    if (!data)
        return 0;
    // This has to come before the clamp, which would treat -3 as an ordinary length out of range.
    if (text && length == SQL_NTS)
        return kiv_text_length(static_cast<const char *>(data), SQL_NTS, capacity);
    return kiv_clamp_length(length, capacity, static_cast<std::int64_t>(element));
}

namespace {

// 0 without a block; else within the capacity, a negative value kept.
std::int64_t bounded(std::int64_t value, std::int32_t capacity)
{
    if (capacity <= 0)
        return 0;
    // With a capacity of 256, a value of 300 becomes 256, 100 stays 100 and -1 stays -1.
    return value < 0 ? value : kiv_clamp_length(value, capacity);
}

}  // namespace

SQLSMALLINT clamp_buffer_length(SQLSMALLINT value, std::int32_t capacity)
{
    // The cast back cannot wrap, because the bounded value is never larger than the one passed in,
    // even when the capacity is above 32767.
    return static_cast<SQLSMALLINT>(bounded(value, capacity));
}

SQLINTEGER clamp_buffer_length(SQLINTEGER value, std::int32_t capacity)
{
    return static_cast<SQLINTEGER>(bounded(value, capacity));
}

SQLULEN clamp_buffer_length(SQLULEN value, std::int32_t capacity)
{
    // Values above INT32_MAX are cut before the signed conversion. Otherwise an all-ones length
    // would turn into -1 and pass through bounded as a negative value.
    return static_cast<SQLULEN>(bounded(value > INT32_MAX ? INT32_MAX : static_cast<std::int64_t>(value), capacity));
}

double in_cell_double(void *arg)
{
    // An element size of 1 keeps a short cell: 12 bytes of digits reach the parser as 12, where a
    // size of 40 would round them down to nothing.
    const in_block b(arg, 1);
    return parse_cell(static_cast<const char *>(b.data), static_cast<std::size_t>(b.length));
}

float in_cell_float(void *arg)
{
    return narrow_to_float(in_cell_double(arg));
}

std::int32_t out_cell(RpcArgDesc *d, double value)
{
    const std::int32_t capacity = size_of(d);
    if (capacity <= 0)
        return 0;
    char *cell = static_cast<char *>(data(d));
    // The whole block is cleared even if it proves too small for a cell, so a 39-byte block is
    // zeroed and reported as length 0.
    std::memset(cell, 0, static_cast<std::size_t>(capacity));
    if (capacity < CELL_BYTES)
        return 0;
    format_cell(cell, value);
    return CELL_BYTES;
}

template <typename T>
cells_in<T>::cells_in(void *arg)
{
    const in_block b(arg, CELL_BYTES);
    count = b.length / CELL_BYTES;
    // One element at least, so that no handler sees a missing array.
    values = static_cast<T *>(std::calloc(static_cast<std::size_t>(count > 0 ? count : 1), sizeof(T)));
    // With count at 0 a loop over the values does nothing; ok() tells this failure apart from an
    // empty input.
    if (!values) {
        allocated = false;
        count = 0;
        return;
    }
    const char *cells = static_cast<const char *>(b.data);
    for (std::int32_t k = 0; k < count; ++k) {
        const double v = parse_cell(cells + static_cast<std::size_t>(k) * CELL_BYTES, CELL_BYTES);
        // Chosen at compile time, so the double instance never passes through the float narrowing.
        if constexpr (sizeof(T) == sizeof(float))
            values[k] = narrow_to_float(v);
        else
            values[k] = v;
    }
}

template <typename T>
cells_in<T>::~cells_in()
{
    std::free(values);
}

template <typename T>
cells_out<T>::cells_out(void *arg)
{
    // Must be set before data() is called below, since data() reads it.
    block = desc(arg);
    const std::int32_t capacity = size_of(block);
    if (capacity > 0)
        std::memset(data(), 0, static_cast<std::size_t>(capacity));
    // room keeps the true limit, because the handler overwrites count. A 100-byte block gives a
    // room of 2.
    room = capacity / CELL_BYTES;
    count = room;
    values = static_cast<T *>(std::calloc(static_cast<std::size_t>(room > 0 ? room : 1), sizeof(T)));
    if (!values) {
        allocated = false;
        count = 0;
    }
}

template <typename T>
cells_out<T>::~cells_out()
{
    std::free(values);
}

template <typename T>
void *cells_out<T>::data() const
{
    return block ? reinterpret_cast<void *>(block->value) : nullptr;
}

template <typename T>
std::int32_t cells_out<T>::finish()
{
    if (!allocated || room == 0)
        return 0;
    // A handler that reports 7 values with a room of 2 gets 2 cells written, which keeps both the
    // reads from values and the writes to the block in bounds.
    const std::int32_t n = kiv_clamp_length(count, room);
    char *cells = static_cast<char *>(data());
    for (std::int32_t k = 0; k < n; ++k)
        format_cell(cells + static_cast<std::size_t>(k) * CELL_BYTES, static_cast<double>(values[k]));
    return n * CELL_BYTES;
}

// The member definitions are in this source file, so other sources link to these instances; a
// further element type needs its own line here and in the header.
template struct cells_in<float>;
template struct cells_in<double>;
template struct cells_out<float>;
template struct cells_out<double>;

wv_in::wv_in(void *arg)
{
    const RpcArgDesc *d = desc(arg);
    // For variant arrays the descriptor's size counts items, not bytes.
    count = (d && d->size > 0 && d->value) ? d->size : 0;
    items = count > 0 ? reinterpret_cast<RpcWvItem *>(d->value) : nullptr;
}

wv_out::wv_out(void *arg)
{
    const RpcArgDesc *d = desc(arg);
    buffer = d ? reinterpret_cast<void *>(d->value) : nullptr;
    count = (d && d->size > 0 && d->value) ? d->size : 0;
    items = count > 0 ? reinterpret_cast<RpcWvItem *>(d->value) : nullptr;
    // The handler overwrites each item's length, so the allocated sizes are copied here for
    // finish() to clamp against.
    allocated_lengths = static_cast<std::int32_t *>(
        std::calloc(static_cast<std::size_t>(count > 0 ? count : 1), sizeof(std::int32_t)));
    if (!allocated_lengths) {
        allocated = false;
        return;
    }
    for (std::int32_t k = 0; k < count; ++k) {
        RpcWvItem &item = items[k];
        // An item without data is recorded as 0, so finish() brings its length back to 0 whatever
        // the handler stored there.
        const std::int32_t n = (item.data && item.length > 0) ? item.length : 0;
        allocated_lengths[k] = n;
        if (n > 0)
            std::memset(item.data, 0, static_cast<std::size_t>(n));
    }
}

wv_out::~wv_out()
{
    std::free(allocated_lengths);
}

std::int32_t wv_out::finish()
{
    // Without the saved sizes no length can be checked, so every item is returned empty while the
    // item count stays the same.
    if (!allocated) {
        for (std::int32_t k = 0; k < count; ++k)
            items[k].length = 0;
        return count;
    }
    for (std::int32_t k = 0; k < count; ++k)
        items[k].length = kiv_clamp_length(items[k].length, allocated_lengths[k]);
    return count;
}

}  // namespace rpcstub
