// Negotiation, the catalogue exchange, RPCExport and RPCConnect; see
// rpc_negotiate.h.
#include "rpc_negotiate.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "rpc_call.h"
#include "rpc_kinds.h"
#include "rpc_marshal.h"
#include "rpc_private_file.h"
#include "rpc_sysinfo.h"
#include "rpc_trace.h"

namespace {

// Negotiated flag bits besides those named in other headers.
constexpr std::uint32_t neg_peer_ptr_narrower = 0x1;
constexpr std::uint32_t neg_peer_ptr_differs = 0x2;
constexpr std::uint32_t neg_peer_challenge = 0x80;
constexpr std::uint32_t neg_peer_len_differs = 0x200;
constexpr std::uint32_t neg_peer_len_narrower = 0x400;

constexpr std::size_t max_value = 255;
// A text of 254 characters is 255 bytes with its NUL, the longest that passes the receiver's test
// against RPC_NEG_BUFFER (256).
constexpr std::size_t max_param_text = 254;
constexpr std::size_t max_definitions = 65536;

// ---- Parameters ----------------------------------------------------------

const char *get_tracing(const RpcHandle *h) { return h->tracing; }
const char *get_compression(const RpcHandle *h) { return h->offer_compression ? "1" : "0"; }

std::string get_endianness(const RpcHandle *h)
{
    return std::string(reinterpret_cast<const char *>(h->byte_order_mark), 2);
}

void set_native_mark(RpcHandle *h)
{
    // The two bytes differ, so their order in memory shows the machine's byte order: 99 11 on a
    // little-endian machine, 11 99 on a big-endian one. Neither byte is NUL, ':' or '^', so the
    // mark passes through the parameter text unchanged.
    const std::uint16_t mark = 0x1199;
    std::memcpy(h->byte_order_mark, &mark, 2);
}

const RpcPeerParam *find_param(const RpcHandle *h, int number)
{
    // Only the parameters before the first one numbered 0 (in the order the
    // peer sent them) count; the list holds them newest first.
    const RpcPeerParam *found = nullptr;
    // rpc_unpack_params inserts at the front, so the reverse walk follows the order of sending and
    // the first of two equal numbers wins: for "04:8^04:4^" number 4 yields 8. The result points
    // into peer_params and lasts until that list changes.
    for (auto it = h->peer_params.rbegin(); it != h->peer_params.rend(); ++it) {
        if (it->number == 0)
            break;
        if (it->number == number && found == nullptr)
            found = &*it;
    }
    return found;
}

bool contains_any(const std::optional<std::string> &text, std::string_view letters)
{
    return text && text->find_first_of(letters) != std::string::npos;
}

bool is_one(const RpcPeerParam *p) { return p != nullptr && p->text && *p->text == "1"; }

// A width parameter: decimal 1 to 16.
std::int32_t width_of(const RpcPeerParam *p)
{
    // Callers check p for null first. Two characters hold the largest value, 16, so "008" fails
    // here while "08" gives 8; "-1" parses and is then refused by the lower bound.
    if (!p->text || p->text->empty() || p->text->size() > 2)
        rpc_fail(RPC_INVPARAM);
    int v = 0;
    auto [ptr, ec] = std::from_chars(p->text->data(), p->text->data() + p->text->size(), v);
    if (ec != std::errc() || ptr != p->text->data() + p->text->size() || v < 1 || v > 16)
        rpc_fail(RPC_INVPARAM);
    return v;
}

void dump_bytes(std::FILE *f, const unsigned char *buffer)
{
    for (std::size_t i = 0; i < RPC_NEG_BUFFER; ++i) {
        if (buffer[i] >= 0x20 && buffer[i] < 0x7f)
            std::fprintf(f, "%c ", buffer[i]);
        else
            std::fprintf(f, "0x%x ", buffer[i]);
    }
    std::fputs("\n", f);
}

void write_negotiation_dump(const RpcHandle *h, const unsigned char *param_buffer,
                            const unsigned char *version_buffer)
{
    std::FILE *f = rpc_open_private(kiv_paths::rpc_negotiation_dump, false, true);
    if (f == nullptr)
        return;
    for (std::size_t i = 0; i < h->peer_params.size(); ++i) {
        const RpcPeerParam &p = h->peer_params[i];
        if (p.number == 0) {
            if (i + 1 < h->peer_params.size())
                std::fputs("WARNING: PARAM_END found with next ptr\n", f);
            break;
        }
        std::fprintf(f, "Parameter Number: %d\n", p.number);
        std::fprintf(f, "Parameter Value: %s\n", p.text ? p.text->c_str() : "<NULL>");
        if (p.text) {
            std::fputs("\t", f);
            for (unsigned char c : *p.text)
                std::fprintf(f, "0x%x,", c);
            std::fputs("\n", f);
        }
    }
    std::fputs("param buffer:\n", f);
    dump_bytes(f, param_buffer);
    std::fputs("version buffer:\n", f);
    dump_bytes(f, version_buffer);
    std::fclose(f);
}

// ---- Messages ------------------------------------------------------------

std::uint32_t receive_message(RpcHandle *h, void *buffer, std::size_t size)
{
    std::uint32_t len = 0;
    if (rpc_transport_receive(h, buffer, static_cast<std::uint32_t>(size), &len) != 0)
        rpc_fail(RPC_TRANSPORT);
    if (len > size)
        rpc_fail(RPC_TRANSPORT);
    return len;
}

// The messages of one step (what a side says before it waits for the
// peer) are queued and leave together when the step ends.
void queue_message(RpcHandle *h, const void *bytes, std::size_t len)
{
    unsigned char *room = rpc_transport_room(h, static_cast<std::uint32_t>(len));
    if (room == nullptr)
        rpc_fail(RPC_TRANSPORT);
    std::memcpy(room, bytes, len);
    rpc_transport_queue(h, static_cast<std::uint32_t>(len));
}

// The NUL travels too: a catalogue text of 1024 characters takes 1025 bytes, exactly the room
// import_catalogue gives to receive_message.
void queue_text(RpcHandle *h, const std::string &text) { queue_message(h, text.c_str(), text.size() + 1); }

void end_step(RpcHandle *h)
{
    if (rpc_transport_flush(h) != 0)
        rpc_fail(RPC_TRANSPORT);
}

// A decimal integer that fills the whole token.
template <typename T>
bool parse_number(std::string_view token, T *out)
{
    if (token.empty())
        return false;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), *out);
    return ec == std::errc() && ptr == token.data() + token.size();
}

