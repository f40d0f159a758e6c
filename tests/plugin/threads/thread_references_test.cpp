// References to one authenticator, one byte buffer and one property set taken and
// dropped on many threads at once: each object is destroyed exactly once, by the
// Release that drops the last reference, and never while a reference remains.
// ThreadSanitizer watches the counts; the host object that each one holds and the
// count of live blocks show the destruction.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <span>
#include <thread>
#include <vector>

#include "independent_host/host_byte_buffer.h"
#include "independent_host/host_context.h"
#include "independent_host/interface_maps.h"
#include "independent_host/ref.h"
#include "interfaces/all.h"
#include "live_blocks.h"

namespace {

using namespace zx8;
using independent_host::QueryRef;
using independent_host::Ref;

constexpr int kThreads = 8;
constexpr int kRounds = 20000;

// One object and the identifiers to reach it by.
struct Target {
    IUnknown* object;  // the caller's one reference, which Hammer takes over
    std::span<const Guid> iids;
};

struct Tally {
    std::atomic<int> destroyingReleases{0};  // Release calls that answered 0
    std::atomic<int> earlyZeros{0};          // of those, while the thread still owned a reference
    std::atomic<int> refusedQueries{0};
};

// Every thread owns one reference on each target, handed to it before it starts;
// the caller's references are dropped first, so the threads' are the last ones.
// Each round a thread queries every target for one of its interfaces, takes one
// more reference on the answer and drops both; at the end it drops its own.
void Hammer(std::span<const Target> targets, std::span<Tally> tallies)
{
    for (const Target& target : targets) {
        for (int i = 0; i < kThreads; ++i) target.object->AddRef();
        target.object->Release();
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                for (size_t i = 0; i < targets.size(); ++i) {
                    const std::span<const Guid> iids = targets[i].iids;
                    void* out = nullptr;
                    if (targets[i].object->QueryInterface(iids[(round + t) % iids.size()], &out) != S_OK) {
                        ++tallies[i].refusedQueries;
                        continue;
                    }
                    IUnknown* face = static_cast<IUnknown*>(out);
                    face->AddRef();
                    if (face->Release() == 0) ++tallies[i].earlyZeros;
                    if (face->Release() == 0) ++tallies[i].earlyZeros;
                }
            }
            for (size_t i = 0; i < targets.size(); ++i)
                if (targets[i].object->Release() == 0) ++tallies[i].destroyingReleases;
        });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();
}

TEST(ThreadReferences, EachObjectIsDestroyedOnceByItsLastRelease)
{
    // Host objects first: they outlive everything of the plug-in that holds them.
    independent_host::HostContext context;  // held by the authenticator
    independent_host::HostByteBuffer stored =
        independent_host::HostByteBuffer::OfText("in the set");  // held by the set
    const int64_t baseline = threadtest::LiveBlocks();

    IUnknown* authenticator = nullptr;
    ASSERT_EQ(PLXCreateInstance(&authenticator), S_OK);
    IPropertySet* set = nullptr;
    IByteBuffer* buffer = nullptr;
    {
        Ref<IAuthServerSetup> setup = QueryRef<IAuthServerSetup>(authenticator);
        ASSERT_TRUE(setup);
        ASSERT_EQ(setup->AttachServerContext(context.Unknown()), S_OK);
        Ref<IPluginProperties> properties = QueryRef<IPluginProperties>(authenticator);
        ASSERT_TRUE(properties);
        ASSERT_EQ(properties->GetProperties(&set), S_OK);
        ASSERT_EQ(set->SetText("Stored", &stored), S_OK);
        // A buffer of its own, not shared with the set: a clone of one of its texts.
        Ref<IByteBuffer> text;
        ASSERT_EQ(set->GetText(names::kPluginType, text.Out()), S_OK);
        Ref<IBufferInspect> inspect = QueryRef<IBufferInspect>(text.Get());
        ASSERT_TRUE(inspect);
        ASSERT_EQ(inspect->Clone(&buffer), S_OK);
    }
    ASSERT_GT(context.Refs(), 0);
    ASSERT_EQ(stored.Refs(), 1);

    // Arrays, not vectors: nothing of the test may stay allocated at the count.
    const std::array<Target, 3> targets = {Target{authenticator, independent_host::kAuthenticatorIids},
                                           Target{buffer, independent_host::kBufferIids},
                                           Target{set, independent_host::kSetIids}};
    std::array<Tally, 3> tallies;
    Hammer(targets, tallies);
    const int64_t live = threadtest::LiveBlocks();

    const char* names[] = {"authenticator", "buffer", "property set"};
    for (size_t i = 0; i < tallies.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(tallies[i].destroyingReleases.load(), 1);
        EXPECT_EQ(tallies[i].earlyZeros.load(), 0);
        EXPECT_EQ(tallies[i].refusedQueries.load(), 0);
    }
    EXPECT_TRUE(context.Balanced()) << context.Refs() << " references, " << context.OverReleases() << " too many";
    EXPECT_TRUE(stored.Balanced()) << stored.Refs() << " references, " << stored.OverReleases() << " too many";
    if (threadtest::CountsBlocks()) {
        EXPECT_EQ(live, baseline) << "blocks of the plug-in still allocated";
    }
}

}  // namespace
