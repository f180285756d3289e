// Round trips of one remote call over loopback TCP, the way a block fetch
// moves rows, measured against the floor the transport itself sets:
// - EchoBlock: a block of N bytes out and back, with and without compression;
// - PingPong: two processes that only write and read the same number of
//   bytes each way (blocking read/write, TCP_NODELAY), the floor of a call;
// - EchoRows: a rowset of (int, varchar(20), double, timestamp) columns with
//   its length indicators, as variant-array items, with and without
//   compression; LzoRows: the compression of the same bytes alone.
// After the run a table gives each call size against the ping-pong of the
// same size (medians when the run has repetitions).
//
// Run: build/bench/bench_rpc_calls [--benchmark_filter=...]
// For figures to quote, medians of interleaved repetitions:
//      build/bench/bench_rpc_calls --benchmark_repetitions=5
//          --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <netinet/tcp.h>
#include <signal.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "rpc_call_test_util.h"

using namespace rpctest;

namespace {

// A text of low entropy, as rows of a table tend to be.
std::string rows_like(std::size_t n)
{
    std::string s;
    while (s.size() < n)
        s += "2026-12-21|Lisbon|545923|";
    s.resize(n);
    return s;
}

void EchoBlock(benchmark::State &state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const bool compress = state.range(1) != 0;
    Loopback peer(ServerOptions{nullptr, false, compress}, compress);
    if (peer.client == nullptr) {
        state.SkipWithError("no connection");
        return;
    }
    std::string in = rows_like(size);
    std::vector<char> out(size);
    for (auto _ : state) {
        RpcArgDesc din{0, nullptr, static_cast<std::int32_t>(size), reinterpret_cast<std::uintptr_t>(in.data()), 0};
        RpcArgDesc dout{0, nullptr, static_cast<std::int32_t>(size), reinterpret_cast<std::uintptr_t>(out.data()), 0};
        RpcWord words[] = {w(&din), w(&dout)};
        if (RPCExec(peer.client, "echo_block", 2, words) != 0) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * 2));
}

// ---- The ping-pong floor ----------------------------------------------------

// Bytes on the wire of a message whose frames carry payload bytes: every
// frame of 4096 bytes or less has its 4-byte length.
std::size_t framed(std::size_t payload) { return payload + 4 * ((payload + 4095) / 4096); }

// The wire bytes of echo_block of n bytes: 'D', ordinal, length, bytes and
// the output's capacity out; 'D', ordinal, length and bytes back.
std::size_t echo_request_bytes(std::size_t n) { return framed(1 + 2 + 4 + n + 4); }
std::size_t echo_reply_bytes(std::size_t n) { return framed(1 + 2 + 4 + n); }

void no_delay(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void PingPong(benchmark::State &state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::size_t request = echo_request_bytes(size);
    const std::size_t reply = echo_reply_bytes(size);
    int port = 0;
    const int listen_fd = loopback_socket(1, &port);
    const pid_t pid = fork_peer([listen_fd, request, reply] {
        const int fd = accept(listen_fd, nullptr, nullptr);
        no_delay(fd);
        std::vector<char> buf(std::max(request, reply));
        while (read_all(fd, buf.data(), request) && write_all(fd, buf.data(), reply)) {
        }
        return 0;
    });
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        state.SkipWithError("no connection");
    } else {
        no_delay(fd);
        std::vector<char> buf(std::max(request, reply), 'x');
        for (auto _ : state) {
            if (!write_all(fd, buf.data(), request) || !read_all(fd, buf.data(), reply)) {
                state.SkipWithError("ping-pong failed");
                break;
            }
        }
    }
    close(fd);
    wait_peer(pid);
    close(listen_fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * 2));
}

// ---- Rows -------------------------------------------------------------------

// A rowset of (int, varchar(20), double, timestamp) as a bound-column block
// carries it: one array per column, the text cells with their lengths.
struct Rowset {
    static constexpr std::size_t cell = 21;  // varchar(20) and its terminator
    std::vector<std::int32_t> ids;
    std::vector<char> names;
    std::vector<SQLLEN> name_lengths;
    std::vector<double> amounts;
    std::vector<SQL_TIMESTAMP_STRUCT> stamps;

