// Frames and argument encodings; see rpc_marshal.h.
#include "rpc_marshal.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "rpc_call.h"
#include "rpc_stream.h"
#include "rpc_trace.h"

namespace {

struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
using MallocPtr = std::unique_ptr<unsigned char, FreeDeleter>;

// Whether this side reverses integers it writes, and those it reads. A
// writer puts every integer in the reader's order, so a reader never swaps,
// except a side that only pretends to be of the other order (tests).
bool swapping(const RpcHandle *h)
{
    return ((h->negotiated_flags & RPC_NEG_BYTE_SWAP) != 0) != h->test_pretend_other_order;
}
bool read_swapping(const RpcHandle *h) { return h->test_pretend_other_order; }
bool compressing(const RpcHandle *h) { return (h->negotiated_flags & RPC_NEG_COMPRESS) != 0; }
bool in_window(std::int64_t n) { return n >= RPC_COMPRESS_MIN && n <= RPC_COMPRESS_MAX; }

void *ptr_of(std::uintptr_t v) { return reinterpret_cast<void *>(v); }

template <typename T>
T swapped(T v)
{
    using U = std::make_unsigned_t<T>;
    U u = std::bit_cast<U>(v);
    if constexpr (sizeof(T) == 2)
        u = __builtin_bswap16(u);
    else if constexpr (sizeof(T) == 4)
        u = __builtin_bswap32(u);
    else if constexpr (sizeof(T) == 8)
        u = __builtin_bswap64(u);
    return std::bit_cast<T>(u);
}

// Writes v in the reader's byte order.
template <typename T>
void put_int(RpcHandle *h, T v)
{
    if (swapping(h))
        v = swapped(v);
    rpc_put_scalar_bytes(h, &v, sizeof v);
}

// Reads v as the writer put it: always in this side's order.
template <typename T>
T get_int(RpcHandle *h)
{
    T v;
    rpc_get_scalar_bytes(h, &v, sizeof v);
    return read_swapping(h) ? swapped(v) : v;
}

// The frame size of this side's output.
std::size_t out_frame_size(const RpcHandle *h)
{
    return static_cast<std::size_t>(std::min(h->frame_size, RPC_FRAME_SIZE));
}

// Starts a frame in the connection's send buffer.
void open_frame(RpcHandle *h)
{
    h->out.bytes = rpc_transport_room(h, static_cast<std::uint32_t>(out_frame_size(h)));
    if (h->out.bytes == nullptr)
        rpc_fail(RPC_TRANSPORT);
    h->out.fill = 0;
}

// Queues the frame being built (it leaves with the message, or with a
// whole buffer of frames) and starts the next.
void send_frame(RpcHandle *h)
{
    rpc_transport_queue(h, static_cast<std::uint32_t>(h->out.fill));
    open_frame(h);
}

// Gives every input that points into the current frame memory of its own,
// before the frame's bytes may move.
void move_out_of_frame(RpcHandle *h)
{
    RpcInPlaceInputs &p = h->in_place;
    while (p.count > 0) {
        RpcArgDesc *a = p.args[static_cast<std::size_t>(p.count - 1)];
        const auto n = static_cast<std::size_t>(a->size);
        void *own = std::malloc(n);
        if (own == nullptr)
            rpc_fail(RPC_NOMEM);
        std::memcpy(own, reinterpret_cast<const void *>(a->value), n);
        a->value = reinterpret_cast<std::uintptr_t>(own);
        --p.count;
    }
}

// Takes the next frame in place from the connection's receive buffer.
void read_frame(RpcHandle *h)
{
    move_out_of_frame(h);
    const unsigned char *bytes = nullptr;
    std::uint32_t len = 0;
    if (rpc_transport_next(h, RPC_FRAME_SIZE, &bytes, &len) != 0)
        rpc_fail(RPC_TRANSPORT);
    if (len == 0)
        rpc_fail(RPC_EPKT);
    if (len > RPC_FRAME_SIZE)
        rpc_fail(RPC_TRANSPORT);
    h->in.bytes = bytes;
    h->in.left = static_cast<std::int32_t>(len);
    h->in.cursor = 0;
}

// The bytes of the current input frame not yet taken, reading the next
// frame when none is left.
std::size_t frame_bytes_ready(RpcHandle *h)
{
    if (h->in.left == 0)
        read_frame(h);
    return static_cast<std::size_t>(h->in.left);
}

// Takes n bytes (at most frame_bytes_ready) of the current frame into out,
// or drops them when out is none.
void take_frame_bytes(RpcHandle *h, void *out, std::size_t n)
{
    if (out != nullptr)
        std::memcpy(out, h->in.bytes + h->in.cursor, n);
    h->in.cursor += static_cast<std::int32_t>(n);
    h->in.left -= static_cast<std::int32_t>(n);
}

// n bytes that may run over frames into out, or dropped when out is none.
void take_bytes(RpcHandle *h, unsigned char *out, std::size_t n)
{
    while (n > 0) {
        const std::size_t piece = std::min(n, frame_bytes_ready(h));
        take_frame_bytes(h, out, piece);
        if (out != nullptr)
            out += piece;
        n -= piece;
    }
}

std::int32_t clamp_sqllen(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

std::uint32_t clamp_sqlulen(std::uint64_t v)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX));
}

