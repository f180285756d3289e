// Variant arrays; see rpc_wv.h.
#include "rpc_wv.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rpc_float.h"
#include "rpc_kinds.h"
#include "rpc_marshal.h"

namespace {

// Carries arrays of typed items between an RPC client and server as a count, then per item a type
// byte and whatever that type needs. For an input argument the client sends full values. For an
// output argument it sends shapes, keeps the type bytes it sent, and checks the reply against
// them. On the server, reading builds a heap array in the argument descriptor and records its
// buffers in an RpcWvOwned; the reply and the final free must get that same pair. A refused call
// is read and discarded, then answered with empty items.
constexpr const char *count_name = "wvarray_elems";
constexpr const char *type_name = "warray_type";

// The longest index, -2147483648, takes 7 + 11 characters and a NUL, 19 bytes in all, so the
// 24-byte text is never cut.
struct ItemName {
    char text[24];
    explicit ItemName(std::int32_t i) { std::snprintf(text, sizeof text, "warray_%d", i); }
};

bool is_float_kind(std::uint32_t kind)
{
    return kind == RPC_ARG_FLOAT_ARRAY || kind == RPC_ARG_DOUBLE_ARRAY;
}

// Item kinds whose value is a length and bytes.
bool is_sized_kind(std::uint32_t kind)
{
    // rpc_wv_put_shapes sends a length only for kinds accepted here; the others are complete after
    // their type byte.
    return kind == RPC_ARG_BLOCK || is_float_kind(kind) || (rpc_is_data(kind) && kind != RPC_ARG_TEXT_CELLS);
}

// The encoding kind of an item's bytes: float and double arrays go as blocks.
std::uint32_t data_kind(std::uint32_t kind) { return is_float_kind(kind) ? RPC_ARG_BLOCK : kind; }

// Converts in place, so the caller's buffer holds the stored layout afterwards. Only whole
// elements are touched: a float array of 10 bytes has offsets 0 and 4 converted and bytes 8 and 9
// left alone. Other kinds, and a length of 0 or less, change nothing.
void floats_to_store(std::uint32_t kind, void *data, std::int64_t len)
{
    if (kind == RPC_ARG_FLOAT_ARRAY)
        for (std::int64_t i = 0; i + 4 <= len; i += 4)
            float_to_store(reinterpret_cast<float *>(static_cast<char *>(data) + i));
    else if (kind == RPC_ARG_DOUBLE_ARRAY)
        for (std::int64_t i = 0; i + 8 <= len; i += 8)
            double_to_store(reinterpret_cast<double *>(static_cast<char *>(data) + i));
}

// The inverse of floats_to_store, with the same treatment of a partial last element. It runs on
// bytes already received into their final buffer.
void floats_from_store(std::uint32_t kind, void *data, std::int64_t len)
{
    if (kind == RPC_ARG_FLOAT_ARRAY)
        for (std::int64_t i = 0; i + 4 <= len; i += 4)
            store_to_float(reinterpret_cast<float *>(static_cast<char *>(data) + i));
    else if (kind == RPC_ARG_DOUBLE_ARRAY)
        for (std::int64_t i = 0; i + 8 <= len; i += 8)
            store_to_double(reinterpret_cast<double *>(static_cast<char *>(data) + i));
}

// Writes a scalar found at data.
void put_scalar_at(RpcHandle *h, std::uint32_t kind, const void *data, const char *name)
{
    // Going through memcpy into a local of the exact type means data needs no particular
    // alignment. The caller has already checked that the kind is a scalar and data is not null.
    switch (kind) {
    case RPC_ARG_INT16: { std::int16_t v; std::memcpy(&v, data, sizeof v); rpc_put_i16(h, v, name); break; }
    case RPC_ARG_INT32: { std::int32_t v; std::memcpy(&v, data, sizeof v); rpc_put_i32(h, v, name); break; }
    case RPC_ARG_INT64: { std::int64_t v; std::memcpy(&v, data, sizeof v); rpc_put_i64(h, v, name); break; }
    case RPC_ARG_HANDLE: { std::uint32_t v; std::memcpy(&v, data, sizeof v); rpc_put_handle(h, v, name); break; }
    case RPC_ARG_SQLLEN: { SQLLEN v; std::memcpy(&v, data, sizeof v); rpc_put_sqllen(h, v, name); break; }
    case RPC_ARG_SQLULEN: { SQLULEN v; std::memcpy(&v, data, sizeof v); rpc_put_sqlulen(h, v, name); break; }
    default: std::abort();
    }
}

// Reads a scalar into data (its local width).
void get_scalar_at(RpcHandle *h, std::uint32_t kind, void *data, const char *name)
{
    // The buffer at data must hold the full local width of the kind, since nothing here checks its
    // size.
    switch (kind) {
    case RPC_ARG_INT16: { std::int16_t v = rpc_get_i16(h, name); std::memcpy(data, &v, sizeof v); break; }
    case RPC_ARG_INT32: { std::int32_t v = rpc_get_i32(h, name); std::memcpy(data, &v, sizeof v); break; }
    case RPC_ARG_INT64: { std::int64_t v = rpc_get_i64(h, name); std::memcpy(data, &v, sizeof v); break; }
    case RPC_ARG_HANDLE: { std::uint32_t v = rpc_get_handle(h, name); std::memcpy(data, &v, sizeof v); break; }
    case RPC_ARG_SQLLEN: { SQLLEN v = rpc_get_sqllen(h, name); std::memcpy(data, &v, sizeof v); break; }
    case RPC_ARG_SQLULEN: { SQLULEN v = rpc_get_sqlulen(h, name); std::memcpy(data, &v, sizeof v); break; }
    default: std::abort();
    }
}

// The type byte an item is sent with, or abort for a kind items never have.
std::uint8_t type_byte_of(std::uint32_t kind)
{
    // A kind without a type byte comes from local code, so it stops the process; an unknown byte
    // from the peer is handled in get_kind by failing the call instead.
    int b = rpc_wv_type_byte(kind);
    if (b < 0)
        std::abort();
    return static_cast<std::uint8_t>(b);
}

// Writes one item as a full value. data_ok: its data can be read for the
// kind's width (scalars) or for len bytes.
void put_value(RpcHandle *h, std::uint32_t kind, void *data, std::int64_t len, std::int32_t i,
               bool hidden)
{
    ItemName n(i);
    if (kind != 0 && data == nullptr && rpc_is_scalar(kind))
        kind = 0;  // nothing to send: the item goes out empty
    rpc_put_u8(h, type_byte_of(kind), type_name);
    if (kind == 0)
        return;
    if (rpc_is_scalar(kind)) {
        put_scalar_at(h, kind, data, n.text);
        return;
    }
    // The conversion has to precede the send because it rewrites the bytes that rpc_put_data
    // reads. A null buffer counts as length 0 here, so the loops never dereference it.
    floats_to_store(kind, data, data ? len : 0);
    rpc_put_data(h, data_kind(kind), data, len, n.text, hidden);
}

// Rejecting a negative count here lets callers use the result as a loop bound without another
// check. Zero is a valid, empty array.
std::int32_t get_count(RpcHandle *h)
{
    std::int32_t count = rpc_get_i32(h, count_name);
    if (count < 0)
        rpc_fail(RPC_FUNCFAIL);
    return count;
}

std::uint32_t get_kind(RpcHandle *h)
{
    // The signed 64-bit result keeps the negative "no such kind" answer apart from any 32-bit kind
    // value.
    std::int64_t kind = rpc_wv_kind_of_byte(rpc_get_u8(h, type_name));
    if (kind < 0)
        rpc_fail(RPC_FUNCFAIL);
    return static_cast<std::uint32_t>(kind);
}

// Frees the current buffer of an item and, where owned records a different one at that index, the
// recorded buffer too. The comparison prevents a double free when both are the same pointer.
void free_items(std::vector<RpcWvItem> &items, RpcWvOwned *owned)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::free(items[i].data);
        if (i < owned->orig_data.size() && owned->orig_data[i] != items[i].data)
            std::free(owned->orig_data[i]);
    }
    items.clear();
}

