// Buffers that carry storage of their own (ByteBuffer::WithRoom, ByteBuffer::Zeroed
// and every buffer the module functions make): content that fits the room takes no
// allocation and cannot fail, content that does not goes to the heap, and growing by
// Resize takes new storage as for any buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/interface_holder.h"
#include "support/plugin_buffer.h"
#include "support_failing_allocation.h"

namespace {

using namespace zx8;

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

std::string Contents(IByteBuffer* buffer)
{
    return buffer->Size() == 0 ? std::string()
                               : std::string(reinterpret_cast<const char*>(buffer->Data()), buffer->Size());
}

// A buffer with room for 8 bytes, its one reference held by the test.
struct Roomy : InterfaceHolder<IByteBuffer> {
    Roomy() { Hold(ByteBuffer::WithRoom(8)); }
};

TEST(BufferRoom, ContentThatFitsTakesNoAllocation)
{
    Roomy buffer;
    ASSERT_TRUE(buffer.IsSet());
    EXPECT_EQ(buffer.Get()->Size(), 0u);
    EXPECT_EQ(buffer.Get()->Data(), nullptr);
    const uint8_t* room = nullptr;
    for (const char* text : {"abcdefgh", "xyz", "12345678"}) {
        supporttest::FailingAllocation failing(0);
        ASSERT_EQ(buffer.Get()->Assign(Bytes(text), static_cast<uint32_t>(std::strlen(text))), S_OK) << text;
        EXPECT_FALSE(failing.Refused()) << text;
        EXPECT_EQ(Contents(buffer.Get()), text);
        if (room == nullptr) room = buffer.Get()->Data();
        EXPECT_EQ(buffer.Get()->Data(), room) << "the same room every time";
    }
}

TEST(BufferRoom, ContentBeyondTheRoomGoesToTheHeapAndBack)
{
    Roomy buffer;
    ASSERT_EQ(buffer.Get()->Assign(Bytes("abc"), 3), S_OK);
    const uint8_t* room = buffer.Get()->Data();
    {
        supporttest::FailingAllocation failing(0);
        EXPECT_EQ(buffer.Get()->Assign(Bytes("abcdefghi"), 9), E_OUTOFMEMORY);
        EXPECT_TRUE(failing.Refused());
    }
    EXPECT_EQ(buffer.Get()->Size(), 0u);  // as for any buffer whose Assign failed
    EXPECT_EQ(buffer.Get()->Data(), nullptr);

    ASSERT_EQ(buffer.Get()->Assign(Bytes("abcdefghi"), 9), S_OK);
    EXPECT_NE(buffer.Get()->Data(), room);
    EXPECT_EQ(Contents(buffer.Get()), "abcdefghi");
    // Back into the room from its own heap bytes; the heap storage goes (the leak
    // checkers of the sanitizer and valgrind runs see it if it does not).
    ASSERT_EQ(buffer.Get()->Assign(buffer.Get()->Data() + 5, 4), S_OK);
    EXPECT_EQ(buffer.Get()->Data(), room);
    EXPECT_EQ(Contents(buffer.Get()), "fghi");
    // Overlapping bytes of the room itself.
    ASSERT_EQ(buffer.Get()->Assign(buffer.Get()->Data() + 1, 3), S_OK);
    EXPECT_EQ(Contents(buffer.Get()), "ghi");
    ASSERT_EQ(buffer.Get()->Assign(nullptr, 0), S_OK);
    EXPECT_EQ(buffer.Get()->Size(), 0u);
    EXPECT_EQ(buffer.Get()->Data(), nullptr);
}

TEST(BufferRoom, ResizeGrowsIntoNewStorage)
{
    Roomy buffer;
    ASSERT_EQ(buffer.Get()->Assign(Bytes("abcdef"), 6), S_OK);
    const uint8_t* room = buffer.Get()->Data();
    ASSERT_EQ(buffer.Get()->Resize(3), S_OK);
    EXPECT_EQ(buffer.Get()->Data(), room);
    // Growing is measured against the size, so even within the room it takes new storage.
    ASSERT_EQ(buffer.Get()->Resize(5), S_OK);
    EXPECT_NE(buffer.Get()->Data(), room);
    EXPECT_EQ(Contents(buffer.Get()), std::string("abc\0\0", 5));
    {
        supporttest::FailingAllocation failing(0);
        EXPECT_EQ(buffer.Get()->Resize(100), E_OUTOFMEMORY);
    }
    EXPECT_EQ(Contents(buffer.Get()), std::string("abc\0\0", 5));
}

TEST(BufferRoom, SharedBuffersStayAsTheyAre)
{
    Roomy buffer;
    ASSERT_EQ(buffer.Get()->Assign(Bytes("abc"), 3), S_OK);
    buffer.Get()->AddRef();
    EXPECT_EQ(buffer.Get()->Assign(Bytes("xy"), 2), E_UNEXPECTED_CALL);
    EXPECT_EQ(buffer.Get()->Resize(1), E_UNEXPECTED_CALL);
    EXPECT_EQ(Contents(buffer.Get()), "abc");
    buffer.Get()->Release();
}

TEST(BufferRoom, ZeroedBuffers)
{
    for (uint32_t size : {0u, 1u, 64u, 1024u}) {
        InterfaceHolder<IByteBuffer> buffer;
        buffer.Hold(ByteBuffer::Zeroed(size));
        ASSERT_TRUE(buffer.IsSet());
        EXPECT_EQ(Contents(buffer.Get()), std::string(size, '\0')) << size;
    }
    for (auto make : {+[] { return ByteBuffer::Zeroed(64); }, +[] { return ByteBuffer::WithRoom(64); }}) {
        supporttest::FailingAllocation failing(0);
        EXPECT_EQ(make(), nullptr);
    }
}

// Each buffer-making operation takes one allocation: buffer and bytes together.
TEST(BufferRoom, MadeBuffersAreOneAllocation)
{
    InterfaceHolder<IByteBuffer> source;
    ASSERT_EQ(MakeTextBuffer("abc", source.OutSlot()), S_OK);
    InterfaceHolder<IBufferInspect> inspect;
    inspect.QueryFrom(source.Get());
    ASSERT_TRUE(inspect.IsSet());
    const struct {
        const char* name;
        Result (*make)(IBufferInspect* source, IByteBuffer** out);
        std::string contents;
    } cases[] = {
        {"MakeBuffer", [](IBufferInspect*, IByteBuffer** out) { return MakeBuffer(Bytes("abcdef"), 6, out); },
         "abcdef"},
        {"MakeTextBuffer", [](IBufferInspect*, IByteBuffer** out) { return MakeTextBuffer("abc", out); },
         std::string("abc", 4)},
        {"Clone", [](IBufferInspect* s, IByteBuffer** out) { return s->Clone(out); }, std::string("abc", 4)},
        {"Describe", [](IBufferInspect* s, IByteBuffer** out) { return s->Describe(out); },
         std::string("Buffer(Length=4, Data=Base64(YWJjAA==))", 40)},
    };
    for (const auto& c : cases) {
        IByteBuffer* made = nullptr;
        {
            supporttest::FailingAllocation failing(1);
            ASSERT_EQ(c.make(inspect.Get(), &made), S_OK) << c.name;
            EXPECT_FALSE(failing.Refused()) << c.name;
        }
        EXPECT_EQ(Contents(made), c.contents) << c.name;
        // Assign into what it was made with works without the heap.
        {
            supporttest::FailingAllocation failing(0);
            EXPECT_EQ(made->Assign(Bytes("z"), 2), S_OK) << c.name;
        }
        EXPECT_EQ(made->Release(), 0u);
    }
}

}  // namespace
