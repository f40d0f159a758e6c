// ByteBuffer, its module functions and Base64: RFC 4648 vectors and bounds, the
// Describe texts, the ownership rule, growth, identity and refused storage.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame/interface_holder.h"
#include "support/buffer_text.h"
#include "support/plugin_buffer.h"
#include "support_failing_allocation.h"

namespace {

using namespace zx8;

// The cast carries no length, so the callers pass the count apart, and a NUL among the bytes is
// data like the rest.
const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// Takes the size into account, not a terminator, so the result keeps NUL bytes, the closing one of
// a text buffer included.
std::string Contents(IByteBuffer* buffer)
{
    // An empty buffer has a null Data(), which must not reach the std::string constructor.
    return buffer->Size() == 0 ? std::string()
                               : std::string(reinterpret_cast<const char*>(buffer->Data()), buffer->Size());
}

// A new buffer holding the bytes, its one reference held by the test.
struct Filled : InterfaceHolder<IByteBuffer> {
    // An ASSERT cannot stand in a constructor, as it returns on failure. A refused buffer is
    // therefore recorded as a failure and the test goes on.
    explicit Filled(const std::string& bytes)
    {
        // For an empty string data() is still not null, so this is a count of 0 with a valid
        // pointer, apart from the null-pointer cases tested below.
        EXPECT_EQ(MakeBuffer(Bytes(bytes.data()), static_cast<int32_t>(bytes.size()), OutSlot()), S_OK);
    }
};

// The interface has no call that only reads the count, so it is raised and lowered again: from 1
// it goes to 2, and Release answers 1. The caller must hold a reference, or the Release here would
// be the last one.
uint32_t CountOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

TEST(Base64, Rfc4648VectorsWithinTheirBound)
{
    // Rows holding a NUL give std::string a length, since a plain literal would end at the first
    // NUL. The rows beyond the RFC reach the ends of the alphabet: FB EF splits into the six-bit
    // values 62, 62 and 60, giving "++8=", and FF FF FF into four times 63, giving "////".
    const struct {
        std::string bytes;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string(1, '\0'), "AA=="},
        {"\xFB\xEF", "++8="},
        {"\xFF\xFF\xFF", "////"},
        {std::string("\x00\x10\x83\x10\x51\x87", 6), "ABCDEFGH"},
        {"abcdefghij", "YWJjZGVmZ2hpag=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        const size_t n = c.bytes.size();
        // Four characters for each group of three bytes begun, plus the NUL: 4 bytes make 2
        // groups, so 9, and 0 bytes leave just the NUL, so 1.
        const size_t bound = 4 * ((n + 2) / 3) + 1;
        // Eight marker characters follow the bound, so that a write past it shows up as a changed
        // marker instead of damaging other memory.
        std::vector<char> out(bound + 8, '#');
        const int32_t written = EncodeBase64(Bytes(c.bytes.data()), static_cast<int32_t>(n), out.data());
        // The count returned includes the NUL, so it equals the bound and not the length of the
        // text.
        EXPECT_EQ(written, static_cast<int32_t>(bound));
        EXPECT_STREQ(out.data(), c.encoded);
        EXPECT_EQ(std::string(out.begin() + bound, out.end()), std::string(8, '#'));  // nothing past the bound
    }
}

TEST(Base64, LongInputHasNoLineBreaks)
{
    // 300 bytes are 100 full groups, so 400 characters without padding and 401 with the NUL. That
    // is well past the 76 characters at which MIME encoders break a line.
    const std::vector<uint8_t> bytes(300, 0xAB);
    std::vector<char> out(Base64TextSize(bytes.size()));
    EXPECT_EQ(EncodeBase64(bytes.data(), 300, out.data()), 401);
    EXPECT_EQ(std::strlen(out.data()), 400u);
    EXPECT_EQ(std::strpbrk(out.data(), "\r\n"), nullptr);
}

TEST(Base64, RefusedInputsWriteOnlyTheNul)
{
    // Filled with a marker, so that the checks can tell the one NUL written from the bytes left
    // alone.
    char out[8] = "#######";
    EXPECT_EQ(EncodeBase64(Bytes("abc"), -1, out), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], '#');
    // Puts the marker back, as the NUL of the call before would otherwise satisfy the next check.
    out[0] = '#';
    EXPECT_EQ(EncodeBase64(nullptr, 3, out), 1);
    EXPECT_EQ(out[0], 0);
    // Only three bytes stand behind this count, so it must be refused before any are read. The
    // text would need 4 * 715827883 + 1 = 2863311533 characters, above INT32_MAX.
    EXPECT_EQ(EncodeBase64(Bytes("abc"), INT32_MAX, out), 1);  // the text would not fit a signed count
    // Without an output not even the NUL can be written, hence 0 where the other refusals answer
    // 1.
    EXPECT_EQ(EncodeBase64(Bytes("abc"), 3, nullptr), 0);
}