// Reads one item on the server into item (its buffer recorded in owned).
void server_read_item(RpcHandle *h, RpcWvItem *item, bool input, std::int32_t i,
                      const RpcAdmission &limits, std::int64_t *budget)
{
    ItemName n(i);
    const std::uint32_t kind = get_kind(h);
    item->type = static_cast<std::int32_t>(kind);
    // An empty item keeps the null data and zero length it was created with.
    if (kind == 0)
        return;
    if (rpc_is_scalar(kind)) {
        const int width = rpc_scalar_local_width(kind);
        // Zeroed memory gives an output scalar a defined value even if the handler never sets it.
        item->data = std::calloc(1, static_cast<std::size_t>(width));
        if (item->data == nullptr)
            rpc_fail(RPC_NOMEM);
        // A handle item reports length 0 although its buffer has the full width;
        // rpc_wv_server_read records the real width separately for the reply.
        item->length = kind == RPC_ARG_HANDLE ? 0 : width;
        if (input)
            get_scalar_at(h, kind, item->data, n.text);
        return;
    }
    const std::int32_t wire_len = input ? rpc_get_input_length(h, n.text, limits.max_input)
                                        : rpc_get_data_length(h, n.text);
    // The type is kept but no buffer is made, so the item stays at null data and length 0.
    if (wire_len <= 0)
        return;
    const std::uint32_t dk = data_kind(kind);
    if (input) {
        // The buffer goes straight into the item, so the cleanup in rpc_wv_server_read can find it
        // if a later step fails.
        item->data = rpc_get_data_alloc(h, dk, wire_len, n.text, false);
        item->length = static_cast<std::int32_t>(rpc_local_length(dk, wire_len));
        floats_from_store(kind, item->data, item->length);
        return;
    }
    // The request is cut to the smallest limit rather than refused: 1000 bytes asked for with
    // max_output 400 gives a 400-byte buffer. A max_output of 0 or less adds no limit.
    std::int64_t local = std::min(rpc_local_length(dk, wire_len), RPC_MAX_OUTPUT);
    if (limits.max_output > 0)
        local = std::min(local, limits.max_output);
    *budget -= local;
    // The charge is made before allocating, and the budget carries over from item to item. With
    // 1000 left, two items of 600 leave 400 and then -200, so the second fails without allocating.
    // Spending exactly to 0 is allowed.
    if (*budget < 0)
        rpc_fail(RPC_NOMEM);
    item->data = std::calloc(1, static_cast<std::size_t>(local));
    if (item->data == nullptr)
        rpc_fail(RPC_NOMEM);
    item->length = static_cast<std::int32_t>(local);
}

