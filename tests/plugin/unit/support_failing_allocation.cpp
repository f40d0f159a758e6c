#include "support_failing_allocation.h"

#include <cstddef>
#include <new>

namespace supporttest {
namespace {

// Single-threaded by use: the unit tests arm it around one call at a time.
int countdown = -1;
bool refused = false;

bool RefuseThisOne()
{
    if (countdown < 0) return false;
    if (countdown-- > 0) return false;
    refused = true;
    return true;
}

}  // namespace

FailingAllocation::FailingAllocation(int n)
{
    countdown = n;
    refused = false;
}

FailingAllocation::~FailingAllocation() { countdown = -1; }

bool FailingAllocation::Refused() const { return refused; }

}  // namespace supporttest

// Served by the throwing forms, so that every block still goes back through the
// matching operator delete (which the sanitizers check).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (supporttest::RefuseThisOne()) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (supporttest::RefuseThisOne()) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