void check_version(const RpcHandle *h, const char *version)
{
    // The text splits at its first two colons, so the interface id may itself hold colons:
    // "1:2:a:b" is major 1, minor 2, id "a:b". A missing colon or a different number is
    // RPC_BADVER; a different id is RPC_BADUID.
    std::string_view v(version);
    std::size_t c1 = v.find(':');
    if (c1 == std::string_view::npos)
        rpc_fail(RPC_BADVER);
    std::size_t c2 = v.find(':', c1 + 1);
    if (c2 == std::string_view::npos)
        rpc_fail(RPC_BADVER);
    long major = 0;
    long minor = 0;
    if (!parse_number(v.substr(0, c1), &major) || major != h->major ||
        !parse_number(v.substr(c1 + 1, c2 - c1 - 1), &minor) || minor != h->minor)
        rpc_fail(RPC_BADVER);
    if (v.substr(c2 + 1) != h->interface_id)
        rpc_fail(RPC_BADUID);
}

// Sends 'A', one 'B' text per definition and 'C' as separate messages of a single step. A
// definition's position in call_list becomes its ordinal and its slot in ordinal_table, so the
// list must keep its order while the connection uses these ordinals.
void send_catalogue(RpcHandle *h)
{
    const char start = 'A';
    queue_message(h, &start, 1);
    h->ordinal_table.assign(h->call_list.size(), nullptr);
    for (std::size_t i = 0; i < h->call_list.size(); ++i) {
        RpcFuncDef &def = h->call_list[i]->def;
        def.ordinal = static_cast<std::uint16_t>(i);
        h->ordinal_table[i] = &def;
        queue_text(h, rpc_catalogue_text(def, static_cast<int>(i)));
    }
    const char end = 'C';
    queue_message(h, &end, 1);
    end_step(h);
}