// Reads one item of a refused call and keeps nothing of it.
void server_skip_item(RpcHandle *h, bool input, std::int32_t i, std::int32_t max_input)
{
    ItemName n(i);
    const std::uint32_t kind = get_kind(h);
    if (kind == 0)
        return;
    if (rpc_is_scalar(kind)) {
        // The value is still read, because the next item's type byte follows it on the wire. Eight
        // bytes hold the widest scalar that get_scalar_at stores.
        unsigned char scratch[sizeof(std::int64_t)];
        if (input)
            get_scalar_at(h, kind, scratch, n.text);
        return;
    }
    // An output item carries only the requested length, which is consumed and ignored.
    if (!input) {
        (void)rpc_get_data_length(h, n.text);
        return;
    }
    const std::int32_t wire_len = rpc_get_input_length(h, n.text, max_input);
    if (wire_len > 0)
        rpc_skip_data(h, wire_len, n.text);
}

}  // namespace

void rpc_wv_put_values(RpcHandle *h, RpcWvItem *items, std::int32_t count, bool hidden)
{
    // A null array is accepted only with count 0, in which case just the count is sent.
    if (count < 0 || (count > 0 && items == nullptr))
        std::abort();
    rpc_put_i32(h, count, count_name);
    for (std::int32_t i = 0; i < count; ++i)
        put_value(h, static_cast<std::uint32_t>(items[i].type), items[i].data, items[i].length, i,
                  hidden);
}

void rpc_wv_put_shapes(RpcHandle *h, const RpcWvItem *items, std::int32_t count,
                       std::vector<std::uint8_t> *sent)
{
    if (count < 0 || (count > 0 && items == nullptr))
        std::abort();
    rpc_put_i32(h, count, count_name);
    // Sizes the record to one byte per item and drops what an earlier request left, so indexes
    // match those used in rpc_wv_get_reply.
    sent->assign(static_cast<std::size_t>(count), 0);
    for (std::int32_t i = 0; i < count; ++i) {
        ItemName n(i);
        std::uint32_t kind = static_cast<std::uint32_t>(items[i].type);
        // A scalar without a buffer cannot take a value: it asks for nothing.
        if (kind != RPC_ARG_HANDLE && rpc_is_scalar(kind) && items[i].data == nullptr)
            kind = 0;
        // The byte is recorded after a scalar without a buffer was turned into kind 0, so the
        // reply may then bring only an empty item at that index.
        const std::uint8_t b = type_byte_of(kind);
        (*sent)[static_cast<std::size_t>(i)] = b;
        rpc_put_u8(h, b, type_name);
        if (is_sized_kind(kind)) {
            // A null buffer asks for 0 bytes, whatever its length field says, and rpc_wv_get_reply
            // applies the same rule to the capacity.
            const std::int64_t len = items[i].data != nullptr ? items[i].length : 0;
            rpc_put_i32(h, static_cast<std::int32_t>(rpc_wire_length(data_kind(kind), len)), n.text);
        }
    }
}

