// The plug-in's property set through IPropertySet, at 3, 20 and 200 texts: filling a new
// set, replacing a value, looking one up and walking them all. Beside them, the price of
// one heap allocation and its release in the same run, since filling is mostly that.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "frame/interface_holder.h"
#include "support/plugin_buffer.h"
#include "support/plugin_property_set.h"

namespace zx8::bench {
namespace {

// Header-like names in mixed case, and a text for each.
struct Texts {
    explicit Texts(int count)
    {
        for (int i = 0; i < count; ++i) {
            // The prefix is 14 characters and an int prints as at most 11, so with the NUL no name
            // needs more than 26 bytes.
            char name[32];
            std::snprintf(name, sizeof name, "X-Header-Name-%d", i);
            names.push_back(name);
            IByteBuffer* text = nullptr;
            MakeTextBuffer(("value of " + names.back()).c_str(), &text);
            // The reference received from MakeTextBuffer passes to the vector, and the destructor
            // gives it back.
            values.push_back(text);
        }
    }
    ~Texts()
    {
        for (IByteBuffer* text : values) text->Release();
    }
    // A copy would hold the same raw pointers, and both destructors would release the one
    // reference behind each.
    Texts(const Texts&) = delete;
    Texts& operator=(const Texts&) = delete;

    void FillInto(IPropertySet* set) const
    {
        for (size_t i = 0; i < names.size(); ++i) set->SetText(names[i].c_str(), values[i]);
    }

    // The two vectors run in parallel: names[i] belongs with values[i]. The names are all
    // different, so filling a new set adds an entry for each.
    std::vector<std::string> names;
    std::vector<IByteBuffer*> values;
};

int CountOf(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void Fill(benchmark::State& state)
{
    const Texts texts(CountOf(state));
    AllocationCounter counter;
    for (auto _ : state) {
        // Making the set and letting it go are both inside the loop, so the figure covers its
        // whole life and not just the SetText calls.
        PropertySet* set = new PropertySet();
        set->AddRef();
        texts.FillInto(set);
        set->Release();
    }
    counter.Report(state);
    // Counts texts, not sets: 1000 iterations at 20 texts are 20,000 items, which lets the three
    // sizes be compared per text.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * CountOf(state));
}

// A set of the given texts, one reference in the holder.
void Filled(InterfaceHolder<IPropertySet>& set, const Texts& texts)
{
    set.Hold(new PropertySet());
    texts.FillInto(set.Get());
}

void Replace(benchmark::State& state)
{
    // Declared before the set, so it is destroyed after it, and the names and buffers stay valid
    // for as long as the set exists.
    const Texts texts(CountOf(state));
    InterfaceHolder<IPropertySet> set;
    Filled(set, texts);
    size_t i = 0;
    AllocationCounter counter;
    for (auto _ : state) {
        // The name is already present with this same buffer, so this measures finding and
        // replacing an entry, not growing the set.
        set.Get()->SetText(texts.names[i].c_str(), texts.values[i]);
        // Goes round the names in order, 0, 1, 2, 0 and so on for three, so the cost is averaged
        // over all positions. The comparison avoids a division in the timed loop.
        if (++i == texts.names.size()) i = 0;
    }
    counter.Report(state);
}

void Get(benchmark::State& state)
{
    const Texts texts(CountOf(state));
    InterfaceHolder<IPropertySet> set;
    Filled(set, texts);
    size_t i = 0;
    AllocationCounter counter;
    for (auto _ : state) {
        IByteBuffer* text = nullptr;
        // Each name asked for was stored by Filled. The reference that comes with the text is
        // released below, inside the timed body, as a real caller would have to do.
        set.Get()->GetText(texts.names[i].c_str(), &text);
        benchmark::DoNotOptimize(text);
        text->Release();
        if (++i == texts.names.size()) i = 0;
    }
    counter.Report(state);
}

void Walk(benchmark::State& state)
{
    const Texts texts(CountOf(state));
    InterfaceHolder<IPropertySet> set;
    Filled(set, texts);
    AllocationCounter counter;
    for (auto _ : state) {
        const char* name = nullptr;
        IByteBuffer* text = nullptr;
        // The call that finds nothing left ends the walk, so 200 texts take 201 calls. Each text's
        // reference is released on the way, or the counts would grow with every iteration.
        for (Result r = set.Get()->FirstText(&name, &text); r == S_OK; r = set.Get()->NextText(&name, &text)) {
            benchmark::DoNotOptimize(name);
            text->Release();
        }
    }
    counter.Report(state);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * CountOf(state));
}

void NewDelete(benchmark::State& state)
{
    AllocationCounter counter;
    for (auto _ : state) {
        // Calls the allocation function directly, because a compiler may remove a matched new and
        // delete expression altogether.
        void* block = ::operator new(48);
        benchmark::DoNotOptimize(block);
        ::operator delete(block);
    }
    counter.Report(state);
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(3)->Arg(20)->Arg(200); }

BENCHMARK(Fill)->Name("PropertySet/Fill")->Apply(Sizes);
BENCHMARK(Replace)->Name("PropertySet/Replace")->Apply(Sizes);
BENCHMARK(Get)->Name("PropertySet/Get")->Apply(Sizes);
BENCHMARK(Walk)->Name("PropertySet/Walk")->Apply(Sizes);
// Takes no sizes, since its body never reads a range.
BENCHMARK(NewDelete)->Name("Ref/NewDelete");

}  // namespace
}  // namespace zx8::bench