void trace_clamp(RpcHandle *h, const char *name, bool clamped, long long v)
{
    if (clamped && rpc_tracing_values(h))
        rpc_trace("clamped %s: %lld\n", rpc_trace_name(name), v);
}

// Writes n elements of an array of kind at src in their wire form into out:
// swapped, and for SQLLEN/SQLULEN arrays narrowed; the caller's array never
// changes. *clamped is set when a value had to be clamped.
void wire_form(const RpcHandle *h, std::uint32_t kind, const unsigned char *src, std::int64_t n,
               unsigned char *out, bool *clamped)
{
    const std::int32_t w = rpc_array_local_width(kind);
    const bool swap = swapping(h);
    if (rpc_is_len_array(kind)) {
        for (std::int64_t i = 0; i < n; ++i) {
            // Both kinds narrow as signed values: every SQLULEN array of the
            // catalogue holds octet lengths, which carry SQL_NO_TOTAL and the
            // other negative markers just as the indicator arrays do.
            SQLLEN x;
            std::memcpy(&x, src + i * w, sizeof x);
            const std::int32_t v32 = clamp_sqllen(x);
            *clamped = *clamped || v32 != x;
            std::uint32_t v = static_cast<std::uint32_t>(v32);
            if (swap)
                v = swapped(v);
            std::memcpy(out + i * RPC_WIRE_LEN, &v, sizeof v);
        }
        return;
    }
    std::memcpy(out, src, static_cast<std::size_t>(n * w));
    if (swap)
        for (std::int64_t i = 0; i < n; ++i)
            std::reverse(out + i * w, out + (i + 1) * w);
}

// Wire width of one element of an array of kind.
std::int32_t wire_width(std::uint32_t kind)
{
    return rpc_is_len_array(kind) ? RPC_WIRE_LEN : rpc_array_local_width(kind);
}

// Writes the elements of an array in their wire form straight into the
// frames, running over frames as block bytes do (an element that a frame's
// end cuts goes on in the next frame).
void put_elements(RpcHandle *h, std::uint32_t kind, const void *data, std::int64_t local_len,
                  const char *name)
{
    const std::int32_t w = rpc_array_local_width(kind);
    const std::int32_t ww = wire_width(kind);
    const std::int64_t count = local_len / w;
    const auto *src = static_cast<const unsigned char *>(data);
    const std::size_t f = out_frame_size(h);
    bool clamped = false;
    for (std::int64_t i = 0; i < count;) {
        if (static_cast<std::size_t>(h->out.fill) >= f)
            send_frame(h);
        const std::int64_t fit = static_cast<std::int64_t>(f - static_cast<std::size_t>(h->out.fill)) / ww;
        if (fit == 0) {
            unsigned char one[8];
            wire_form(h, kind, src + i * w, 1, one, &clamped);
            rpc_put_bytes(h, one, static_cast<std::size_t>(ww));
            ++i;
            continue;
        }
        const std::int64_t n = std::min(fit, count - i);
        wire_form(h, kind, src + i * w, n, h->out.bytes + h->out.fill, &clamped);
        h->out.fill += static_cast<std::int32_t>(n * ww);
        i += n;
    }
    trace_clamp(h, name, clamped, count);
}

