// The driver store's answer to a device request, in process over a temporary program folder
// whose official 6.1 64-bit store knows 4,096 cards sharing one 64 KiB driver: the answer to a
// card already copied (a look-up in the local store and a hold), the answer that first copies a
// new card (its driver, the combined registry file and both index files written; 400 copies,
// within the store's 512, and 400 into a full store), and a file's size as a PC asks for it next.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "clients/pnp/PNPManager.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCards = 0x1000;

// A program folder with the official store; removed at the end.
class ProgramFolder {
public:
    ProgramFolder() {
        std::string pattern = (fs::temp_directory_path() / "bench-pnp-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        const fs::path store = fs::path(path_) / "PNP" / "6.1_x64";
        fs::create_directories(store);
        std::string first = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<PNPInfoFirst>";
        for (uint32_t i = 0; i < kCards; ++i) {
            first += "<VenDev><VenDevID>" + std::to_string(0x33330000u + i) +
                     "</VenDevID><SubVenDevID>0</SubVenDevID><RevisionID>0</RevisionID><NetworkCarName>c"
                     "</NetworkCarName><ID>8</ID></VenDev>";
        }
        write(store / "PnpFirst.xml", first + "</PNPInfoFirst>");
        write(store / "PnpSecond.xml",
              "<PNPInfoSecond><SecondIndex><ID>8</ID><RegFileNameNod><RegFileName>e1.reg</RegFileName>"
              "</RegFileNameNod><DevInfor><ServerName>e1</ServerName><GroupName>g</GroupName><SysFileName>"
              "<FileName>e1.sys</FileName></SysFileName></DevInfor></SecondIndex></PNPInfoSecond>");
        write(store / "e1.sys", std::string(64 * 1024, 'd'));
        write(store / "e1.reg", std::string(2000, 'r'));
    }
    ~ProgramFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    static void write(const fs::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string path_;
};

pnp::PNPDevRequest device(uint32_t card, uint32_t client) {
    pnp::PNPDevRequest r;
    r.client = client;
    r.VenDevID = 0x33330000u + card;
    r.major = 6;
    r.minor = 1;
    r.bits = 64;
    return r;
}

// A card already copied, asked for by 64 PCs in turn.
void BM_AnswerFromLocalStore(benchmark::State& state) {
    ProgramFolder folder;
    pnp::PNPManager store(folder.path());
    if (!store.Init()) state.SkipWithError("store not started");
    bool changed = false;
    for (uint32_t card = 0; card < 64; ++card) {
        auto r = device(card, 0x0A000001);
        store.GetPnpDevInfo(r, changed);
    }
    uint32_t n = 0;
    for (auto _ : state) {
        auto r = device(n % 64, 0x0A000001 + n % 64);
        benchmark::DoNotOptimize(store.GetPnpDevInfo(r, changed));
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnswerFromLocalStore);

// Each iteration a request for a card not copied yet (from `first_card` on), from one of 64 PCs.
void copy_new_cards(benchmark::State& state, pnp::PNPManager& store, uint32_t first_card) {
    bool changed = false;
    uint32_t n = 0;
    for (auto _ : state) {
        auto r = device((first_card + n) % kCards, 0x0A000001 + n % 64);
        if (store.GetPnpDevInfo(r, changed) != 1) {
            state.SkipWithError("card not copied");
            break;
        }
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CopyAndAnswer(benchmark::State& state) {
    ProgramFolder folder;
    pnp::PNPManager store(folder.path());
    if (!store.Init()) state.SkipWithError("store not started");
    copy_new_cards(state, store, 0);
}
BENCHMARK(BM_CopyAndAnswer)->Iterations(400);

// Into a store that one address filled (512 copies, 8 of them held): each copy takes the place
// of one of that address's.
void BM_CopyIntoFullStore(benchmark::State& state) {
    ProgramFolder folder;
    pnp::PNPManager store(folder.path());
    if (!store.Init()) state.SkipWithError("store not started");
    bool changed = false;
    for (uint32_t card = 0; card < pnp::PNPManager::kMaxLocalPackages; ++card) {
        auto r = device(card, 0x0B000001);
        store.GetPnpDevInfo(r, changed);
    }
    copy_new_cards(state, store, pnp::PNPManager::kMaxLocalPackages);
}
BENCHMARK(BM_CopyIntoFullStore)->Iterations(400);

// The size of a copy's driver file, as the PC asks for it after the answer.
void BM_FileSize(benchmark::State& state) {
    ProgramFolder folder;
    pnp::PNPManager store(folder.path());
    if (!store.Init()) state.SkipWithError("store not started");
    bool changed = false;
    auto r = device(1, 0x0A000001);
    store.GetPnpDevInfo(r, changed);
    const std::string name = r.file_groups.empty() ? std::string() : r.file_groups[0].files.at(0);
    for (auto _ : state) {
        pnp::PNPFileRequest info{0x0A000001, name, 0};
        benchmark::DoNotOptimize(store.GetPnpFileInfor(info));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileSize);

}  // namespace
