// Scenario loading: the time and the heap per item of a scenario of 1,000, 10,000 and 100,000
// devices, and of one device with 1,000,000 objects, which stay flat when loading is linear;
// and the cost of finding a device by PnP ID in a world of as many devices, flat when the
// lookup is constant time.
//
//   scenario_load_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "QelMtpSim.h"

namespace {

std::string PnpId(int64_t i) { return "USB\\\\VID_2E8A&PID_0C1F\\\\device-" + std::to_string(i); }

std::string Devices(int64_t count) {
    std::string s = R"({"devices":[)";
    for (int64_t i = 0; i < count; ++i) {
        if (i) s += ',';
        s += R"({"pnpId":")" + PnpId(i) + R"(","friendlyName":"Phone )" + std::to_string(i) +
             R"(","manufacturer":"Maker","description":"Phone"})";
    }
    return s + "]}";
}

std::string Objects(int64_t count) {
    std::string s = R"({"devices":[{"pnpId":"bench","objects":[{"id":"S","parent":"DEVICE","kind":"storage","name":"S"})";
    for (int64_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // Ten folders at the top, the files spread over them.
        if (i < 10)
            s += R"(,{"id":"d)" + n + R"(","parent":"S","kind":"folder","name":"D)" + n + "\"}";
        else
            s += R"(,{"id":"o)" + n + R"(","parent":"d)" + std::to_string(i % 10) + R"(","name":"IMG_)" + n +
                 R"(.JPG","size":)" + std::to_string(1000 + i) + "}";
    }
    return s + "]}]}";
}

size_t HeapInUse() {
    struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

void Load(benchmark::State& state, const std::string& text, int64_t items) {
    QelMtpSim_Reset();
    QelMtpSim_SetCallLog(0);
    double bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QelMtpSim_Reset();
        size_t before = HeapInUse();
        state.ResumeTiming();
        if (QelMtpSim_LoadScenario(text.c_str()) != 0) {
            state.SkipWithError(QelMtpSim_LastError());
            break;
        }
        state.PauseTiming();
        bytes = static_cast<double>(HeapInUse() - before);
        state.ResumeTiming();
    }
    QelMtpSim_Reset();
    state.SetItemsProcessed(state.iterations() * items);
    state.counters["per_item"] = benchmark::Counter(static_cast<double>(items),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    state.counters["heap_per_item"] = bytes / static_cast<double>(items);
}

void BM_LoadDevices(benchmark::State& state) { Load(state, Devices(state.range(0)), state.range(0)); }
void BM_LoadObjects(benchmark::State& state) { Load(state, Objects(state.range(0)), state.range(0)); }

// One lookup by PnP ID through the control API, at the far end of the list.
void BM_FindDevice(benchmark::State& state) {
    QelMtpSim_Reset();
    QelMtpSim_SetCallLog(0);
    if (QelMtpSim_LoadScenario(Devices(state.range(0)).c_str()) != 0) {
        state.SkipWithError(QelMtpSim_LastError());
        return;
    }
    std::string last = "USB\\VID_2E8A&PID_0C1F\\device-" + std::to_string(state.range(0) - 1);
    for (auto _ : state) benchmark::DoNotOptimize(QelMtpSim_GetObjectSize(last.c_str(), "DEVICE"));
    if (QelMtpSim_GetObjectSize(last.c_str(), "DEVICE") != 0) state.SkipWithError("the last device was not found");
    QelMtpSim_Reset();
}

BENCHMARK(BM_LoadDevices)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadObjects)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindDevice)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