// Reverses every element of wire array bytes in place (a pretending reader).
void swap_read_elements(const RpcHandle *h, std::uint32_t kind, unsigned char *wire, std::int32_t wire_len)
{
    if (!read_swapping(h))
        return;
    const std::int32_t w = rpc_is_len_array(kind) ? RPC_WIRE_LEN : rpc_array_local_width(kind);
    if (w == 0)
        return;
    for (std::int32_t i = 0; i + w <= wire_len; i += w)
        std::reverse(wire + i, wire + i + w);
}

// Widens wire SQLLEN/SQLULEN elements into local ones, sign-extending both
// kinds (see wire_elements: the SQLULEN arrays hold octet lengths).
void widen_elements(std::uint32_t, const unsigned char *wire, std::int32_t wire_len, void *out)
{
    const std::int32_t count = wire_len / RPC_WIRE_LEN;
    auto *dst = static_cast<unsigned char *>(out);
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint32_t v;
        std::memcpy(&v, wire + i * RPC_WIRE_LEN, sizeof v);
        const SQLLEN x = static_cast<std::int32_t>(v);
        std::memcpy(dst + i * RPC_LOCAL_LEN, &x, sizeof x);
    }
}

const char *array_word(std::uint32_t kind)
{
    switch (kind) {
    case RPC_ARG_INT16_ARRAY: return "int16-array %s : ";
    case RPC_ARG_INT32_ARRAY: return "int32-array %s: ";
    case RPC_ARG_INT64_ARRAY: return "int64-array %s: ";
    case RPC_ARG_SQLLEN_ARRAY: return "sqllen-array %s: ";
    default: return "sqlulen-array %s: ";
    }
}

void trace_push_data(RpcHandle *h, std::uint32_t kind, const void *data, std::int64_t local_len,
                     const char *name, bool hidden)
{
    if (!rpc_tracing_values(h))
        return;
    const char *n = rpc_trace_name(name);
    if (kind == RPC_ARG_BLOCK || kind == RPC_ARG_TEXT_CELLS) {
        rpc_trace("pushing descriptor %s: len=%d, mem=%p\n", n, static_cast<int>(local_len), data);
        rpc_trace_mem(data, local_len, hidden);
        return;
    }
    char format[64] = "pushing ";
    std::strcat(format, array_word(kind));
    std::strcat(format, "elements=%d, mem=%p\n");
    const std::int32_t w = rpc_array_local_width(kind);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    rpc_trace(format, n, static_cast<int>(local_len / w), data);
#pragma GCC diagnostic pop
}

void trace_pop_data(RpcHandle *h, std::uint32_t kind, std::int32_t len, const void *data,
                    const char *name, bool hidden)
{
    if (!rpc_tracing_values(h))
        return;
    const char *n = rpc_trace_name(name);
    if (kind == RPC_ARG_BLOCK || kind == RPC_ARG_TEXT_CELLS) {
        rpc_trace("popped memory %s: len=%d, ptr=%p\n", n, len, data);
        rpc_trace_mem(data, len, hidden);
    } else {
        rpc_trace("popped array %s : len=%d mem=%p\n", n, len, data);
    }
}

// Reads the compressed length and bytes of a block of wire_len bytes and
// decompresses them into out (wire_len bytes).
void get_compressed(RpcHandle *h, std::int32_t wire_len, unsigned char *out)
{
    std::int32_t c = get_int<std::int32_t>(h);
    if (c < 1 || c > RPC_LZO_AREA)
        rpc_fail(RPC_DECOMP);
    rpc_get_bytes(h, h->lzo_in.get(), static_cast<std::size_t>(c));
    lzo_uint got = static_cast<lzo_uint>(wire_len);
    int rc = lzo1x_decompress_safe(h->lzo_in.get(), static_cast<lzo_uint>(c), out, &got, nullptr);
    if (rc != LZO_E_OK || got != static_cast<lzo_uint>(wire_len))
        rpc_fail(RPC_DECOMP);
}