// Compares the flags alone, not sizes or argument names. A 0 in both lists ends the comparison; if
// one list is shorter, its 0 meets a nonzero flag and the shapes differ. An expected table must
// leave out arguments flagged RPC_ARG_RPCHANDLE, since rpc_catalogue_text does not send them.
bool same_flags(const RpcFuncDef &a, const RpcFuncDef &b)
{
    for (int i = 0; i < RPC_MAX_ARGS; ++i) {
        if (a.args[i].flags != b.args[i].flags)
            return false;
        if (a.args[i].flags == 0)
            break;
    }
    return true;
}

// A call whose shape differs from what this side was built for would be
// marshalled wrongly; it is kept in the list but can no longer be called.
void drop_unexpected_calls(RpcHandle *h)
{
    if (h->expected_catalogue == nullptr)
        return;
    std::unordered_map<std::string_view, const RpcFuncDef *> expected;
    for (const RpcFuncDef *f = h->expected_catalogue; f->name != nullptr; ++f)
        expected.emplace(f->name, f);
    for (auto &entry : h->call_list) {
        const auto it = expected.find(entry->name);
        if (it != expected.end() && same_flags(*it->second, entry->def))
            continue;
        entry->absent = true;
        // Leaving the name table is what makes the name unknown to a lookup there; the entry
        // itself stays, so it keeps its place in the list and in the next links made from it.
        h->name_table.erase(entry->name);
    }
}

// Client side of send_catalogue: one 'A', then 'B' texts until a lone 'C'. The old list and name
// table are emptied first, because a name left from an earlier connect would make
// rpc_import_definition report a duplicate.
void import_catalogue(RpcHandle *h)
{
    h->call_list.clear();
    h->name_table.clear();
    char buffer[RPC_CATALOGUE_TEXT_MAX + 2];
    std::uint32_t len = receive_message(h, buffer, RPC_CATALOGUE_TEXT_MAX + 1);
    if (len != 1 || buffer[0] != 'A')
        rpc_fail(RPC_TRANSPORT);
    for (;;) {
        len = receive_message(h, buffer, RPC_CATALOGUE_TEXT_MAX + 1);
        if (len == 1 && buffer[0] == 'C')
            break;
        // The limit is tested before the parse, so definition number 65537 is refused unparsed.
        // The 'C' test above comes first, so a catalogue of exactly 65536 definitions still ends
        // normally.
        if (len == 0 || buffer[0] != 'B' || h->call_list.size() >= max_definitions)
            rpc_fail(RPC_FUNCFAIL);
        rpc_import_definition(h, buffer + 1, len - 1);
    }
    // Only the owning pointers change places, so the addresses in name_table stay good. Ordinals
    // come from the texts, not from the position: definitions received as 0, 1, 2 now stand as 2,
    // 1, 0.
    std::reverse(h->call_list.begin(), h->call_list.end());
    drop_unexpected_calls(h);
    for (std::size_t i = 0; i < h->call_list.size(); ++i)
        h->call_list[i]->def.next = i + 1 < h->call_list.size() ? &h->call_list[i + 1]->def : nullptr;
}

void negotiate_server(RpcHandle *h)
{
    unsigned char param_buffer[RPC_NEG_BUFFER + 1] = {};
    const unsigned char version_buffer[RPC_NEG_BUFFER] = {};
    const std::string params = rpc_build_param_text(h);
    queue_message(h, RPC_MAGIC_TEXT, sizeof RPC_MAGIC_TEXT);
    char version[RPC_NEG_BUFFER];
    // A longer text is cut to 255 characters; with its NUL that is 256 bytes, which the client
    // refuses as RPC_VERSION_TOO_BIG.
    std::snprintf(version, sizeof version, "%ld:%ld:%s", static_cast<long>(h->major),
                  static_cast<long>(h->minor), h->interface_id.c_str());
    queue_message(h, version, std::strlen(version) + 1);
    queue_text(h, params);
    end_step(h);
    std::uint32_t len = receive_message(h, param_buffer, RPC_NEG_BUFFER);
    if (len >= RPC_NEG_BUFFER)
        rpc_fail(RPC_PARAMS_TOO_BIG);
    rpc_unpack_params(h, reinterpret_cast<const char *>(param_buffer), len);
    send_catalogue(h);
    rpc_derive_flags(h, param_buffer, version_buffer);
    // Only the server's own frames shrink towards such a client.
    const RpcPeerParam *type = find_param(h, 1);
    if (type != nullptr && type->text && type->text->find("VMS") != std::string::npos)
        h->frame_size = 1024;
}