TEST(ByteBuffer, DescribeTexts)
{
    // The fixed parts of the text take 30 characters. "abc" adds 1 digit, 4 characters of Base64
    // and the NUL, which makes 36; the ten-byte row adds 2, 16 and 1, which makes 49.
    const struct {
        std::string bytes;
        const char* text;
        uint32_t size;  // with the NUL
    } cases[] = {
        {"abc", "Buffer(Length=3, Data=Base64(YWJj))", 36},
        {"", "Buffer(Length=0, Data=Base64())", 32},
        {std::string(1, '\0'), "Buffer(Length=1, Data=Base64(AA==))", 36},
        {"ab", "Buffer(Length=2, Data=Base64(YWI=))", 36},
        {"abcdefghij", "Buffer(Length=10, Data=Base64(YWJjZGVmZ2hpag==))", 49},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Filled buffer(c.bytes);
        InterfaceHolder<IBufferInspect> inspect;
        inspect.QueryFrom(buffer.Get());
        ASSERT_TRUE(inspect.IsSet());
        InterfaceHolder<IByteBuffer> description;
        ASSERT_EQ(inspect.Get()->Describe(description.OutSlot()), S_OK);
        EXPECT_EQ(description.Get()->Size(), c.size);
        // The NUL is added to the expected text because Contents returns all Size() bytes,
        // terminator included.
        EXPECT_EQ(Contents(description.Get()), std::string(c.text) + '\0');
        EXPECT_EQ(CountOf(description.Get()), 1u);
    }
}

TEST(ByteBuffer, DescribeOfABufferWithoutStorage)
{
    InterfaceHolder<IByteBuffer> buffer;
    // A buffer made directly has never been given bytes, unlike one from MakeBuffer. Hold adds the
    // reference that keeps it alive.
    buffer.Hold(new ByteBuffer());
    InterfaceHolder<IBufferInspect> inspect;
    inspect.QueryFrom(buffer.Get());
    InterfaceHolder<IByteBuffer> description;
    ASSERT_EQ(inspect.Get()->Describe(description.OutSlot()), S_OK);
    EXPECT_STREQ(BufferText(description.Get()), "Buffer(Length=0, Data=Base64())");
    EXPECT_EQ(description.Get()->Size(), 32u);
}

TEST(ByteBuffer, MakeFunctions)
{
    InterfaceHolder<IByteBuffer> text;
    // A text buffer counts its NUL in Size(), so even the empty text has one byte of storage,
    // whereas MakeBuffer with no bytes has none.
    ASSERT_EQ(MakeTextBuffer("", text.OutSlot()), S_OK);
    EXPECT_EQ(text.Get()->Size(), 1u);
    EXPECT_EQ(text.Get()->Data()[0], 0);
    EXPECT_EQ(CountOf(text.Get()), 1u);

    text.Reset();
    ASSERT_EQ(MakeTextBuffer("Realm", text.OutSlot()), S_OK);
    // The length 6 takes in the literal's own NUL after the five letters.
    EXPECT_EQ(Contents(text.Get()), std::string("Realm", 6));

    Filled empty("");
    EXPECT_EQ(empty.Get()->Size(), 0u);
    EXPECT_EQ(empty.Get()->Data(), nullptr);
}

