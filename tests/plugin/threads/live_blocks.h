#pragma once
// A count of the blocks that operator new has handed out and operator delete has
// not yet taken back, over every form of both, from any thread.

#include <cstdint>

namespace threadtest {

// False in builds whose runtime keeps the operators to itself; LiveBlocks is 0 then.
bool CountsBlocks();
int64_t LiveBlocks();

}  // namespace threadtest