void negotiate_client(RpcHandle *h)
{
    unsigned char magic[RPC_NEG_BUFFER + 1] = {};
    unsigned char version_buffer[RPC_NEG_BUFFER + 1] = {};
    unsigned char param_buffer[RPC_NEG_BUFFER + 1] = {};
    std::uint32_t len = receive_message(h, magic, RPC_NEG_BUFFER);
    if (len != sizeof RPC_MAGIC_TEXT || std::memcmp(magic, RPC_MAGIC_TEXT, sizeof RPC_MAGIC_TEXT) != 0)
        rpc_fail(RPC_BADMGK);
    len = receive_message(h, version_buffer, RPC_NEG_BUFFER);
    if (len >= RPC_NEG_BUFFER)
        rpc_fail(RPC_VERSION_TOO_BIG);
    len = receive_message(h, param_buffer, RPC_NEG_BUFFER);
    if (len >= RPC_NEG_BUFFER)
        rpc_fail(RPC_PARAMS_TOO_BIG);
    rpc_unpack_params(h, reinterpret_cast<const char *>(param_buffer), len);
    // The server waits for this text before it sends its catalogue, so it goes out before the
    // version is checked; a mismatch therefore ends the connect on the client after the server has
    // been answered.
    queue_text(h, rpc_build_param_text(h));
    end_step(h);
    check_version(h, reinterpret_cast<const char *>(version_buffer));
    import_catalogue(h);
    rpc_derive_flags(h, param_buffer, version_buffer);
}

int fail(RpcHandle *h, std::int32_t code)
{
    rpc_set_error(h, code);
    return 1;
}

// Keeps code, with the connection's message (or the instance's) as the
// handle's text, and disconnects.
void end_failed_connect(RpcHandle *h, std::int32_t code)
{
    const char *text = nullptr;
    if (h->connection != nullptr)
        text = NETError(nullptr, h->connection);
    if ((text == nullptr || *text == '\0') && h->instance != nullptr)
        text = h->instance->message;
    // text points into the connection or the instance, so it is handed over before the transport
    // is closed.
    rpc_set_error_text(h, code, text);
    rpc_transport_close(h);
    // The call list stays: a server needs its exported definitions for the next attempt, and a
    // client empties its list when it imports.
    h->name_table.clear();
    h->life_state = RPC_STATE_OPTIONS_SET;
}

}  // namespace

// Each row becomes number, colon, value and caret, for example "04:8^" for a pointer size of 8. A
// system text that is null is sent as an empty value, so the row is still present.
std::string rpc_build_param_text(const RpcHandle *h)
{
    struct Row {
        int number;
        std::string value;
    };
    const char *type = QMRPCGetSystemType();
    std::string t1 = type ? type : "";
    const char *info = QMRPCGetSystemInformation();
    std::string t2 = info ? info : "";
    const char *cpu = QMRPCGetProcessorType();
    std::string t3 = cpu ? cpu : "";
    const Row rows[] = {
        {1, t1},
        {2, t2},
        {3, t3},
        {4, QMRPCGetPtrSize()},
        {5, get_tracing(h)},
        {6, get_endianness(h)},
        {7, get_compression(h)},
        {10, QMRPCGetSqlLenSize()},
    };
    std::string text;
    for (const Row &r : rows) {
        if (r.value.size() > max_value)
            rpc_fail(RPC_NOMEM);
        char head[8];
        std::snprintf(head, sizeof head, "%02d:", r.number);
        // The 1 counts the caret: with 240 characters so far, a value of 10 gives 240 + 3 + 10 + 1
        // = 254 and fits, while one of 11 does not.
        if (text.size() + std::strlen(head) + r.value.size() + 1 > max_param_text)
            rpc_fail(RPC_NOMEM);
        text += head;
        text += r.value;
        text += '^';
    }
    return text;
}

