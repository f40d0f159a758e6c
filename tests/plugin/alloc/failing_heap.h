#pragma once
// The heap of the allocation-failure test. Every form of operator new and delete
// is replaced (aligned forms aside, which nothing uses). A block counts as the
// plug-in's when operator new was called from the loaded module's code: host
// objects allocate freely and are never refused, even inside a call from the
// plug-in. While armed with k, the k-th allocation of the plug-in is refused:
// null for the non-throwing forms, std::bad_alloc for the others.

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace alloctest {

// Finds the module's code in the process: its file name ends with the text given.
// False when no loaded object matches.
bool LocatePluginCode(const char* moduleFileName);

// Refuse the k-th allocation of the plug-in from now on (k >= 1).
void Arm(int64_t k);
// Stop refusing; whether the k-th allocation came (and was refused).
bool Disarm();

// Whose blocks a watch reads: the plug-in's, or every block of the process (for a
// host's own copies of a secret).
enum class Blocks { Plugin, All };
// From now on, counts the blocks that still hold one of the texts when they are
// given back (read just before the block is freed). The texts must outlive the
// watch; an empty list ends it.
void WatchFreedBlocksFor(std::initializer_list<std::string_view> texts, Blocks blocks = Blocks::Plugin);
int64_t FreedBlocksHoldingWatched();

// Allocations of the plug-in since the last Arm, the refused one included.
int64_t PluginAllocationsSinceArm();
// Blocks of the plug-in not yet given back, whoever gives them back.
int64_t PluginBlocksLive();

}  // namespace alloctest