    explicit Rowset(std::size_t rows)
        : ids(rows), names(rows * cell), name_lengths(rows), amounts(rows), stamps(rows)
    {
        static const char *const first[] = {"Ana", "Bruno", "Carla", "Diogo", "Eva", "Filipe", "Greta",
                                            "Hugo", "Ines", "Joao", "Katrin", "Luis", "Marta", "Nuno"};
        static const char *const last[] = {"Silva", "Santos", "Ferreira", "Pereira", "Oliveira",
                                           "Costa", "Rodrigues", "Martins", "Sousa", "Fernandes"};
        std::mt19937 gen(20261221);
        std::uniform_int_distribution<int> pick(0, 1 << 30);
        for (std::size_t r = 0; r < rows; ++r) {
            ids[r] = static_cast<std::int32_t>(100000 + r * 7 + static_cast<std::size_t>(pick(gen) % 7));
            char text[cell] = {};
            const int n = std::snprintf(text, sizeof text, "%s %s", first[pick(gen) % 14], last[pick(gen) % 10]);
            std::memcpy(&names[r * cell], text, cell);
            name_lengths[r] = n;
            amounts[r] = (pick(gen) % 10000000) / 100.0;
            SQL_TIMESTAMP_STRUCT &t = stamps[r];
            t.year = 2026;
            t.month = static_cast<SQLUSMALLINT>(1 + pick(gen) % 12);
            t.day = static_cast<SQLUSMALLINT>(1 + pick(gen) % 28);
            t.hour = static_cast<SQLUSMALLINT>(pick(gen) % 24);
            t.minute = static_cast<SQLUSMALLINT>(pick(gen) % 60);
            t.second = static_cast<SQLUSMALLINT>(pick(gen) % 60);
            t.fraction = static_cast<SQLUINTEGER>(pick(gen) % 1000) * 1000000u;
        }
    }
    // The bytes of every column as they go on the wire (SQLLEN narrowed).
    std::vector<std::vector<unsigned char>> wire_columns() const
    {
        auto bytes = [](const void *p, std::size_t n) {
            const auto *b = static_cast<const unsigned char *>(p);
            return std::vector<unsigned char>(b, b + n);
        };
        std::vector<std::int32_t> narrow(name_lengths.begin(), name_lengths.end());
        return {bytes(ids.data(), ids.size() * 4), bytes(names.data(), names.size()),
                bytes(narrow.data(), narrow.size() * 4), bytes(amounts.data(), amounts.size() * 8),
                bytes(stamps.data(), stamps.size() * sizeof(SQL_TIMESTAMP_STRUCT))};
    }
};

RpcWvItem item(void *data, std::size_t len, std::uint32_t type)
{
    return RpcWvItem{data, static_cast<std::int32_t>(len), static_cast<std::int32_t>(type)};
}

std::vector<RpcWvItem> rowset_items(Rowset &r)
{
    return {item(r.ids.data(), r.ids.size() * 4, RPC_ARG_INT32_ARRAY),
            item(r.names.data(), r.names.size(), RPC_ARG_BLOCK),
            item(r.name_lengths.data(), r.name_lengths.size() * sizeof(SQLLEN), RPC_ARG_SQLLEN_ARRAY),
            item(r.amounts.data(), r.amounts.size() * 8, RPC_ARG_DOUBLE_ARRAY),
            item(r.stamps.data(), r.stamps.size() * sizeof(SQL_TIMESTAMP_STRUCT), RPC_ARG_BLOCK)};
}

