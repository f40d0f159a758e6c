// Every block carries a small header saying whether the plug-in took it, so that
// the count of live plug-in blocks stays right whoever frees the block. Blocks
// come from malloc, so the sanitizers and valgrind still see each one.

#include "failing_heap.h"

#include <link.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define ZX8_HAVE_MEMCHECK_H 1
#endif

namespace alloctest {
namespace {

struct alignas(std::max_align_t) Header {
    uint32_t magic;
    uint32_t plugin;
    uint64_t size;  // asked for
};
constexpr uint32_t kMagic = 0x2a11'0c8du;

struct CodeRange {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};
constexpr int kMaxRanges = 4;
CodeRange ranges[kMaxRanges];
int rangeCount = 0;

constexpr int kMaxWatched = 4;
std::string_view watched[kMaxWatched];
int watchedCount = 0;
bool watchingAll = false;
int64_t freedHolding = 0;

bool HoldsWatched(const Header* header)
{
    const char* bytes = reinterpret_cast<const char*>(header + 1);
#if ZX8_HAVE_MEMCHECK_H
    // The search reads bytes nobody wrote (a buffer's unused room); under memcheck
    // they count as defined for it, since the block is freed right after.
    VALGRIND_MAKE_MEM_DEFINED(bytes, header->size);
#endif
    const std::string_view block(bytes, header->size);
    for (int i = 0; i < watchedCount; ++i)
        if (block.find(watched[i]) != std::string_view::npos) return true;
    return false;
}

bool armed = false;
int64_t failAt = 0;
int64_t sinceArm = 0;
bool refused = false;
int64_t pluginLive = 0;

bool FromPlugin(const void* caller)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(caller);
    for (int i = 0; i < rangeCount; ++i)
        if (address >= ranges[i].begin && address < ranges[i].end) return true;
    return false;
}

// Null when the block is refused or malloc has none.
void* Take(std::size_t size, const void* caller)
{
    const bool plugin = FromPlugin(caller);
    if (plugin && armed && ++sinceArm == failAt) {
        refused = true;
        return nullptr;
    }
    void* raw = std::malloc(sizeof(Header) + (size == 0 ? 1 : size));
    if (raw == nullptr) return nullptr;
    Header* header = static_cast<Header*>(raw);
    header->magic = kMagic;
    header->plugin = plugin ? 1 : 0;
    header->size = size;
    if (plugin) ++pluginLive;
    return header + 1;
}

void* TakeOrThrow(std::size_t size, const void* caller)
{
    void* block = Take(size, caller);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void Give(void* block)
{
    if (block == nullptr) return;
    Header* header = static_cast<Header*>(block) - 1;
    if (header->magic != kMagic) std::abort();  // not a block of this heap
    if (header->plugin != 0) --pluginLive;
    if ((header->plugin != 0 || watchingAll) && HoldsWatched(header)) ++freedHolding;
    header->magic = 0;
    std::free(header);
}

struct Search {
    const char* suffix;
    bool found;
};

int CollectRanges(dl_phdr_info* info, size_t, void* data)
{
    Search* search = static_cast<Search*>(data);
    const size_t nameLength = std::strlen(info->dlpi_name);
    const size_t suffixLength = std::strlen(search->suffix);
    if (nameLength < suffixLength || std::strcmp(info->dlpi_name + nameLength - suffixLength, search->suffix) != 0)
        return 0;
    for (int i = 0; i < info->dlpi_phnum && rangeCount < kMaxRanges; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        ranges[rangeCount++] = {begin, begin + segment.p_memsz};
    }
    search->found = rangeCount > 0;
    return 1;
}

}  // namespace

bool LocatePluginCode(const char* moduleFileName)
{
    rangeCount = 0;
    Search search{moduleFileName, false};
    dl_iterate_phdr(CollectRanges, &search);
    return search.found;
}

void Arm(int64_t k)
{
    failAt = k;
    sinceArm = 0;
    refused = false;
    armed = true;
}

bool Disarm()
{
    armed = false;
    return refused;
}

void WatchFreedBlocksFor(std::initializer_list<std::string_view> texts, Blocks blocks)
{
    watchedCount = 0;
    watchingAll = blocks == Blocks::All;
    for (std::string_view text : texts)
        if (watchedCount < kMaxWatched && !text.empty()) watched[watchedCount++] = text;
    freedHolding = 0;
}

int64_t FreedBlocksHoldingWatched() { return freedHolding; }

int64_t PluginAllocationsSinceArm() { return sinceArm; }
int64_t PluginBlocksLive() { return pluginLive; }

}  // namespace alloctest

// The caller of operator new is the code that asked for the block; these must not
// be inlined into one another, or the caller would be this file. Exported: a form
// that <new> does not declare (sized delete, where the compiler has no sized
// deallocation) would otherwise be hidden, and calls from other objects would reach
// the sanitizer runtime's instead.
#define ZX8_CALLER __builtin_return_address(0)
#define ZX8_REPLACED [[gnu::visibility("default")]]
ZX8_REPLACED [[gnu::noinline]] void* operator new(std::size_t size) { return alloctest::TakeOrThrow(size, ZX8_CALLER); }
ZX8_REPLACED [[gnu::noinline]] void* operator new[](std::size_t size)
{
    return alloctest::TakeOrThrow(size, ZX8_CALLER);
}
ZX8_REPLACED [[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return alloctest::Take(size, ZX8_CALLER);
}
ZX8_REPLACED [[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return alloctest::Take(size, ZX8_CALLER);
}
ZX8_REPLACED void operator delete(void* block) noexcept { alloctest::Give(block); }
ZX8_REPLACED void operator delete[](void* block) noexcept { alloctest::Give(block); }
ZX8_REPLACED void operator delete(void* block, std::size_t) noexcept { alloctest::Give(block); }
ZX8_REPLACED void operator delete[](void* block, std::size_t) noexcept { alloctest::Give(block); }
ZX8_REPLACED void operator delete(void* block, const std::nothrow_t&) noexcept { alloctest::Give(block); }
ZX8_REPLACED void operator delete[](void* block, const std::nothrow_t&) noexcept { alloctest::Give(block); }