// Reads wire_len raw wire bytes into memory that grows with what arrives:
// frame by frame, the buffer at most doubling, so that it never holds more
// than twice the bytes that came (nothing before the first of them).
MallocPtr get_raw_growing(RpcHandle *h, std::int32_t wire_len)
{
    const auto total = static_cast<std::size_t>(wire_len);
    MallocPtr buf;
    std::size_t cap = 0;
    std::size_t got = 0;
    while (got < total) {
        const std::size_t piece = std::min(total - got, frame_bytes_ready(h));
        if (got + piece > cap) {
            const std::size_t next = std::min(total, std::max(got + piece, cap * 2));
            auto *p = static_cast<unsigned char *>(std::realloc(buf.get(), next));
            if (p == nullptr)
                rpc_fail(RPC_NOMEM);
            (void)buf.release();
            buf.reset(p);
            cap = next;
        }
        take_frame_bytes(h, buf.get() + got, piece);
        got += piece;
    }
    return buf;
}

// The wire bytes of a block or array, raw or decompressed. A compressed
// block is expanded in the handle's area first, so that its memory is
// taken only for bytes that arrived and decompressed whole.
MallocPtr get_wire_bytes(RpcHandle *h, std::int32_t wire_len)
{
    if (compressing(h) && in_window(wire_len)) {
        get_compressed(h, wire_len, h->lzo_out.get());
        MallocPtr buf(static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(wire_len))));
        if (!buf)
            rpc_fail(RPC_NOMEM);
        std::memcpy(buf.get(), h->lzo_out.get(), static_cast<std::size_t>(wire_len));
        return buf;
    }
    return get_raw_growing(h, wire_len);
}

}  // namespace

void rpc_lzo_prepare(RpcHandle *h)
{
    static const bool lzo_ready = lzo_init() == LZO_E_OK;
    if (!lzo_ready)
        rpc_fail(RPC_INTERR);
    h->lzo_in.reset(new (std::nothrow) unsigned char[RPC_LZO_AREA]);
    h->lzo_out.reset(new (std::nothrow) unsigned char[RPC_LZO_AREA]);
    h->lzo_work.reset(new (std::nothrow) unsigned char[LZO1X_1_MEM_COMPRESS]);
    if (!h->lzo_in || !h->lzo_out || !h->lzo_work)
        rpc_fail(RPC_NOMEM);
}

// ---- Frames ---------------------------------------------------------------

void rpc_msg_begin(RpcHandle *h)
{
    open_frame(h);
    h->out.bytes[h->out.fill++] = 'D';
}

void rpc_msg_end(RpcHandle *h)
{
    if (h->out.fill > 0)
        rpc_transport_queue(h, static_cast<std::uint32_t>(h->out.fill));
    h->out = RpcOutFrame{};
    if (rpc_transport_flush(h) != 0)
        rpc_fail(RPC_TRANSPORT);
}

void rpc_put_scalar_bytes(RpcHandle *h, const void *bytes, std::size_t n)
{
    const std::size_t f = out_frame_size(h);
    if (static_cast<std::size_t>(h->out.fill) + n >= f)
        send_frame(h);
    std::memcpy(h->out.bytes + h->out.fill, bytes, n);
    h->out.fill += static_cast<std::int32_t>(n);
}

void rpc_put_bytes(RpcHandle *h, const void *bytes, std::size_t n)
{
    const std::size_t f = out_frame_size(h);
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (n > 0) {
        if (static_cast<std::size_t>(h->out.fill) >= f)
            send_frame(h);
        std::size_t piece = std::min(n, f - static_cast<std::size_t>(h->out.fill));
        std::memcpy(h->out.bytes + h->out.fill, p, piece);
        h->out.fill += static_cast<std::int32_t>(piece);
        p += piece;
        n -= piece;
    }
}

void rpc_msg_read_start(RpcHandle *h)
{
    read_frame(h);
    if (h->in.bytes[0] != 'D')
        rpc_fail(RPC_BADSTR);
    h->in.cursor = 1;
    h->in.left -= 1;
}

void rpc_get_scalar_bytes(RpcHandle *h, void *out, std::size_t n)
{
    if (static_cast<std::size_t>(h->in.left) < n) {
        // The writer never cuts a scalar, so bytes left over mean a broken
        // message; values are never stitched across frames.
        if (h->in.left != 0)
            rpc_fail(RPC_SRTPKT);
        read_frame(h);
        if (static_cast<std::size_t>(h->in.left) < n)
            rpc_fail(RPC_SRTPKT);
    }
    std::memcpy(out, h->in.bytes + h->in.cursor, n);
    h->in.cursor += static_cast<std::int32_t>(n);
    h->in.left -= static_cast<std::int32_t>(n);
}