void EchoRows(benchmark::State &state)
{
    const auto rows = static_cast<std::size_t>(state.range(0));
    const bool compress = state.range(1) != 0;
    Loopback peer(ServerOptions{nullptr, false, compress}, compress);
    if (peer.client == nullptr) {
        state.SkipWithError("no connection");
        return;
    }
    const Rowset pristine(rows);
    Rowset in = pristine;
    Rowset out(rows);
    std::vector<RpcWvItem> in_items = rowset_items(in);
    std::vector<RpcWvItem> out_items = rowset_items(out);
    std::size_t bytes = 0;
    for (const auto &c : pristine.wire_columns())
        bytes += c.size();
    for (auto _ : state) {
        // The runtime turns double items into the stored layout in place.
        in.amounts = pristine.amounts;
        RpcArgDesc din{0, nullptr, static_cast<std::int32_t>(in_items.size()),
                       reinterpret_cast<std::uintptr_t>(in_items.data()), 0};
        RpcArgDesc dout{0, nullptr, static_cast<std::int32_t>(out_items.size()),
                        reinterpret_cast<std::uintptr_t>(out_items.data()), 0};
        RpcWord words[] = {w(&din), w(&dout)};
        if (RPCExec(peer.client, "echo_wv", 2, words) != 0) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.counters["wire_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes * 2));
}

// LZO1X-1 on the rowset's columns alone: compression and the safe
// decompression of every column, the CPU a compressed call adds per side.
void LzoRows(benchmark::State &state)
{
    static const bool ready = lzo_init() == LZO_E_OK;
    const auto rows = static_cast<std::size_t>(state.range(0));
    const auto columns = Rowset(rows).wire_columns();
    std::vector<unsigned char> packed(40000);
    std::vector<unsigned char> unpacked(40000);
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    std::size_t raw = 0;
    std::size_t compressed = 0;
    for (auto _ : state) {
        raw = 0;
        compressed = 0;
        for (const auto &c : columns) {
            lzo_uint n = 0;
            lzo_uint back = unpacked.size();
            if (!ready || lzo1x_1_compress(c.data(), c.size(), packed.data(), &n, work.data()) != LZO_E_OK ||
                lzo1x_decompress_safe(packed.data(), n, unpacked.data(), &back, nullptr) != LZO_E_OK) {
                state.SkipWithError("lzo failed");
                return;
            }
            raw += c.size();
            compressed += n;
        }
    }
    state.counters["wire_bytes"] = static_cast<double>(raw);
    state.counters["lzo_bytes"] = static_cast<double>(compressed);
    state.counters["lzo_ratio"] = static_cast<double>(compressed) / static_cast<double>(raw);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw));
}

// ---- The table of ratios ------------------------------------------------------

// Passes everything to the console and keeps, per benchmark, its real time
// per iteration (the median when the run has repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            const std::string key = r.run_name.function_name + "/" + r.run_name.args;
            const double us = r.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                median_[key] = us;
            else if (r.run_type == Run::RT_Iteration)
                single_[key] = us;
        }
    }
    // Microseconds of the benchmark, or a negative value when it did not run.
    double micros(const std::string &key) const
    {
        if (auto m = median_.find(key); m != median_.end())
            return m->second;
        if (auto s = single_.find(key); s != single_.end())
            return s->second;
        return -1;
    }

private:
    std::map<std::string, double> median_;
    std::map<std::string, double> single_;
};

const std::int64_t sizes[] = {64, 4096, 32768, 262144};

void print_ratios(const RatioReporter &r)
{
    std::printf("\n%-10s %12s %12s %12s %10s %10s\n", "bytes", "ping-pong us", "RPC raw us", "RPC lzo us",
                "raw/pp", "lzo/pp");
    for (std::int64_t n : sizes) {
        const std::string b = "bytes:" + std::to_string(n);
        const double pp = r.micros("PingPong/" + b);
        const double raw = r.micros("EchoBlock/" + b + "/lzo:0");
        const double lzo = r.micros("EchoBlock/" + b + "/lzo:1");
        if (pp <= 0 || (raw <= 0 && lzo <= 0))
            continue;
        std::printf("%-10lld %12.1f %12.1f %12.1f %10.2f %10.2f\n", static_cast<long long>(n), pp, raw, lzo,
                    raw > 0 ? raw / pp : 0.0, lzo > 0 ? lzo / pp : 0.0);
    }
}

}  // namespace

BENCHMARK(EchoBlock)
    ->ArgNames({"bytes", "lzo"})
    ->ArgsProduct({{64, 4096, 32768, 262144}, {0, 1}})
    ->UseRealTime();
BENCHMARK(PingPong)->ArgName("bytes")->Arg(64)->Arg(4096)->Arg(32768)->Arg(262144)->UseRealTime();
BENCHMARK(EchoRows)->ArgNames({"rows", "lzo"})->ArgsProduct({{100, 1000}, {0, 1}})->UseRealTime();
BENCHMARK(LzoRows)->ArgName("rows")->Arg(100)->Arg(1000);

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_ratios(reporter);
    return 0;
}