void rpc_wv_get_reply(RpcHandle *h, RpcWvItem *items, std::int32_t count,
                      const std::vector<std::uint8_t> &sent, bool hidden)
{
    if (rpc_get_i32(h, count_name) != count)
        rpc_fail(RPC_FUNCFAIL);
    for (std::int32_t i = 0; i < count; ++i) {
        ItemName n(i);
        const std::uint8_t b = rpc_get_u8(h, type_name);
        const std::int64_t k = rpc_wv_kind_of_byte(b);
        // If byte 5 was sent for an item, only 5 or 0 is accepted back. This keeps the server from
        // choosing a wider scalar than the caller's buffer was made for. sent must hold count
        // entries.
        if (k < 0 || (b != 0 && b != sent[static_cast<std::size_t>(i)]))
            rpc_fail(RPC_FUNCFAIL);
        const auto kind = static_cast<std::uint32_t>(k);
        RpcWvItem &item = items[i];
        // For an empty reply item only the type changes; data and length stay as the caller set
        // them.
        item.type = static_cast<std::int32_t>(kind);
        if (kind == 0)
            continue;
        if (rpc_is_scalar(kind)) {
            if (item.data == nullptr)
                rpc_fail(RPC_FUNCFAIL);
            get_scalar_at(h, kind, item.data, n.text);
            item.length = rpc_scalar_local_width(kind);
            continue;
        }
        const std::uint32_t dk = data_kind(kind);
        const std::int32_t wire_len = rpc_get_data_length(h, n.text);
        if (wire_len < 0)
            rpc_fail(RPC_FUNCFAIL);
        const std::int64_t local = rpc_local_length(dk, wire_len);
        // On entry length is the buffer's capacity, and it is tested before any byte is stored.
        // With a capacity of 10, a reply of 12 local bytes fails, while one of 6 is stored and
        // length becomes 6. A caller that reuses the items must set the capacity again.
        if (local > (item.data != nullptr ? item.length : 0))
            rpc_fail(RPC_TRUNC);
        if (wire_len > 0)
            rpc_get_data_into(h, dk, wire_len, item.data, n.text, hidden);
        item.length = static_cast<std::int32_t>(local);
        floats_from_store(kind, item.data, local);
    }
}

void rpc_wv_server_read(RpcHandle *h, RpcArgDesc *desc, bool input, RpcWvOwned *owned,
                        const RpcAdmission &limits, std::int64_t *budget)
{
    // Cleared first, so a failure below leaves a descriptor that rpc_wv_server_free treats as
    // having nothing to free.
    desc->size = 0;
    desc->value = 0;
    const std::int32_t count = get_count(h);
    // Items are kept as they arrive (each costs at least its type byte on
    // the wire), so a count that overstates what follows allocates nothing.
    std::vector<RpcWvItem> items;
    try {
        for (std::int32_t i = 0; i < count; ++i) {
            // The slot is added before the item is read, so a buffer allocated by a read that then
            // fails is already reachable from the catch block.
            items.push_back(RpcWvItem{nullptr, 0, 0});
            server_read_item(h, &items.back(), input, i, limits, budget);
        }
        owned->orig_data.clear();
        owned->orig_length.clear();
        for (const RpcWvItem &it : items) {
            owned->orig_data.push_back(it.data);
            // What was allocated: a handle item's length stays 0, its buffer not.
            const auto kind = static_cast<std::uint32_t>(it.type);
            // rpc_wv_server_put uses this as the capacity, so a scalar records its width instead
            // of the item's length, which would be 0 for a handle.
            owned->orig_length.push_back(it.data == nullptr ? 0
                                         : rpc_is_scalar(kind) ? rpc_scalar_local_width(kind)
                                                               : it.length);
        }
        // At least one element is requested, because calloc of zero bytes may return null and an
        // empty array would then look like a failed allocation.
        auto *array = static_cast<RpcWvItem *>(std::calloc(items.empty() ? 1 : items.size(), sizeof(RpcWvItem)));
        if (array == nullptr)
            rpc_fail(RPC_NOMEM);
        if (!items.empty())
            std::memcpy(array, items.data(), items.size() * sizeof(RpcWvItem));
        // Set last, when nothing more can fail: from here the descriptor owns the array and the
        // item buffers, until rpc_wv_server_free.
        desc->size = count;
        desc->value = reinterpret_cast<std::uintptr_t>(array);
    } catch (...) {
        // owned may already list these same buffers, so an empty record is passed and free_items
        // goes by the items alone.
        RpcWvOwned none;
        free_items(items, &none);
        throw;
    }
}

