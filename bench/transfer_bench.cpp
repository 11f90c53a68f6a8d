// Transfer throughput on the simulated device, call log off.
//
// - Download and upload of 1 GiB of generated data through the library, against a bare
//   Read/Write loop over the same simulated streams at the same chunk size (the floor), for
//   chunk sizes of 64 KiB, 256 KiB and 1 MiB. Each repetition times a few library transfers and
//   as many floor transfers, interleaved in alternating order, and reports the ratio of the best
//   of each; the aggregates give its median, mean, spread, minimum and maximum over the
//   repetitions (7, or 5 for the slower uploads). Target: ratio <= 1.05.
// - The folder-backed device with its folder on a tmpfs (/dev/shm), against a plain POSIX
//   read/write copy of the same files at the same chunk size. Target: ratio <= 1.10.
// - The cost of one QelMtp_GetStatus while a transfer runs, and the slowdown of downloads and
//   uploads of 128 MiB while another thread polls QelMtp_GetStatus in a tight loop, at chunk
//   sizes of 4 KiB, 64 KiB and 256 KiB: medians over 15 triples (alone, beside a thread that
//   only spins, beside the poller) of their ratios, over 7 repetitions. Target: slowdown < 1.02;
//   poll_cost (polled over spun) shows the library's share of it.
//
//   transfer_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QelMtpLib.h"
#include "QelMtpSim.h"
#include "platform/holders.h"

namespace {

using Clock = std::chrono::steady_clock;
using qel::ComPtr;

constexpr uint64_t kGiB = 1ull << 30;
constexpr char16_t kPnpId[] = u"bench";
constexpr char16_t kObjectId[] = u"G";
constexpr char16_t kStorageId[] = u"S";
constexpr char16_t kNullDevice[] = u"/dev/null";
constexpr uint32_t kFolderChunk = 262144;  // the folder-backed device's transfer size

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The calling thread's CPU time: on a loaded machine it leaves out the time the thread waited
// for a core, but keeps the cycles a cache line's trips to another core cost it.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

struct Status {
    uint32_t code;
    int32_t hr;
    uint64_t bytes;
    uint64_t size;
};
Status LastStatus() {
    Status s{};
    char16_t message[QELMTP_MESSAGE_CAPACITY];
    s.code = QelMtp_GetStatus(&s.hr, &s.bytes, &s.size, message);
    return s;
}

// ---------------------------------------------------------------------------------------------
// The in-memory device: storage S, object G of 1 GiB of generated data and object Q of 128 MiB
// (the polled benchmarks' size).

constexpr uint64_t kPolledSize = 128ull << 20;

bool LoadDevice(uint32_t chunk) {
    QelMtp_CloseDevice();
    QelMtpSim_SetCallLog(0);
    const std::string scenario = R"({"devices":[{"pnpId":"bench","friendlyName":"Bench","transferSize":)" +
                                 std::to_string(chunk) + R"(,"objects":[)"
                                 R"({"id":"S","parent":"DEVICE","kind":"storage","name":"Internal storage"},)"
                                 R"({"id":"G","parent":"S","kind":"file","name":"G","originalFileName":"G.bin",)"
                                 R"("persistentUniqueId":"g","data":{"pattern":)" +
                                 std::to_string(kGiB) + "}},"
                                 R"({"id":"Q","parent":"S","kind":"file","name":"Q","originalFileName":"Q.bin",)"
                                 R"("persistentUniqueId":"q","data":{"pattern":)" +
                                 std::to_string(kPolledSize) + "}}]}]}";
    if (QelMtpSim_LoadScenario(scenario.c_str()) != 0) return false;
    QelMtp_ClearStatus();
    QelMtp_OpenDevice(kPnpId);
    const bool opened = LastStatus().code == QelMtpStatus_Success;
    QelMtp_ClearStatus();
    return opened;
}

// The floor's own handle on the same simulated device.
ComPtr<IPortableDevice> OpenFloorDevice() {
    ComPtr<IPortableDevice> device;
    ComPtr<IPortableDeviceValues> client;
    if (FAILED(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDeviceValues,
                                client.put_void())) ||
        FAILED(CoCreateInstance(CLSID_PortableDeviceFTM, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDevice,
                                device.put_void())) ||
        FAILED(device->Open(kPnpId, client.get())))
        device.reset();
    return device;
}

