#pragma once
// Fault injection for the plug-in's allocations: the unit-test binary replaces the
// non-throwing operator new (single and array), which is all the plug-in uses.
// Inactive unless a FailingAllocation is alive.

namespace supporttest {

// While alive, the nth non-throwing allocation from construction on (0 = the
// next one) answers null; every other allocation is served.
class FailingAllocation {
public:
    explicit FailingAllocation(int n);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Whether the nth allocation happened (and was refused).
    bool Refused() const;
};

}  // namespace supporttest