// Cuts the text at its first NUL or at len, then takes one "number:value^" per round. Only the
// first colon splits, so a value may hold colons. "04:8^10:4^" leaves 10 before 04 in peer_params.
// An entry without its caret is RPC_INVPARAM, and a text that yields no entry is RPC_BADNEG.
void rpc_unpack_params(RpcHandle *h, const char *text, std::size_t len)
{
    h->peer_params.clear();
    if (text == nullptr)
        rpc_fail(RPC_INTERR);
    std::string_view rest(text, strnlen(text, len));
    while (!rest.empty()) {
        std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos)
            break;  // trailing bytes without ':' end the list
        std::size_t caret = rest.find('^', colon + 1);
        if (caret == std::string_view::npos)
            rpc_fail(RPC_INVPARAM);
        RpcPeerParam p;
        int number = 0;
        // A failed parse may already have stored leading digits ("12x" stores 12), so the number
        // is set back to 0, which find_param takes as the end of the list.
        if (!parse_number(rest.substr(0, colon), &number))
            number = 0;
        p.number = number;
        p.text.emplace(rest.substr(colon + 1, caret - colon - 1));
        h->peer_params.insert(h->peer_params.begin(), std::move(p));
        rest.remove_prefix(caret + 1);
    }
    if (h->peer_params.empty())
        rpc_fail(RPC_BADNEG);
}

// Both sides run this on the other's parameters. The flags gather in a local and are stored at the
// end, so a missing or malformed width leaves negotiated_flags as RPCConnect cleared it.
void rpc_derive_flags(RpcHandle *h, const unsigned char *param_buffer,
                      const unsigned char *version_buffer)
{
    const RpcPeerParam *ptr = find_param(h, 4);
    const RpcPeerParam *len = find_param(h, 10);
    if (ptr == nullptr || len == nullptr) {
        write_negotiation_dump(h, param_buffer, version_buffer);
        rpc_fail(RPC_MISSPARAM);
    }
    h->peer_ptr_size = width_of(ptr);
    h->peer_sqllen_size = width_of(len);

    std::uint32_t f = 0;
    // A narrower pointer sets both bits, a wider one only the second; the length bits below work
    // the same way.
    if (h->peer_ptr_size < RPC_WIRE_LEN)
        f |= neg_peer_ptr_narrower;
    if (h->peer_ptr_size != RPC_WIRE_LEN)
        f |= neg_peer_ptr_differs;
    const RpcPeerParam *tracing = find_param(h, 5);
    // The letter 'y' turns on both kinds of tracing, 'c' the calls only and 'a' the values only;
    // the text "ca" also gives both.
    if (tracing != nullptr && contains_any(tracing->text, "yc"))
        f |= RPC_NEG_TRACE_CALLS;
    if (tracing != nullptr && contains_any(tracing->text, "ya"))
        f |= RPC_NEG_TRACE_VALUES;
    if (is_one(find_param(h, 7))) {
        f |= RPC_NEG_PEER_COMPRESS;
        if (std::string_view(get_compression(h)) == "1")
            f |= RPC_NEG_COMPRESS;
    }
    const RpcPeerParam *mark = find_param(h, 6);
    if (mark != nullptr && mark->text && mark->text->size() >= 2 &&
        std::memcmp(mark->text->data(), h->byte_order_mark, 2) != 0)
        f |= RPC_NEG_BYTE_SWAP;
    // The challenge is never offered by this side (its 08 is "0"), so 0x100
    // is never set and the challenge never runs.
    if (is_one(find_param(h, 8)))
        f |= neg_peer_challenge;
    if (h->peer_sqllen_size != RPC_WIRE_LEN)
        f |= neg_peer_len_differs;
    if (h->peer_sqllen_size < RPC_WIRE_LEN)
        f |= neg_peer_len_narrower;
    h->negotiated_flags = f;
    if ((f & RPC_NEG_COMPRESS) != 0)
        rpc_lzo_prepare(h);
}