// The bare loop: Read a chunk, Write what was read, until a Read of 0 bytes.
uint64_t CopyLoop(IStream* destination, IStream* source, ULONG chunk) {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);
    uint64_t total = 0;
    for (;;) {
        ULONG read = 0, written = 0;
        if (FAILED(source->Read(buffer.get(), chunk, &read))) return ~0ull;
        if (FAILED(destination->Write(buffer.get(), read, &written))) return ~0ull;
        total += written;
        if (read == 0) return total;
    }
}

// Floor download: content, resources, the default resource's stream, a file stream on the
// null device, the loop.
uint64_t FloorDownload(IPortableDevice* device) {
    ComPtr<IPortableDeviceContent> content;
    ComPtr<IPortableDeviceResources> resources;
    ComPtr<IStream> source, destination;
    DWORD chunk = 0;
    if (FAILED(device->Content(content.put())) || FAILED(content->Transfer(resources.put())) ||
        FAILED(resources->GetStream(kObjectId, WPD_RESOURCE_DEFAULT, STGM_READ, &chunk, source.put())) ||
        FAILED(SHCreateStreamOnFileW(kNullDevice, STGM_CREATE | STGM_WRITE, destination.put())))
        return ~0ull;
    return CopyLoop(destination.get(), source.get(), chunk);
}

// Floor upload: the same six properties, the creation with data, the loop, the commit.
uint64_t FloorUpload(IPortableDevice* device, const std::u16string& localPath, uint64_t size) {
    ComPtr<IPortableDeviceContent> content;
    ComPtr<IPortableDeviceValues> values;
    ComPtr<IStream> source, created;
    ComPtr<IPortableDeviceDataStream> data;
    DWORD chunk = 0;
    if (FAILED(device->Content(content.put())) ||
        FAILED(SHCreateStreamOnFileW(localPath.c_str(), STGM_READ, source.put())) ||
        FAILED(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, IID_IPortableDeviceValues,
                                values.put_void())))
        return ~0ull;
    values->SetStringValue(WPD_OBJECT_PARENT_ID, kStorageId);
    values->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, size);
    values->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, u"floor.bin");
    values->SetStringValue(WPD_OBJECT_NAME, u"floor");
    values->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_DOCUMENT);
    values->SetGuidValue(WPD_OBJECT_FORMAT, WPD_OBJECT_FORMAT_TEXT);
    if (FAILED(content->CreateObjectWithPropertiesAndData(values.get(), created.put(), &chunk, nullptr)) ||
        FAILED(created->QueryInterface(IID_IPortableDeviceDataStream, data.put_void())))
        return ~0ull;
    uint64_t total = CopyLoop(data.get(), source.get(), chunk);
    if (total == ~0ull || FAILED(data->Commit(STGC_DEFAULT))) return ~0ull;
    return total;
}

bool WritePatternFile(const std::string& path, uint64_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<unsigned char> block(1 << 20);
    for (uint64_t at = 0; at < size;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - at));
        for (size_t i = 0; i < n; ++i) block[i] = static_cast<unsigned char>(((at + i) * 0x9E3779B1ull) >> 24);
        if (std::fwrite(block.data(), 1, n, f) != n) {
            std::fclose(f);
            return false;
        }
        at += n;
    }
    return std::fclose(f) == 0;
}

// The local files of the upload benchmarks on the tmpfs, by size: each made on first use (empty
// when it could not be made) and removed at exit.
std::map<uint64_t, std::string>& LocalFiles() {
    static std::map<uint64_t, std::string> files;
    return files;
}