void rpc_get_bytes(RpcHandle *h, void *out, std::size_t n)
{
    if (out == nullptr && n > 0)
        rpc_fail(RPC_INTERR);
    take_bytes(h, static_cast<unsigned char *>(out), n);
}

// ---- Scalars ---------------------------------------------------------------

void rpc_put_u8(RpcHandle *h, std::uint8_t v, const char *name)
{
    if (rpc_tracing_values(h))
        rpc_trace("pushing byte %s : %d\n", rpc_trace_name(name), v);
    rpc_put_scalar_bytes(h, &v, 1);
}

void rpc_put_i16(RpcHandle *h, std::int16_t v, const char *name)
{
    if (rpc_tracing_values(h))
        rpc_trace("pushing int16 %s : %d\n", rpc_trace_name(name), v);
    put_int(h, v);
}

void rpc_put_i32(RpcHandle *h, std::int32_t v, const char *name)
{
    if (rpc_tracing_values(h))
        rpc_trace("pushing int32 %s : %d\n", rpc_trace_name(name), v);
    put_int(h, v);
}

void rpc_put_i64(RpcHandle *h, std::int64_t v, const char *name)
{
    if (rpc_tracing_values(h))
        rpc_trace("pushing int64 %s: %lld\n", rpc_trace_name(name), static_cast<long long>(v));
    put_int(h, v);
}

void rpc_put_sqllen(RpcHandle *h, std::int64_t v, const char *name)
{
    std::int32_t n = clamp_sqllen(v);
    trace_clamp(h, name, n != v, v);
    if (rpc_tracing_values(h))
        rpc_trace("pushing sqllen %s: %lld\n", rpc_trace_name(name), static_cast<long long>(n));
    put_int(h, n);
}

void rpc_put_sqlulen(RpcHandle *h, std::uint64_t v, const char *name)
{
    std::uint32_t n = clamp_sqlulen(v);
    trace_clamp(h, name, n != v, static_cast<long long>(v));
    if (rpc_tracing_values(h))
        rpc_trace("pushing sqlulen %s: %lld\n", rpc_trace_name(name), static_cast<long long>(n));
    put_int(h, n);
}

void rpc_put_handle(RpcHandle *h, std::uint32_t v, const char *name)
{
    if (rpc_tracing_values(h))
        rpc_trace("pushing pointer %s : %p\n", rpc_trace_name(name), ptr_of(v));
    rpc_put_scalar_bytes(h, &v, sizeof v);
}

std::uint8_t rpc_get_u8(RpcHandle *h, const char *name)
{
    auto v = get_int<std::uint8_t>(h);
    if (rpc_tracing_values(h))
        rpc_trace("popped byte %s %d\n", rpc_trace_name(name), v);
    return v;
}

std::int16_t rpc_get_i16(RpcHandle *h, const char *name)
{
    auto v = get_int<std::int16_t>(h);
    if (rpc_tracing_values(h))
        rpc_trace("popped int16 %s %d\n", rpc_trace_name(name), v);
    return v;
}

std::int32_t rpc_get_i32(RpcHandle *h, const char *name)
{
    auto v = get_int<std::int32_t>(h);
    if (rpc_tracing_values(h))
        rpc_trace("popped int32 %s %ld\n", rpc_trace_name(name), static_cast<long>(v));
    return v;
}

std::int64_t rpc_get_i64(RpcHandle *h, const char *name)
{
    auto v = get_int<std::int64_t>(h);
    if (rpc_tracing_values(h))
        rpc_trace("popped int64 %s %lld\n", rpc_trace_name(name), static_cast<long long>(v));
    return v;
}

std::int64_t rpc_get_sqllen(RpcHandle *h, const char *name)
{
    std::int64_t v = get_int<std::int32_t>(h);
    if (rpc_tracing_values(h))
        rpc_trace("popped sqllen %s %lld\n", rpc_trace_name(name), static_cast<long long>(v));
    return v;
}