// The layout is 'B', ordinal and name, then flags, size and name for each argument, with '!' after
// every field: ordinal 3, name Add and one argument x with flags 5 and size 4 give
// "B3!Add!5!4!x!". An argument without a name is sent as "n".
std::string rpc_catalogue_text(const RpcFuncDef &def, int ordinal)
{
    char piece[64];
    std::string text = "B";
    // The ordinal is printed as a signed 16-bit number, so 40000 leaves as -25536;
    // rpc_import_definition turns it back through the same widths.
    std::snprintf(piece, sizeof piece, "%hd!", static_cast<short>(ordinal));
    text += piece;
    text += def.name;
    text += '!';
    for (int i = 0; i < RPC_MAX_ARGS && def.args[i].flags != 0; ++i) {
        const RpcArgDesc &a = def.args[i];
        // Handle arguments are not sent, so the client's argument indexes count only the others.
        if ((a.flags & RPC_ARG_RPCHANDLE) != 0)
            continue;
        std::snprintf(piece, sizeof piece, "%d!%ld!", static_cast<int>(a.flags), static_cast<long>(a.size));
        text += piece;
        text += a.name ? a.name : "n";
        text += '!';
    }
    if (text.size() > RPC_CATALOGUE_TEXT_MAX)
        rpc_fail(RPC_NOMEM);
    return text;
}

void rpc_import_definition(RpcHandle *h, const char *text, std::size_t len)
{
    std::string_view rest(text, strnlen(text, len));
    auto next_token = [&rest](std::string_view *token) {
        std::size_t bang = rest.find('!');
        if (bang == std::string_view::npos)
            return false;
        *token = rest.substr(0, bang);
        rest.remove_prefix(bang + 1);
        return true;
    };
    std::string_view ordinal_token;
    std::string_view name_token;
    int ordinal = 0;
    if (!next_token(&ordinal_token) || !parse_number(ordinal_token, &ordinal) ||
        !next_token(&name_token) || name_token.empty())
        rpc_fail(RPC_FUNCFAIL);

    auto entry = std::make_unique<RpcCallEntry>();
    entry->name.assign(name_token);
    int n = 0;
    while (!rest.empty()) {
        std::string_view flags_token, size_token, arg_name;
        if (n >= RPC_MAX_ARGS || !next_token(&flags_token) || !next_token(&size_token) ||
            !next_token(&arg_name))
            rpc_fail(RPC_FUNCFAIL);
        std::uint32_t flags = 0;
        std::int32_t size = 0;
        if (!parse_number(flags_token, &flags) || flags > 0x7FFFFFFF ||
            !parse_number(size_token, &size) || !rpc_arg_flags_valid(flags, false))
            rpc_fail(RPC_FUNCFAIL);
        RpcArgDesc &a = entry->def.args[n];
        a.flags = flags;
        a.size = size;
        if (!arg_name.empty()) {
            // The descriptor points at the entry's own copy. The entry lives on the heap and is
            // passed on by pointer, so these addresses hold while call_list owns it.
            entry->arg_names[n].assign(arg_name);
            a.name = entry->arg_names[n].c_str();
        }
        ++n;
    }
    entry->def.name = entry->name.c_str();
    entry->def.ordinal = static_cast<std::uint16_t>(static_cast<std::int16_t>(ordinal));
    // A second definition of the same name is refused before it reaches call_list, so each name
    // has one target.
    auto [it, added] = h->name_table.emplace(entry->name, &entry->def);
    if (!added)
        rpc_fail(RPC_DUPEXPFN);
    h->call_list.push_back(std::move(entry));
}

void rpc_test_set_compression(RpcHandle *h, bool offer) noexcept
{
    h->offer_compression = offer;
}

void rpc_test_pretend_other_order(RpcHandle *h) noexcept
{
    // The mark is made native and then reversed. RPCConnect fills in the native mark only when
    // both bytes are 0, so this one is still there when the parameters are sent.
    set_native_mark(h);
    std::swap(h->byte_order_mark[0], h->byte_order_mark[1]);
    h->test_pretend_other_order = true;
}