const std::string& LocalPatternFile(uint64_t size) {
    auto [it, made] = LocalFiles().try_emplace(size);
    if (made) {
        it->second = "/dev/shm/qel-transfer-bench-" + std::to_string(getpid()) + "-" + std::to_string(size) + ".bin";
        if (!WritePatternFile(it->second, size)) {
            std::remove(it->second.c_str());
            it->second.clear();
        }
    }
    return it->second;
}

const std::string& LocalGiB() { return LocalPatternFile(kGiB); }

void ReportRatio(benchmark::State& state, double library, double floor) {
    state.SetIterationTime(library);
    state.counters["library_s"] = library;
    state.counters["floor_s"] = floor;
    state.counters["ratio"] = library / floor;
    state.counters["GiB_per_s"] = static_cast<double>(kGiB) / (1 << 30) / library;
}

// Alternates which of the two runs first, so that neither always finds the caches warm.
bool LibraryFirst() {
    static int turn = 0;
    return (turn++ % 2) == 0;
}

// Transfers per repetition of the library and of its floor, each.
constexpr int kDownloadRounds = 3;
constexpr int kUploadRounds = 2;
constexpr int kFolderRounds = 3;

// Runs both `rounds` times, alternating which goes first, and keeps the best time of each: the
// other load of a shared machine only ever adds time, so the best run is the closest to the
// transfer's own cost, and the ratio of the two bests the least disturbed by it.
template <typename Library, typename Floor>
void BestOf(int rounds, Library&& runLibrary, Floor&& runFloor, double& library, double& floor) {
    double bestLibrary = 1e300, bestFloor = 1e300;
    for (int i = 0; i < rounds; ++i) {
        if (LibraryFirst()) {
            runLibrary();
            runFloor();
        } else {
            runFloor();
            runLibrary();
        }
        bestLibrary = std::min(bestLibrary, library);
        bestFloor = std::min(bestFloor, floor);
    }
    library = bestLibrary;
    floor = bestFloor;
}

void BM_Download(benchmark::State& state) {
    const uint32_t chunk = static_cast<uint32_t>(state.range(0));
    QelMtp_Initialize();
    if (!LoadDevice(chunk)) {
        state.SkipWithError("the simulated device could not be opened");
        QelMtp_Finalize();
        return;
    }
    ComPtr<IPortableDevice> floorDevice = OpenFloorDevice();
    if (!floorDevice) state.SkipWithError("the floor could not open the device");
    // One untimed run of each first, so that no repetition pays for cold pages.
    QelMtp_DownloadFile(kObjectId, kNullDevice);
    if (floorDevice) FloorDownload(floorDevice.get());
    for (auto _ : state) {
        double library = 0, floor = 0;
        auto runLibrary = [&] {
            QelMtp_ClearStatus();
            auto t0 = Clock::now();
            QelMtp_DownloadFile(kObjectId, kNullDevice);
            library = Seconds(t0, Clock::now());
            Status s = LastStatus();
            if (s.code != QelMtpStatus_Success || s.bytes != kGiB) state.SkipWithError("library download failed");
        };
        auto runFloor = [&] {
            auto t0 = Clock::now();
            uint64_t n = FloorDownload(floorDevice.get());
            floor = Seconds(t0, Clock::now());
            if (n != kGiB) state.SkipWithError("floor download failed");
        };
        BestOf(kDownloadRounds, runLibrary, runFloor, library, floor);
        ReportRatio(state, library, floor);
    }
    floorDevice.reset();
    QelMtp_CloseDevice();
    QelMtpSim_Reset();
    QelMtp_Finalize();
}