TEST(ByteBuffer, MakeFunctionsRefuseBadInput)
{
    // Never dereferenced. It is only a value other than null, so that the check after each call
    // proves the failing function itself cleared the output.
    IByteBuffer* const poison = reinterpret_cast<IByteBuffer*>(uintptr_t{0x10});
    const struct {
        const char* name;
        Result (*make)(IByteBuffer** out);
        Result expected;
    } cases[] = {
        {"null bytes", [](IByteBuffer** out) { return MakeBuffer(nullptr, 3, out); }, E_FAIL},
        {"negative count", [](IByteBuffer** out) { return MakeBuffer(Bytes("abc"), -1, out); }, E_FAIL},
        {"most negative count", [](IByteBuffer** out) { return MakeBuffer(Bytes("abc"), INT32_MIN, out); }, E_FAIL},
        {"null text", [](IByteBuffer** out) { return MakeTextBuffer(nullptr, out); }, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IByteBuffer* out = poison;
        EXPECT_EQ(c.make(&out), c.expected);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(MakeBuffer(Bytes("abc"), 3, nullptr), E_POINTER);
    EXPECT_EQ(MakeTextBuffer("abc", nullptr), E_POINTER);
}

// The rule: a buffer may change only while a single reference to it exists. Each holder can then
// rely on the bytes and on the Data() pointer staying put.
TEST(ByteBuffer, SharedBufferRefusesChange)
{
    Filled buffer("abc");
    InterfaceHolder<IByteBuffer> second;
    second.Hold(buffer.Get());
    const uint8_t* data = buffer.Get()->Data();
    EXPECT_EQ(buffer.Get()->Assign(Bytes("xyz!"), 4), E_UNEXPECTED_CALL);
    EXPECT_EQ(buffer.Get()->Resize(10), E_UNEXPECTED_CALL);
    // Shrinking is refused as well, though it would need no new storage.
    EXPECT_EQ(buffer.Get()->Resize(1), E_UNEXPECTED_CALL);
    EXPECT_EQ(Contents(buffer.Get()), "abc");
    EXPECT_EQ(buffer.Get()->Data(), data);

    // Back to one reference, so the same Assign that was refused above now succeeds.
    second.Reset();
    EXPECT_EQ(buffer.Get()->Assign(Bytes("xyz!"), 4), S_OK);
    EXPECT_EQ(Contents(buffer.Get()), "xyz!");
}

TEST(ByteBuffer, AssignCopiesAndMayReadItsOwnBytes)
{
    Filled buffer("abcdef");
    // The source lies inside the storage being replaced, so the bytes must be copied before the
    // old block is given up: 3 bytes from offset 2 of "abcdef" are "cde".
    ASSERT_EQ(buffer.Get()->Assign(buffer.Get()->Data() + 2, 3), S_OK);
    EXPECT_EQ(Contents(buffer.Get()), "cde");

    // Null is refused only together with a count above 0, and before the contents are touched.
    // With a count of 0 it is a valid way to empty the buffer, which also drops the storage.
    EXPECT_EQ(buffer.Get()->Assign(nullptr, 2), E_FAIL);
    EXPECT_EQ(Contents(buffer.Get()), "cde");
    EXPECT_EQ(buffer.Get()->Assign(nullptr, 0), S_OK);
    EXPECT_EQ(buffer.Get()->Size(), 0u);
    EXPECT_EQ(buffer.Get()->Data(), nullptr);

    uint8_t* data = nullptr;
    uint32_t size = 99;
    buffer.Get()->Assign(Bytes("xy"), 2);
    ASSERT_EQ(buffer.Get()->Read(&data, &size), S_OK);
    EXPECT_EQ(data, buffer.Get()->Data());  // its own storage, not a copy
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(buffer.Get()->Read(nullptr, &size), E_POINTER);
}

TEST(ByteBuffer, ResizeGrowsExactlyAndZeroFills)
{
    InterfaceHolder<IByteBuffer> buffer;
    buffer.Hold(new ByteBuffer());
    ASSERT_EQ(buffer.Get()->Resize(64), S_OK);
    EXPECT_EQ(buffer.Get()->Size(), 64u);
    EXPECT_EQ(Contents(buffer.Get()), std::string(64, '\0'));

    uint8_t* data = buffer.Get()->Data();
    // Overwrites the zeros, so that any byte of the old contents reappearing later would show as
    // an 'x'.
    std::memset(data, 'x', 64);
    ASSERT_EQ(buffer.Get()->Resize(10), S_OK);
    // Shrinking keeps the block, so pointers into it stay valid. Growing from 10 to 20 moves to
    // another block, although this one once held 64 bytes, so a Data() pointer must be fetched
    // again after growth.
    EXPECT_EQ(buffer.Get()->Data(), data);
    ASSERT_EQ(buffer.Get()->Resize(20), S_OK);
    EXPECT_NE(buffer.Get()->Data(), data);
    // The bytes above the smaller size were not kept, and no stale byte comes back.
    EXPECT_EQ(Contents(buffer.Get()), std::string(10, 'x') + std::string(10, '\0'));
}

TEST(ByteBuffer, OneIdentityAndOneCount)
{
    Filled buffer("abc");
    IByteBuffer* primary = buffer.Get();
    void* inspect = nullptr;
    ASSERT_EQ(primary->QueryInterface(IBufferInspect::kIid, &inspect), S_OK);
    EXPECT_EQ(CountOf(primary), 2u);
    void* unknown = nullptr;
    // Asked through the second interface, IUnknown must come back as the same pointer as the
    // primary one; comparing these pointers is how COM tells whether two interfaces belong to one
    // object.
    ASSERT_EQ(static_cast<IBufferInspect*>(inspect)->QueryInterface(IUnknown::kIid, &unknown), S_OK);
    EXPECT_EQ(unknown, static_cast<void*>(primary));
    EXPECT_EQ(CountOf(primary), 3u);
    void* again = nullptr;
    ASSERT_EQ(static_cast<IBufferInspect*>(inspect)->QueryInterface(IByteBuffer::kIid, &again), S_OK);
    EXPECT_EQ(again, static_cast<void*>(primary));

    // Starts as non-null, so the null afterwards was written by the failing query.
    void* none = &again;
    EXPECT_EQ(primary->QueryInterface(FamilyGuid(0x00001302), &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(primary->QueryInterface(IUnknown::kIid, nullptr), E_POINTER);

    // The test's own reference and three queries make 4. Each is released through a different
    // interface pointer, yet the answers run 3, 2, 1, as all of them share one count.
    EXPECT_EQ(static_cast<IByteBuffer*>(again)->Release(), 3u);
    EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 2u);
    EXPECT_EQ(static_cast<IBufferInspect*>(inspect)->Release(), 1u);
    EXPECT_EQ(CountOf(primary), 1u);
}

TEST(ByteBuffer, CloneIsAnIndependentCopy)
{
    Filled buffer("abc");
    InterfaceHolder<IBufferInspect> inspect;
    inspect.QueryFrom(buffer.Get());
    InterfaceHolder<IByteBuffer> copy;
    ASSERT_EQ(inspect.Get()->Clone(copy.OutSlot()), S_OK);
    EXPECT_NE(copy.Get(), buffer.Get());
    EXPECT_NE(copy.Get()->Data(), buffer.Get()->Data());
    EXPECT_EQ(Contents(copy.Get()), "abc");
    EXPECT_EQ(CountOf(copy.Get()), 1u);
    // The copy can change because its count is 1, even though the source is held twice at this
    // point, by the buffer and inspect holders.
    ASSERT_EQ(copy.Get()->Assign(Bytes("z"), 1), S_OK);
    EXPECT_EQ(Contents(buffer.Get()), "abc");
    EXPECT_EQ(inspect.Get()->Clone(nullptr), E_POINTER);
}

TEST(BufferText, OnlyWithANulWithinTheSize)
{
    const struct {
        std::string bytes;
        const char* expected;  // null: no text
    } cases[] = {
        {"", nullptr},
        {"abc", nullptr},
        {std::string("abc", 4), "abc"},
        {std::string("ab\0cd", 5), "ab"},
        {std::string(1, '\0'), ""},
    };
    for (const auto& c : cases) {
        Filled buffer(c.bytes);
        const char* text = BufferText(buffer.Get());
        if (c.expected == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            EXPECT_STREQ(text, c.expected);
            // The text is a pointer into the buffer's storage and not a copy, so it is usable only
            // as long as the buffer lives and is not changed.
            EXPECT_EQ(text, reinterpret_cast<const char*>(buffer.Get()->Data()));
        }
    }
    EXPECT_EQ(BufferText(nullptr), nullptr);
    // Shrunk below its NUL: the bytes beyond Size() are never looked at.
    Filled shrunk(std::string("abc", 4));
    shrunk.Get()->Resize(3);
    EXPECT_EQ(BufferText(shrunk.Get()), nullptr);
}

// The two changing calls fail differently: a refused Assign leaves the buffer empty, a refused
// Resize leaves it as it was. Callers that need the old bytes after a failed Assign must keep
// their own copy.
TEST(ByteBuffer, RefusedStorage)
{
    // Assign: no bytes claimed that are not held.
    Filled buffer("abc");
    {
        // 0 refuses the very next non-throwing allocation. The inner block ends the injection
        // before the checks and the following Assign.
        supporttest::FailingAllocation failing(0);
        EXPECT_EQ(buffer.Get()->Assign(Bytes("abcdef"), 6), E_OUTOFMEMORY);
    }
    EXPECT_EQ(buffer.Get()->Size(), 0u);
    EXPECT_EQ(buffer.Get()->Data(), nullptr);

    // Resize: as it was.
    ASSERT_EQ(buffer.Get()->Assign(Bytes("abc"), 3), S_OK);
    const uint8_t* data = buffer.Get()->Data();
    {
        supporttest::FailingAllocation failing(0);
        EXPECT_EQ(buffer.Get()->Resize(100), E_OUTOFMEMORY);
    }
    EXPECT_EQ(buffer.Get()->Data(), data);
    EXPECT_EQ(Contents(buffer.Get()), "abc");

    // Every buffer-making operation, at each of its allocations in turn.
    InterfaceHolder<IBufferInspect> inspect;
    inspect.QueryFrom(buffer.Get());
    IBufferInspect* source = inspect.Get();
    // These are std::function and not plain function pointers because two of the lambdas capture
    // source.
    const struct {
        const char* name;
        std::function<Result(IByteBuffer**)> make;
    } cases[] = {
        {"MakeBuffer", [](IByteBuffer** out) { return MakeBuffer(Bytes("abc"), 3, out); }},
        {"MakeTextBuffer", [](IByteBuffer** out) { return MakeTextBuffer("abc", out); }},
        {"Clone", [source](IByteBuffer** out) { return source->Clone(out); }},
        {"Describe", [source](IByteBuffer** out) { return source->Describe(out); }},
    };
    for (const auto& c : cases) {
        // Needs no knowledge of how many allocations an operation makes. One with two of them
        // fails at n = 0 and n = 1, and at n = 2 nothing is refused, which ends the loop.
        for (int n = 0;; ++n) {
            SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(n));
            IByteBuffer* out = reinterpret_cast<IByteBuffer*>(uintptr_t{0x10});
            Result result = S_OK;
            bool refused = false;
            {
                // Armed around the call alone. The test's own strings use the throwing operator
                // new, which is not counted.
                supporttest::FailingAllocation failing(n);
                result = c.make(&out);
                refused = failing.Refused();
            }
            // Nothing was refused, so this run must have succeeded, and the buffer it made is
            // released by hand because out is a raw pointer.
            if (!refused) {
                ASSERT_EQ(result, S_OK);
                out->Release();
                break;
            }
            EXPECT_EQ(result, E_OUTOFMEMORY);
            EXPECT_EQ(out, nullptr);
        }
    }
    EXPECT_EQ(CountOf(buffer.Get()), 2u);  // the test's holder and the inspect holder
}

}  // namespace
