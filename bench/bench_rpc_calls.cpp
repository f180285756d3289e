// Round trips of one remote call over loopback TCP, the way a block fetch
// moves rows: a block of N bytes out and back, with and without compression.
// Run: build/bench/bench_rpc_calls [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include "rpc_call_test_util.h"

#include <string>
#include <vector>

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

}  // namespace

BENCHMARK(EchoBlock)
    ->ArgNames({"bytes", "lzo"})
    ->ArgsProduct({{64, 4096, 32768, 262144}, {0, 1}})
    ->UseRealTime();

BENCHMARK_MAIN();