void BM_Upload(benchmark::State& state) {
    const uint32_t chunk = static_cast<uint32_t>(state.range(0));
    QelMtp_Initialize();
    const std::string& local = LocalGiB();
    if (local.empty()) state.SkipWithError("no local file on /dev/shm");
    const std::u16string local16 = Utf16(local);
    for (auto _ : state) {
        double library = 0, floor = 0;
        // A fresh device for each run, so that the uploaded GiB of the last one is gone.
        auto runLibrary = [&] {
            if (!LoadDevice(chunk)) return state.SkipWithError("the simulated device could not be opened");
            auto t0 = Clock::now();
            QelMtp_UploadFile(kStorageId, u"library.bin", local16.c_str());
            library = Seconds(t0, Clock::now());
            Status s = LastStatus();
            if (s.code != QelMtpStatus_Success || s.bytes != kGiB) state.SkipWithError("library upload failed");
        };
        auto runFloor = [&] {
            if (!LoadDevice(chunk)) return state.SkipWithError("the simulated device could not be opened");
            ComPtr<IPortableDevice> floorDevice = OpenFloorDevice();
            if (!floorDevice) return state.SkipWithError("the floor could not open the device");
            auto t0 = Clock::now();
            uint64_t n = FloorUpload(floorDevice.get(), local16, kGiB);
            floor = Seconds(t0, Clock::now());
            if (n != kGiB) state.SkipWithError("floor upload failed");
        };
        BestOf(kUploadRounds, runLibrary, runFloor, library, floor);
        ReportRatio(state, library, floor);
    }
    QelMtp_CloseDevice();
    QelMtpSim_Reset();
    QelMtp_Finalize();
}

// ---------------------------------------------------------------------------------------------
// The folder-backed device on a tmpfs against a plain POSIX copy.

struct Folder {
    std::string root;       // the attached directory
    std::string source;     // root/source.bin, 1 GiB
    std::string localCopy;  // a download's destination outside the folder
    std::u16string storage;
    std::u16string sourceId;
};

// The first field of every line of an object list file.
std::vector<std::string> ListedIds(const std::u16string& parent) {
    const std::string path = "/dev/shm/qel-transfer-bench-list-" + std::to_string(getpid()) + ".txt";
    QelMtp_ClearStatus();
    QelMtp_GetObjects(parent.c_str(), Utf16(path).c_str());
    std::vector<std::string> ids;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (!line.empty()) ids.push_back(line.substr(0, line.find('\t')));
    }
    std::remove(path.c_str());
    QelMtp_ClearStatus();
    return ids;
}

bool AttachFolder(Folder& folder) {
    folder.root = "/dev/shm/qel-transfer-bench-folder-" + std::to_string(getpid());
    folder.source = folder.root + "/source.bin";
    folder.localCopy = "/dev/shm/qel-transfer-bench-copy-" + std::to_string(getpid()) + ".bin";
    ::mkdir(folder.root.c_str(), 0700);
    if (!WritePatternFile(folder.source, kGiB)) return false;
    QelMtp_CloseDevice();
    QelMtpSim_Reset();
    QelMtpSim_SetCallLog(0);
    if (QelMtpSim_AttachFolder("folder", "Folder", folder.root.c_str()) != 0) return false;
    QelMtp_ClearStatus();
    QelMtp_OpenDevice(u"folder");
    if (LastStatus().code != QelMtpStatus_Success) return false;
    std::vector<std::string> storages = ListedIds(u"DEVICE");
    if (storages.size() != 1) return false;
    folder.storage = Utf16(storages[0]);
    std::vector<std::string> files = ListedIds(folder.storage);
    if (files.size() != 1) return false;
    folder.sourceId = Utf16(files[0]);
    return true;
}

void RemoveFolder(const Folder& folder) {
    QelMtp_CloseDevice();
    QelMtpSim_Reset();
    std::remove(folder.source.c_str());
    std::remove((folder.root + "/up.bin").c_str());
    ::rmdir(folder.root.c_str());
    std::remove(folder.localCopy.c_str());
}

// The plain copy: open, read a chunk, write it, close.
bool PosixCopy(const std::string& from, const std::string& to, size_t chunk) {
    int in = ::open(from.c_str(), O_RDONLY);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);
    bool ok = in >= 0 && out >= 0;
    while (ok) {
        ssize_t n = ::read(in, buffer.get(), chunk);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = ::write(out, buffer.get(), static_cast<size_t>(n)) == n;
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ok = ::close(out) == 0 && ok;
    return ok;
}