std::uint64_t rpc_get_sqlulen(RpcHandle *h, const char *name)
{
    std::uint64_t v = get_int<std::uint32_t>(h);
    if (rpc_tracing_values(h))
        rpc_trace("popped sqlulen %s %llu\n", rpc_trace_name(name), static_cast<unsigned long long>(v));
    return v;
}

std::uint32_t rpc_get_handle(RpcHandle *h, const char *name)
{
    std::uint32_t v;
    rpc_get_scalar_bytes(h, &v, sizeof v);
    if (rpc_tracing_values(h))
        rpc_trace("popped pointer %s: %p\n", rpc_trace_name(name), ptr_of(v));
    return v;
}

// ---- Blocks and arrays ------------------------------------------------------

std::int32_t rpc_array_local_width(std::uint32_t kind) noexcept
{
    switch (kind) {
    case RPC_ARG_INT16_ARRAY: return 2;
    case RPC_ARG_INT32_ARRAY: return 4;
    case RPC_ARG_INT64_ARRAY: return 8;
    case RPC_ARG_SQLLEN_ARRAY:
    case RPC_ARG_SQLULEN_ARRAY: return RPC_LOCAL_LEN;
    default: return 0;
    }
}

bool rpc_is_len_array(std::uint32_t kind) noexcept
{
    return kind == RPC_ARG_SQLLEN_ARRAY || kind == RPC_ARG_SQLULEN_ARRAY;
}

std::int64_t rpc_wire_length(std::uint32_t kind, std::int64_t local_len) noexcept
{
    if (local_len <= 0)
        return local_len;
    const std::int32_t w = rpc_array_local_width(kind);
    if (w == 0)
        return local_len;
    const std::int64_t count = local_len / w;
    return count * (rpc_is_len_array(kind) ? RPC_WIRE_LEN : w);
}

std::int64_t rpc_local_length(std::uint32_t kind, std::int64_t wire_len) noexcept
{
    if (wire_len <= 0 || !rpc_is_len_array(kind))
        return wire_len;
    return wire_len / RPC_WIRE_LEN * RPC_LOCAL_LEN;
}

void rpc_put_data(RpcHandle *h, std::uint32_t kind, const void *data, std::int64_t local_len,
                  const char *name, bool hidden)
{
    if (data == nullptr || local_len < 0)
        local_len = 0;
    std::int64_t wire_len = rpc_wire_length(kind, local_len);
    if (wire_len > INT32_MAX)
        rpc_fail(RPC_BADARG);
    trace_push_data(h, kind, data, local_len, name, hidden);
    rpc_put_i32(h, static_cast<std::int32_t>(wire_len), name);
    if (wire_len == 0)
        return;

    // Arrays go out swapped (towards a peer of the other order) and, for
    // SQLLEN/SQLULEN, narrowed; the caller's array never changes.
    const bool converted = rpc_array_local_width(kind) != 0 && (swapping(h) || rpc_is_len_array(kind));
    if (compressing(h) && in_window(wire_len)) {
        const auto *wire = static_cast<const unsigned char *>(data);
        if (converted) {
            // The input area is free while a message is written: the
            // converted elements wait there for the compressor.
            bool clamped = false;
            wire_form(h, kind, wire, local_len / rpc_array_local_width(kind), h->lzo_in.get(), &clamped);
            trace_clamp(h, name, clamped, local_len / rpc_array_local_width(kind));
            wire = h->lzo_in.get();
        }
        lzo_uint c = 0;
        int rc = lzo1x_1_compress(wire, static_cast<lzo_uint>(wire_len), h->lzo_out.get(), &c,
                                  h->lzo_work.get());
        if (rc != LZO_E_OK || c > static_cast<lzo_uint>(RPC_LZO_AREA))
            rpc_fail(RPC_INTERR);
        rpc_put_i32(h, static_cast<std::int32_t>(c), name);
        rpc_put_bytes(h, h->lzo_out.get(), c);
        return;
    }
    if (converted)
        put_elements(h, kind, data, local_len, name);
    else
        rpc_put_bytes(h, data, static_cast<std::size_t>(wire_len));
}

std::int32_t rpc_get_data_length(RpcHandle *h, const char *name)
{
    return rpc_get_i32(h, name);
}

