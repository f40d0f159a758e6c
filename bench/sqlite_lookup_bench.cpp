// One digest lookup in the SQLite store file, as a server's worker threads make
// them: from 1 thread and from 5 at once (the HTTP benchmark's server CPUs), on a
// store of a thousand users, half of the names looked up known, half not.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/store/sqlite/sqlite_user_store.h"

namespace {

namespace fs = std::filesystem;
using zx8tool::SqliteUserStore;

constexpr int kUsers = 1000;

std::string Name(int i) { return "user" + std::to_string(i); }

// The store file in a temporary folder, removed when the program ends.
class StoreFile {
public:
    StoreFile()
    {
        std::string pattern = (fs::temp_directory_path() / "zx8-lookup-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
        folder = pattern;
        zx8tool::StoreOpening opening;
        opening.create = true;
        opening.realmForNewStore = "bench";
        std::shared_ptr<SqliteUserStore> maker = SqliteUserStore::Open(folder / "users.db", opening);
        for (int i = 0; i < kUsers; ++i) maker->Add(Name(i), "0123456789abcdef0123456789abcdef");
        store = SqliteUserStore::Open(folder / "users.db", {});
    }
    ~StoreFile()
    {
        store.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::shared_ptr<SqliteUserStore> store;

private:
    fs::path folder;
};

SqliteUserStore& Store()
{
    static StoreFile file;  // made once, before any thread of a run looks up
    return *file.store;
}

void FetchDigest(benchmark::State& state)
{
    SqliteUserStore& store = Store();
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i) names.push_back(Name((i * 37 + state.thread_index() * 101) % (2 * kUsers)));
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.FetchDigest(names[next]));
        next = (next + 1) % names.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FetchDigest)->Threads(1)->Threads(5)->UseRealTime();

}  // namespace