void BM_FolderDownload(benchmark::State& state) {
    QelMtp_Initialize();
    Folder folder;
    if (!AttachFolder(folder)) state.SkipWithError("the folder-backed device could not be prepared");
    const std::u16string copy16 = Utf16(folder.localCopy);
    QelMtp_DownloadFile(folder.sourceId.c_str(), copy16.c_str());  // untimed warm-up
    PosixCopy(folder.source, folder.localCopy, kFolderChunk);
    for (auto _ : state) {
        double library = 0, floor = 0;
        auto runLibrary = [&] {
            QelMtp_ClearStatus();
            auto t0 = Clock::now();
            QelMtp_DownloadFile(folder.sourceId.c_str(), copy16.c_str());
            library = Seconds(t0, Clock::now());
            if (LastStatus().bytes != kGiB) state.SkipWithError("library download failed");
        };
        auto runFloor = [&] {
            auto t0 = Clock::now();
            bool ok = PosixCopy(folder.source, folder.localCopy, kFolderChunk);
            floor = Seconds(t0, Clock::now());
            if (!ok) state.SkipWithError("POSIX copy failed");
        };
        BestOf(kFolderRounds, runLibrary, runFloor, library, floor);
        ReportRatio(state, library, floor);
    }
    RemoveFolder(folder);
    QelMtp_Finalize();
}

void BM_FolderUpload(benchmark::State& state) {
    QelMtp_Initialize();
    Folder folder;
    if (!AttachFolder(folder)) state.SkipWithError("the folder-backed device could not be prepared");
    const std::string& local = LocalGiB();
    const std::u16string local16 = Utf16(local);
    const std::string target = folder.root + "/up.bin";
    for (auto _ : state) {
        double library = 0, floor = 0;
        auto runLibrary = [&] {
            QelMtp_ClearStatus();
            auto t0 = Clock::now();
            QelMtp_UploadFile(folder.storage.c_str(), u"up.bin", local16.c_str());
            library = Seconds(t0, Clock::now());
            if (LastStatus().code != QelMtpStatus_Success) state.SkipWithError("library upload failed");
            std::remove(target.c_str());
        };
        auto runFloor = [&] {
            auto t0 = Clock::now();
            bool ok = PosixCopy(local, target, kFolderChunk);
            floor = Seconds(t0, Clock::now());
            if (!ok) state.SkipWithError("POSIX copy failed");
            std::remove(target.c_str());
        };
        BestOf(kFolderRounds, runLibrary, runFloor, library, floor);
        ReportRatio(state, library, floor);
    }
    RemoveFolder(folder);
    QelMtp_Finalize();
}

// ---------------------------------------------------------------------------------------------
// Progress polling.