std::int32_t rpc_get_input_length(RpcHandle *h, const char *name, std::int32_t max_input)
{
    const std::int32_t wire_len = rpc_get_i32(h, name);
    if (max_input > 0 && wire_len > max_input) {
        if (rpc_tracing_values(h))
            rpc_trace("refused %s: len=%d above %d\n", rpc_trace_name(name), wire_len, max_input);
        rpc_fail(RPC_BADARG);
    }
    return wire_len;
}

void rpc_get_data_into(RpcHandle *h, std::uint32_t kind, std::int32_t wire_len, void *out,
                       const char *name, bool hidden)
{
    if (rpc_is_len_array(kind)) {
        MallocPtr wire = get_wire_bytes(h, wire_len);
        swap_read_elements(h, kind, wire.get(), wire_len);
        widen_elements(kind, wire.get(), wire_len, out);
    } else {
        if (compressing(h) && in_window(wire_len))
            get_compressed(h, wire_len, static_cast<unsigned char *>(out));
        else
            rpc_get_bytes(h, out, static_cast<std::size_t>(wire_len));
        swap_read_elements(h, kind, static_cast<unsigned char *>(out), wire_len);
    }
    trace_pop_data(h, kind, wire_len, out, name, hidden);
}

void *rpc_get_data_alloc(RpcHandle *h, std::uint32_t kind, std::int32_t wire_len,
                         const char *name, bool hidden)
{
    MallocPtr wire = get_wire_bytes(h, wire_len);
    swap_read_elements(h, kind, wire.get(), wire_len);
    if (rpc_is_len_array(kind)) {
        const std::int64_t local = rpc_local_length(kind, wire_len);
        MallocPtr out(static_cast<unsigned char *>(std::calloc(1, static_cast<std::size_t>(local > 0 ? local : 1))));
        if (!out)
            rpc_fail(RPC_NOMEM);
        widen_elements(kind, wire.get(), wire_len, out.get());
        wire = std::move(out);
    }
    trace_pop_data(h, kind, wire_len, wire.get(), name, hidden);
    return wire.release();
}

void rpc_skip_data(RpcHandle *h, std::int32_t wire_len, const char *name)
{
    if (rpc_tracing_values(h))
        rpc_trace("skipped memory %s: len=%d\n", rpc_trace_name(name), wire_len);
    if (compressing(h) && in_window(wire_len)) {
        const auto c = get_int<std::int32_t>(h);
        if (c < 1 || c > RPC_LZO_AREA)
            rpc_fail(RPC_DECOMP);
        take_bytes(h, nullptr, static_cast<std::size_t>(c));
        return;
    }
    take_bytes(h, nullptr, static_cast<std::size_t>(wire_len));
}

bool rpc_get_block_in_place(RpcHandle *h, RpcArgDesc *a, std::uint32_t kind, std::int32_t wire_len,
                            bool hidden)
{
    if ((kind != RPC_ARG_BLOCK && kind != RPC_ARG_TEXT_CELLS) || (compressing(h) && in_window(wire_len)))
        return false;
    if (h->in.left == 0)
        read_frame(h);
    RpcInPlaceInputs &p = h->in_place;
    if (h->in.left < wire_len || p.count >= RPC_MAX_ARGS)
        return false;
    p.args[static_cast<std::size_t>(p.count++)] = a;
    a->value = reinterpret_cast<std::uintptr_t>(h->in.bytes + h->in.cursor);
    a->size = wire_len;
    h->in.cursor += wire_len;
    h->in.left -= wire_len;
    trace_pop_data(h, kind, wire_len, reinterpret_cast<const void *>(a->value), a->name, hidden);
    return true;
}

bool rpc_is_in_place(const RpcHandle *h, const void *p) noexcept
{
    const RpcNetConnection *c = h->connection;
    if (c == nullptr || c->driver_conn == nullptr || p == nullptr)
        return false;
    const RpcStream *s = c->driver->stream(c->driver_conn);
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto first = reinterpret_cast<std::uintptr_t>(s->receive);
    return s->receive != nullptr && at >= first && at < first + RPC_STREAM_RECEIVE_SIZE;
}

void rpc_in_place_clear(RpcHandle *h) noexcept { h->in_place.count = 0; }

void rpc_wipe_frames(RpcHandle *h) noexcept
{
    rpc_transport_wipe(h);
}