// Replaces the handle's export with a copy of table, which ends at a null name. Names are copied
// into the entries, so the table itself may go afterwards, while the stubs it points to must stay.
// One bad argument flag empties the whole list rather than leaving part of it.
int RPCExport(RpcHandle *h, const RpcFuncDef *table) noexcept
{
    if (h == nullptr)
        return 1;
    if (table == nullptr)
        return fail(h, RPC_BADARG);
    try {
        h->call_list.clear();
        h->ordinal_table.clear();
        for (const RpcFuncDef *t = table; t->name != nullptr; ++t) {
            auto entry = std::make_unique<RpcCallEntry>();
            entry->name = t->name;
            entry->def.name = entry->name.c_str();
            entry->def.stub = t->stub;
            for (int i = 0; i < RPC_MAX_ARGS; ++i) {
                const RpcArgDesc &a = t->args[i];
                if (a.flags == 0)
                    break;
                if (!rpc_arg_flags_valid(a.flags, true)) {
                    h->call_list.clear();
                    return fail(h, RPC_BADARG);
                }
                entry->def.args[i] = RpcArgDesc{a.flags, nullptr, a.size, 0, 0};
                if (a.name != nullptr) {
                    entry->arg_names[i] = a.name;
                    entry->def.args[i].name = entry->arg_names[i].c_str();
                }
            }
            h->call_list.push_back(std::move(entry));
        }
        // The list runs in the reverse order of the table.
        std::reverse(h->call_list.begin(), h->call_list.end());
        // A table of A, B, C is now C, B, A; send_catalogue numbers them 0, 1, 2 in that order,
        // and the client's own reversal brings back A, B, C.
        for (std::size_t i = 0; i < h->call_list.size(); ++i)
            h->call_list[i]->def.next =
                i + 1 < h->call_list.size() ? &h->call_list[i + 1]->def : nullptr;
        h->ordinal_table.assign(h->call_list.size(), nullptr);
    } catch (...) {
        // The copies can throw on lack of memory and the function is noexcept, so the half-built
        // list is dropped and the failure becomes a code.
        h->call_list.clear();
        h->ordinal_table.clear();
        return fail(h, RPC_NOMEM);
    }
    return 0;
}

int RPCExpectCatalogue(RpcHandle *h, const RpcFuncDef *expected) noexcept
{
    if (h == nullptr)
        return 1;
    // Only the pointer is kept, so the table must live until RPCConnect has imported the
    // catalogue; null turns the comparison off.
    h->expected_catalogue = expected;
    return 0;
}

// Runs the exchange for the handle's mode. The state is CONNECTING while it is under way, then
// CONNECTED, or OPTIONS_SET again after a failure, so a failed handle can be connected once more.
int RPCConnect(RpcHandle *h, const char *interface_id, int major, int minor) noexcept
{
    if (h == nullptr)
        return 1;
    rpc_set_error(h, RPC_NOERROR);
    if (h->life_state != RPC_STATE_OPTIONS_SET)
        return fail(h, RPC_BADSTATE);
    if (interface_id == nullptr)
        return fail(h, RPC_BADARG);
    try {
        h->interface_id = interface_id;
    } catch (...) {
        return fail(h, RPC_NOMEM);
    }
    h->major = major;
    h->minor = minor;
    // What an earlier connect left is reset here, including a frame size that negotiate_server
    // lowered, so it does not carry over to another peer.
    h->negotiated_flags = 0;
    h->peer_params.clear();
    h->frame_size = RPC_FRAME_SIZE;
    h->out = RpcOutFrame{};
    h->in = RpcInFrame{};
    if (h->byte_order_mark[0] == 0 && h->byte_order_mark[1] == 0)
        set_native_mark(h);

    h->life_state = RPC_STATE_CONNECTING;
    if (rpc_transport_open(h) != 0) {
        h->life_state = RPC_STATE_OPTIONS_SET;
        return 1;
    }
    const std::int32_t code = rpc_unwind([h] {
        if (h->mode == RPC_MODE_SERVER)
            negotiate_server(h);
        else
            negotiate_client(h);
    });
    if (code != RPC_NOERROR) {
        end_failed_connect(h, code);
        return 1;
    }
    h->life_state = RPC_STATE_CONNECTED;
    return 0;
}