// A download of the GiB running again and again on a thread of its own until stopped.
class BackgroundDownloads {
public:
    BackgroundDownloads()
        : thread_([this] {
              QelMtp_Initialize();
              while (!stop_.load(std::memory_order_relaxed)) {
                  QelMtp_DownloadFile(kObjectId, kNullDevice);
                  ++runs_;
              }
              QelMtp_Finalize();
          }) {
        // Wait until bytes move.
        while (LastStatus().bytes == 0) std::this_thread::yield();
    }
    ~BackgroundDownloads() {
        stop_.store(true, std::memory_order_relaxed);
        QelMtp_Abort();
        thread_.join();
        QelMtp_ClearStatus();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> runs_{0};
    std::thread thread_;
};

void BM_GetStatusWhileTransferring(benchmark::State& state) {
    QelMtp_Initialize();
    if (!LoadDevice(262144)) state.SkipWithError("the simulated device could not be opened");
    {
        BackgroundDownloads downloads;
        int32_t hr;
        uint64_t bytes, size;
        char16_t message[QELMTP_MESSAGE_CAPACITY];
        for (auto _ : state) {
            benchmark::DoNotOptimize(QelMtp_GetStatus(&hr, &bytes, &size, message));
            benchmark::DoNotOptimize(bytes);
        }
    }
    QelMtp_CloseDevice();
    QelMtpSim_Reset();
    QelMtp_Finalize();
}

void BM_GetStatusIdle(benchmark::State& state) {
    int32_t hr;
    uint64_t bytes, size;
    char16_t message[QELMTP_MESSAGE_CAPACITY];
    for (auto _ : state) {
        benchmark::DoNotOptimize(QelMtp_GetStatus(&hr, &bytes, &size, message));
        benchmark::DoNotOptimize(bytes);
    }
}

// A second busy thread beside the transfer until it is stopped: with `poll`, one that calls
// QelMtp_GetStatus without pause, as a host's progress display at its most eager; without, one
// that only spins on its own counter, the baseline of what any busy thread costs a transfer on
// the same machine (shared caches, the clock rate of busy cores).
class BusyThread {
public:
    explicit BusyThread(bool poll)
        : thread_([this, poll] {
              int32_t hr;
              uint64_t bytes, size;
              char16_t message[QELMTP_MESSAGE_CAPACITY];
              uint64_t rounds = 0;
              while (!done_.load(std::memory_order_relaxed)) {
                  if (poll) {
                      QelMtp_GetStatus(&hr, &bytes, &size, message);
                      benchmark::DoNotOptimize(bytes);
                  }
                  benchmark::DoNotOptimize(++rounds);
              }
              rounds_.store(rounds, std::memory_order_relaxed);
          }) {}
    // Stops, joins, and answers how many rounds it made.
    uint64_t Stop() {
        done_.store(true, std::memory_order_relaxed);
        thread_.join();
        return rounds_.load(std::memory_order_relaxed);
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<uint64_t> rounds_{0};
    std::thread thread_;
};

// Triples of transfers per repetition of the polled benchmarks: one alone, one beside a spinning
// thread, one beside a poller, in rotating order. A triple runs within a second, so its three
// transfers meet the same load of a shared machine, and the median over the triples leaves out
// those that another program disturbed.
constexpr int kPolledTriples = 15;

// One transfer's wall-clock and thread CPU seconds; negative when it failed.
struct Timing {
    double wall = -1;
    double cpu = -1;
};

// Times `run` by the clock and by the thread's CPU time.
template <typename Run>
Timing Timed(Run&& run) {
    Timing t;
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    run();
    t.wall = Seconds(t0, Clock::now());
    t.cpu = ThreadCpuSeconds() - cpu0;
    return t;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// What a tight poller costs the transfer, as medians over the triples: "slowdown" is polled over
// alone by the clock, "cpu_slowdown" the same by the transferring thread's CPU time,
// "spin_slowdown" beside the spinner over alone, and "poll_cost" polled over beside the spinner:
// the share of the slowdown that is the library's. `transfer` runs one transfer.
template <typename Transfer>
void PolledRatio(benchmark::State& state, Transfer&& transfer) {
    static int rotation = 0;
    for (auto _ : state) {
        std::vector<double> slowdown, cpuSlowdown, spinSlowdown, pollCost, alone, polledWall;
        double polledTotal = 0;
        uint64_t polls = 0;  // over every polled run
        bool failed = false;
        for (int i = 0; i < kPolledTriples && !failed; ++i) {
            Timing t[3];  // alone, beside the spinner, beside the poller
            const int first = rotation++ % 3;
            for (int k = 0; k < 3; ++k) {
                const int arm = (first + k) % 3;
                if (arm == 0) {
                    t[0] = transfer();
                } else {
                    BusyThread busy(arm == 2);
                    t[arm] = transfer();
                    const uint64_t rounds = busy.Stop();
                    if (arm == 2) polls += rounds;
                }
            }
            failed = t[0].wall < 0 || t[1].wall < 0 || t[2].wall < 0;
            polledTotal += t[2].wall;
            slowdown.push_back(t[2].wall / t[0].wall);
            cpuSlowdown.push_back(t[2].cpu / t[0].cpu);
            spinSlowdown.push_back(t[1].wall / t[0].wall);
            pollCost.push_back(t[2].wall / t[1].wall);
            alone.push_back(t[0].wall);
            polledWall.push_back(t[2].wall);
        }
        if (failed) state.SkipWithError("transfer failed");
        state.SetIterationTime(Median(polledWall));
        state.counters["plain_s"] = Median(alone);
        state.counters["polled_s"] = Median(polledWall);
        state.counters["slowdown"] = Median(slowdown);
        state.counters["cpu_slowdown"] = Median(cpuSlowdown);
        state.counters["spin_slowdown"] = Median(spinSlowdown);
        state.counters["poll_cost"] = Median(pollCost);
        state.counters["polls_per_s"] = static_cast<double>(polls) / polledTotal;
    }
}

// Downloads of object Q to the null device, plain and polled.
void BM_DownloadWhilePolled(benchmark::State& state) {
    const uint32_t chunk = static_cast<uint32_t>(state.range(0));
    QelMtp_Initialize();
    if (!LoadDevice(chunk)) state.SkipWithError("the simulated device could not be opened");
    auto download = [] {
        QelMtp_ClearStatus();
        Timing t = Timed([] { QelMtp_DownloadFile(u"Q", kNullDevice); });
        return LastStatus().bytes == kPolledSize ? t : Timing{};
    };
    download();  // untimed warm-up
    PolledRatio(state, download);
    QelMtp_CloseDevice();
    QelMtpSim_Reset();
    QelMtp_Finalize();
}

// Uploads of kPolledSize bytes from the tmpfs onto the device, plain and polled.

void BM_UploadWhilePolled(benchmark::State& state) {
    const uint32_t chunk = static_cast<uint32_t>(state.range(0));
    QelMtp_Initialize();
    const std::string& local = LocalPatternFile(kPolledSize);
    if (local.empty()) state.SkipWithError("no local file on /dev/shm");
    const std::u16string local16 = Utf16(local);
    auto upload = [&] {
        // A fresh device, so that the last upload's bytes are gone; not timed.
        if (!LoadDevice(chunk)) return Timing{};
        Timing t = Timed([&] { QelMtp_UploadFile(kStorageId, u"polled.bin", local16.c_str()); });
        Status s = LastStatus();
        return s.code == QelMtpStatus_Success && s.bytes == kPolledSize ? t : Timing{};
    };
    upload();  // untimed warm-up
    PolledRatio(state, upload);
    QelMtp_CloseDevice();
    QelMtpSim_Reset();
    QelMtp_Finalize();
}

double Minimum(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double Maximum(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

void Ratio(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(7)
        ->ComputeStatistics("min", Minimum)
        ->ComputeStatistics("max", Maximum);
}

BENCHMARK(BM_Download)->Apply(Ratio)->Arg(65536)->Arg(262144)->Arg(1048576);
// Five repetitions (of two uploads each way) are enough here: each upload takes seconds.
BENCHMARK(BM_Upload)->Apply(Ratio)->Repetitions(5)->Arg(65536)->Arg(262144)->Arg(1048576);
BENCHMARK(BM_FolderDownload)->Apply(Ratio);
BENCHMARK(BM_FolderUpload)->Apply(Ratio);
BENCHMARK(BM_GetStatusIdle);
BENCHMARK(BM_GetStatusWhileTransferring);
// Target for both: slowdown < 1.02 at every chunk size.
BENCHMARK(BM_DownloadWhilePolled)->Apply(Ratio)->Arg(4096)->Arg(65536)->Arg(262144);
BENCHMARK(BM_UploadWhilePolled)->Apply(Ratio)->Arg(4096)->Arg(65536)->Arg(262144);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [size, path] : LocalFiles())
        if (!path.empty()) std::remove(path.c_str());
    return 0;
}