void rpc_wv_server_skip(RpcHandle *h, RpcArgDesc *desc, bool input, std::int32_t max_input)
{
    desc->size = 0;
    desc->value = 0;
    const std::int32_t count = get_count(h);
    for (std::int32_t i = 0; i < count; ++i)
        server_skip_item(h, input, i, max_input);
    // The size is kept without an array so that the refusal can be answered with the same number
    // of empty items.
    desc->size = count;
}

void rpc_wv_server_put_empty(RpcHandle *h, std::int32_t count)
{
    // The client compares the count with its request, so a count of 3 goes out as 3 followed by
    // three zero type bytes. A negative count is sent as 0.
    const std::int32_t n = count > 0 ? count : 0;
    rpc_put_i32(h, n, count_name);
    for (std::int32_t i = 0; i < n; ++i)
        rpc_put_u8(h, 0, type_name);
}

void rpc_wv_server_put(RpcHandle *h, const RpcArgDesc *desc, const RpcWvOwned *owned, bool hidden)
{
    auto *items = reinterpret_cast<RpcWvItem *>(desc->value);
    // A missing array or a size of 0 or less is sent as an empty array.
    const std::int32_t count = items != nullptr && desc->size > 0 ? desc->size : 0;
    rpc_put_i32(h, count, count_name);
    for (std::int32_t i = 0; i < count; ++i) {
        const RpcWvItem &it = items[i];
        auto kind = static_cast<std::uint32_t>(it.type);
        std::int64_t len = it.length;
        // The capacity is known only while the item still points to the buffer recorded for its
        // index. A buffer or array supplied by the handler is sent with the length the handler
        // gave.
        const bool ours = !owned->replaced && static_cast<std::size_t>(i) < owned->orig_data.size() &&
                          owned->orig_data[static_cast<std::size_t>(i)] == it.data;
        if (ours) {
            // With 100 bytes allocated, a handler's length of 500 is cut to 100 and 40 stays 40.
            // An INT16 buffer relabelled as INT64 has 2 bytes where 8 are needed, so that item
            // goes out empty.
            const std::int64_t cap = owned->orig_length[static_cast<std::size_t>(i)];
            // A buffer the runtime made for another kind may be too small.
            if (rpc_is_scalar(kind) && cap < rpc_scalar_local_width(kind))
                kind = 0;
            len = std::min(len, cap);
        }
        put_value(h, kind, it.data, len, i, hidden);
    }
}

void rpc_wv_server_free(RpcArgDesc *desc, RpcWvOwned *owned) noexcept
{
    auto *items = reinterpret_cast<RpcWvItem *>(desc->value);
    if (items != nullptr) {
        const std::int32_t count = desc->size > 0 ? desc->size : 0;
        for (std::int32_t i = 0; i < count; ++i) {
            // Buffers a handler puts into the items are released here too, so they must come from
            // malloc or calloc.
            std::free(items[i].data);
            const auto ui = static_cast<std::size_t>(i);
            // When the handler swapped an item's buffer, the recorded one is no longer reachable
            // from the array and is freed separately. If the whole array was replaced, indexes no
            // longer correspond and the record is not used.
            if (!owned->replaced && ui < owned->orig_data.size() && owned->orig_data[ui] != items[i].data)
                std::free(owned->orig_data[ui]);
        }
        std::free(items);
    }
    // Resetting both structures makes a second call do nothing.
    owned->orig_data.clear();
    owned->orig_length.clear();
    owned->replaced = false;
    desc->size = 0;
    desc->value = 0;
}
