// Sequences of property-set and byte-buffer operations decoded from the input,
// on the plug-in's sets and buffers and on host buffers stored in them. Each
// operation is checked against what the interface promises right away.
//
// The input is a list of operations: an operation byte, slot bytes, then its
// arguments. Names are a length byte and that many bytes; a length of 0xF0 or
// more repeats the previous name with the letter case of A to Z flipped.

#include <algorithm>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "independent_host/all.h"
#include "interfaces/all.h"
#include "require.h"

using namespace zx8;
using namespace independent_host;
using zx8fuzz::Require;

namespace {

// Slot bytes are reduced modulo these counts. With so few slots, operations often meet the same
// set or buffer again, which is how shared buffers and overwritten entries come about.
constexpr size_t kSets = 4;
constexpr size_t kBuffers = 8;
// Larger buffers only slow the checks down; descriptions of descriptions grow
// by a third each time, so they stop at a bound too.
constexpr uint32_t kLargestResize = 1u << 12;
constexpr uint32_t kLargestInspected = 1u << 16;

// A separate encoder, so that Inspect can rebuild a description without the plug-in's help. Three
// bytes form a 24-bit group that is cut into four 6-bit digits. A last group of one or two bytes
// is padded: the single byte 0x4D gives the digits 19 and 16, so "TQ==".
std::string Base64(const std::vector<uint8_t>& bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        // Bytes missing from the last group count as zero, which keeps the read inside the vector
        // and leaves the unused low bits of the last digit clear.
        const uint32_t group = (bytes[i] << 16) | (left > 1 ? bytes[i + 1] << 8 : 0) | (left > 2 ? bytes[i + 2] : 0);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

// Takes a copy, so that a caller can compare the bytes from before an operation with those after
// it. An empty buffer may return null from Data; the result is then an empty vector.
std::vector<uint8_t> Contents(IByteBuffer* buffer)
{
    const uint8_t* data = buffer->Data();
    const uint32_t size = buffer->Size();
    Require(size == 0 || data != nullptr, "a buffer claims bytes it does not hold");
    return std::vector<uint8_t>(data, data + (data != nullptr ? size : 0));
}

// Interprets the input as operations on a few slots that start out empty. One buffer may sit in
// several slots and sets at once, and that decides whether a later Assign or Resize must succeed
// or be refused. Call Step while input remains, then ReleaseAll, and HostBuffersBalanced after
// that.
class Machine {
public:
    Machine(zx8fuzz::FuzzInput& input, IPluginProperties* properties) : input(input), properties(properties) {}

    void Step()
    {
        // An operation byte of 47 selects case 7, since 47 % 20 is 7. The three slot bytes are
        // read for every operation, even one that ignores them. Arguments are read only inside the
        // cases, so an operation that finds its slot empty mostly consumes none and the next one
        // starts right there.
        const uint8_t op = input.Byte() % 20;
        Ref<IPropertySet>& set = sets[input.Byte() % kSets];
        Ref<IByteBuffer>& buffer = buffers[input.Byte() % kBuffers];
        Ref<IByteBuffer>& other = buffers[input.Byte() % kBuffers];
        switch (op) {
            case 0:
                Require(properties->GetProperties(set.Out()) == S_OK && set, "GetProperties gave no set");
                break;
            case 1:
            case 2:
                // The buffer slot may be empty; SetBuffer then checks that null is refused.
                if (set) SetBuffer(set.Get(), op == 1, NextName(), buffer.Get());
                break;
            case 3:
                if (set) SetNumber(set.Get(), NextName(), static_cast<int32_t>(input.Word()));
                break;
            case 4:
                // The result is not checked, because the name may well not be in the set. The same
                // holds for cases 5 and 6.
                if (set) set->GetText(NextName().c_str(), buffer.Out());
                break;
            case 5:
                if (set) set->GetBytes(NextName().c_str(), buffer.Out());
                break;
            case 6:
                if (set) {
                    int32_t number = 0;
                    set->GetNumber(NextName().c_str(), &number);
                }
                break;
            case 7:
            case 8:
                // Each operation takes a single step of the iteration, so other operations can
                // change the set between two steps, and a Next may come without any First before
                // it.
                if (set) Iterate(set.Get(), op == 7, input.Byte() & 1, buffer);
                break;
            case 9:
                if (set) IterateNumbers(set.Get(), input.Byte() & 1);
                break;
            case 10:
                if (buffer) Assign(buffer.Get(), input.ShortBytes());
                break;
            case 11:
                // The added one makes the bound itself reachable: sizes run from 0 to 4096.
                if (buffer) Resize(buffer.Get(), input.Word() % (kLargestResize + 1));
                break;
            case 12:
                if (buffer) ReadBack(buffer.Get());
                break;
            case 13:
            case 14:
                if (buffer) Inspect(buffer.Get(), op == 13, other);
                break;
            case 15:
                // The vector owns the host buffer and keeps it until the machine is destroyed; the
                // slot takes just a counted reference. A set can therefore go on holding the
                // buffer after the slot is overwritten.
                hostBuffers.push_back(std::make_unique<HostByteBuffer>(input.ShortBytes()));
                buffer = Ref<IByteBuffer>::Share(hostBuffers.back().get());
                break;
            case 16:
                if (input.Byte() & 1) {
                    set.Reset();
                } else {
                    buffer.Reset();
                }
                break;
            case 17:
                // Puts one buffer in two slots, which raises its count and leads later Assign and
                // Resize operations to the refusal they must give for shared buffers.
                other = Ref<IByteBuffer>::Share(buffer.Get());
                break;
            case 18:
                if (buffer) Identity(buffer.Get());
                break;
            case 19:
                UnsharedPluginBuffer(buffer);
                break;
        }
    }

    // Has to run before HostBuffersBalanced, since slots and sets both hold references to host
    // buffers. Emptying the buffer slots alone is not enough: a set still holds what was stored in
    // it until the set itself goes.
    void ReleaseAll()
    {
        for (Ref<IByteBuffer>& buffer : buffers) buffer.Reset();
        for (Ref<IPropertySet>& set : sets) set.Reset();
    }

    // Host buffers outlive every set that may hold them; each must be free now.
    bool HostBuffersBalanced() const
    {
        for (const auto& buffer : hostBuffers)
            if (!buffer->Balanced()) return false;
        return true;
    }

private:
    // A new name has at most 239 bytes and may contain a NUL, where the callers' c_str() ends it.
    // The flipped name is kept as the last one, so two repeats in a row return to the first
    // spelling. With no earlier name the repeat is empty.
    std::string NextName()
    {
        const uint8_t length = input.Byte();
        if (length >= 0xF0) {
            // Upper and lower case of an ASCII letter differ in bit 0x20 alone: 'R' is 0x52 and
            // 'r' is 0x72. Other characters must be left out, or the repeat would be a different
            // name and not another spelling.
            for (char& c : lastName)
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c ^= 0x20;
        } else {
            const std::vector<uint8_t> bytes = input.Bytes(length);
            lastName.assign(bytes.begin(), bytes.end());
        }
        return lastName;
    }

    // The set must keep the very buffer it was given, not a copy, so the pointer read back is
    // compared and not the bytes.
    void SetBuffer(IPropertySet* set, bool text, const std::string& name, IByteBuffer* value)
    {
        const Result set_ = text ? set->SetText(name.c_str(), value) : set->SetBytes(name.c_str(), value);
        if (value == nullptr) {
            Require(set_ == E_UNEXPECTED_CALL, "a null buffer was accepted");
            return;
        }
        Require(set_ == S_OK, "a buffer was not stored");
        Ref<IByteBuffer> back;
        const Result got = text ? set->GetText(name.c_str(), back.Out()) : set->GetBytes(name.c_str(), back.Out());
        Require(got == S_OK && back.Get() == value, "a stored buffer is not found under its name");
    }

    void SetNumber(IPropertySet* set, const std::string& name, int32_t number)
    {
        Require(set->SetNumber(name.c_str(), number) == S_OK, "a number was not stored");
        // Starts as the complement, which differs from the number in every bit. A GetNumber that
        // reports success without writing is caught: for 5, back starts as -6.
        int32_t back = ~number;
        Require(set->GetNumber(name.c_str(), &back) == S_OK && back == number, "a stored number is not found");
    }

    // A failed step must return E_FAIL and leave both out-parameters null. A successful one is
    // cross-checked by looking its name up again, which must lead to the same buffer.
    void Iterate(IPropertySet* set, bool text, bool first, Ref<IByteBuffer>& into)
    {
        const char* name = nullptr;
        IByteBuffer* value = nullptr;
        Result result;
        if (text) {
            result = first ? set->FirstText(&name, &value) : set->NextText(&name, &value);
        } else {
            result = first ? set->FirstBytes(&name, &value) : set->NextBytes(&name, &value);
        }
        if (result != S_OK) {
            Require(result == E_FAIL && name == nullptr && value == nullptr, "a failed step wrote its out-parameters");
            return;
        }
        Require(name != nullptr && value != nullptr, "an entry without name or buffer");
        Ref<IByteBuffer> found;
        const std::string copy(name);
        const Result again = text ? set->GetText(copy.c_str(), found.Out()) : set->GetBytes(copy.c_str(), found.Out());
        Require(again == S_OK && found.Get() == value, "an iterated entry is not found under its name");
        // The step returned the value with a reference of its own, which Adopt takes over. Share
        // would add another, and the buffer would never be freed.
        into = Ref<IByteBuffer>::Adopt(value);
    }

    // Works like Iterate for numbers, except that a failed step is accepted with any error code.
    void IterateNumbers(IPropertySet* set, bool first)
    {
        const char* name = nullptr;
        int32_t number = 0;
        const Result result = first ? set->FirstNumber(&name, &number) : set->NextNumber(&name, &number);
        if (result != S_OK) return;
        int32_t back = ~number;
        Require(name != nullptr && set->GetNumber(name, &back) == S_OK && back == number,
                "an iterated number is not found under its name");
    }

    // The count taken before the call decides which outcome is right. With more than one reference
    // the call must be refused and every byte must stay; with a single one it must succeed.
    void Assign(IByteBuffer* buffer, const std::vector<uint8_t>& bytes)
    {
        const uint32_t references = CountOf(buffer);
        const std::vector<uint8_t> before = Contents(buffer);
        static const uint8_t kNothing = 0;  // never a null pointer, even for no bytes
        const Result result =
            buffer->Assign(bytes.empty() ? &kNothing : bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (references > 1) {
            Require(result == E_UNEXPECTED_CALL && Contents(buffer) == before, "a shared buffer was changed");
        } else {
            Require(result == S_OK && Contents(buffer) == bytes, "Assign did not keep the bytes");
        }
    }

    void Resize(IByteBuffer* buffer, uint32_t size)
    {
        const uint32_t references = CountOf(buffer);
        const std::vector<uint8_t> before = Contents(buffer);
        const Result result = buffer->Resize(size);
        if (references > 1) {
            Require(result == E_UNEXPECTED_CALL && Contents(buffer) == before, "a shared buffer was resized");
            return;
        }
        Require(result == S_OK && buffer->Size() == size, "Resize did not take the size");
        const std::vector<uint8_t> after = Contents(buffer);
        // Only the bytes present both before and after can be compared: growing from 3 to 10
        // checks 3, and so does shrinking from 10 to 3. Bytes added by growing are not examined.
        const size_t kept = before.size() < size ? before.size() : size;
        Require(std::equal(before.begin(), before.begin() + kept, after.begin()), "Resize lost the content");
    }

    void ReadBack(IByteBuffer* buffer)
    {
        uint8_t* data = nullptr;
        uint32_t size = 0;
        // The pointers must be equal too, so Read has to give null for an empty buffer whenever
        // Data does.
        Require(buffer->Read(&data, &size) == S_OK && data == buffer->Data() && size == buffer->Size(),
                "Read disagrees with Data and Size");
        (void)Contents(buffer);
    }

    void Inspect(IByteBuffer* buffer, bool clone, Ref<IByteBuffer>& into)
    {
        Ref<IBufferInspect> inspect = QueryRef<IBufferInspect>(buffer);
        if (!inspect || buffer->Size() > kLargestInspected) return;  // a host buffer, or too large
        const std::vector<uint8_t> bytes = Contents(buffer);
        Ref<IByteBuffer> made;
        const Result result = clone ? inspect->Clone(made.Out()) : inspect->Describe(made.Out());
        Require(result == S_OK && made, "Clone or Describe gave nothing");
        const std::vector<uint8_t> got = Contents(made.Get());
        if (clone) {
            Require(got == bytes, "a clone differs from its original");
        } else {
            // For a buffer with the single byte 0x4D this is "Buffer(Length=1,
            // Data=Base64(TQ==))".
            const std::string text =
                "Buffer(Length=" + std::to_string(bytes.size()) + ", Data=Base64(" + Base64(bytes) + "))";
            // The extra byte is the terminating NUL, which the comparison covers as well. The size
            // is tested first, so memcmp stays within both texts.
            Require(got.size() == text.size() + 1 && std::memcmp(got.data(), text.c_str(), got.size()) == 0,
                    "a description differs from the bytes it describes");
        }
        // The target slot may be the one the inspected buffer came from, and this assignment may
        // drop its last reference. It has to stay behind every use of that buffer.
        into = std::move(made);
    }

    // COM requires that a query for IUnknown gives the same pointer whichever interface of an
    // object is asked. A buffer without IBufferInspect has no second interface to ask here, so the
    // check ends early.
    void Identity(IByteBuffer* buffer)
    {
        Ref<IUnknown> identity = QueryRef<IUnknown>(buffer);
        Require(static_cast<bool>(identity), "a buffer without IUnknown");
        Ref<IBufferInspect> inspect = QueryRef<IBufferInspect>(buffer);
        if (!inspect) return;
        Ref<IUnknown> again = QueryRef<IUnknown>(inspect.Get());
        Require(again.Get() == identity.Get(), "two identities for one buffer");
    }

    // Supplies a plug-in buffer with exactly one reference, so that Assign and Resize can also be
    // tried where they must succeed. The PluginType text serves just as something to clone.
    void UnsharedPluginBuffer(Ref<IByteBuffer>& into)
    {
        Ref<IPropertySet> described;
        Ref<IByteBuffer> text;
        Require(properties->GetProperties(described.Out()) == S_OK, "GetProperties failed");
        Require(described->GetText("PluginType", text.Out()) == S_OK, "no PluginType");
        Ref<IBufferInspect> inspect = QueryRef<IBufferInspect>(text.Get());
        Require(inspect->Clone(into.Out()) == S_OK && CountOf(into.Get()) == 1, "a clone that is shared");
    }

    zx8fuzz::FuzzInput& input;
    IPluginProperties* properties;
    std::vector<std::unique_ptr<HostByteBuffer>> hostBuffers;  // first: outlives the slots
    Ref<IPropertySet> sets[kSets];
    Ref<IByteBuffer> buffers[kBuffers];
    std::string lastName;
};

}  // namespace

// Runs once before the first input, so a module that cannot be loaded stops the run at the start.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Require(SharedModule().Loaded(), "the module did not load");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zx8fuzz::FuzzInput input(data, size);
    PluginObject plugin;
    Require(plugin.IsSet(), "no authenticator");
    Ref<IPluginProperties> properties = plugin.As<IPluginProperties>();
    // The machine keeps a reference to the input and a plain pointer to the properties, so both
    // are declared before it and outlive it.
    Machine machine(input, properties.Get());
    while (!input.Empty()) machine.Step();
    machine.ReleaseAll();
    Require(machine.HostBuffersBalanced(), "a host buffer is still held");
    return 0;
}
