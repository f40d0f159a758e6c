// The reference holder and the object base: who owns which reference, and that
// every count ends at zero.

#include <gtest/gtest.h>

#include <stdexcept>

#include "host/object.h"
#include "interfaces/byte_buffer.h"
#include "interfaces/property_set.h"
#include "interfaces/request_context.h"

namespace zx8::host {
namespace {

// An object of two interfaces that says when it is gone.
class Probe final : public Object<IRequestContext, IByteBuffer> {
public:
    explicit Probe(bool* gone, bool fail = false) : gone(gone)
    {
        if (fail) throw std::runtime_error("refused");
    }
    Result ZX8_CALL SetPrincipal(IUnknown*) noexcept override { return S_OK; }
    Result ZX8_CALL Read(uint8_t**, uint32_t*) noexcept override { return E_NOTIMPL; }
    Result ZX8_CALL Assign(const uint8_t*, uint32_t) noexcept override { return E_NOTIMPL; }
    Result ZX8_CALL Resize(uint32_t) noexcept override { return E_NOTIMPL; }
    uint32_t ZX8_CALL Size() noexcept override { return 0; }
    uint8_t* ZX8_CALL Data() noexcept override { return nullptr; }
    uint32_t Count() const { return References(); }

private:
    ~Probe() override { *gone = true; }
    bool* gone;
};

TEST(ComPtr, AdoptTakesTheReferenceCopyAddsOneAndEveryHolderGivesItsOwnBack)
{
    bool gone = false;
    {
        ComPtr<Probe> made = MakeObject<Probe>(&gone);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->Count(), 1u);

        made->AddRef();  // a reference handed over, as an out-parameter hands one
        ComPtr<Probe> adopted(made.Get(), kAdopt);
        EXPECT_EQ(made->Count(), 2u);
        ComPtr<Probe> copied = ComPtr<Probe>::Copy(made.Get());
        EXPECT_EQ(made->Count(), 3u);
        ComPtr<IRequestContext> asBase = copied;  // to a base interface: a copy adds one
        EXPECT_EQ(made->Count(), 4u);
        ComPtr<IRequestContext> moved = std::move(asBase);
        EXPECT_FALSE(asBase);
        EXPECT_EQ(made->Count(), 4u);

        IRequestContext* raw = moved.Detach();  // the caller owns it now
        EXPECT_EQ(made->Count(), 4u);
        raw->Release();
        copied = adopted;  // assignment releases what it held
        EXPECT_EQ(made->Count(), 3u);
        copied = nullptr;
        adopted.Reset();
        EXPECT_EQ(made->Count(), 1u);
        EXPECT_FALSE(gone);
    }
    EXPECT_TRUE(gone);
}

TEST(ComPtr, PutFillsAnEmptySlotAndAsAsksForAnotherInterface)
{
    bool gone = false;
    ComPtr<Probe> made = MakeObject<Probe>(&gone);
    ComPtr<IByteBuffer> buffer;
    ASSERT_EQ(made->QueryInterface(IByteBuffer::kIid, buffer.PutVoid()), S_OK);
    EXPECT_EQ(made->Count(), 2u);
    ComPtr<IRequestContext> context = buffer.As<IRequestContext>();
    EXPECT_EQ(made->Count(), 3u);
    EXPECT_FALSE(buffer.As<IPropertySet>());
    IByteBuffer* out = nullptr;
    EXPECT_EQ(buffer.CopyTo(&out), S_OK);
    EXPECT_EQ(made->Count(), 4u);
    out->Release();
    EXPECT_EQ(buffer.CopyTo(nullptr), E_POINTER);
    buffer.Reset();
    context.Reset();
    made.Reset();
    EXPECT_TRUE(gone);
}

TEST(Object, OneIdentityAndClearAnswersForWhatItLacks)
{
    bool gone = false;
    ComPtr<Probe> made = MakeObject<Probe>(&gone);
    void* unknownA = nullptr;
    void* unknownB = nullptr;
    void* buffer = nullptr;
    ASSERT_EQ(made->QueryInterface(IUnknown::kIid, &unknownA), S_OK);
    ASSERT_EQ(made->QueryInterface(IByteBuffer::kIid, &buffer), S_OK);
    ASSERT_EQ(static_cast<IByteBuffer*>(buffer)->QueryInterface(IUnknown::kIid, &unknownB), S_OK);
    EXPECT_EQ(unknownA, unknownB);  // every interface reaches the same IUnknown
    EXPECT_EQ(unknownA, made->Unknown());
    void* none = &gone;
    EXPECT_EQ(made->QueryInterface(IPropertySet::kIid, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(made->QueryInterface(IUnknown::kIid, nullptr), E_POINTER);
    EXPECT_EQ(static_cast<IUnknown*>(unknownA)->Release(), 3u);  // Release answers the count it left
    static_cast<IUnknown*>(unknownB)->Release();
    static_cast<IByteBuffer*>(buffer)->Release();
    EXPECT_EQ(made->Count(), 1u);
    made.Reset();
    EXPECT_TRUE(gone);

    bool never = false;
    EXPECT_FALSE(MakeObject<Probe>(&never, true));  // a throwing constructor gives an empty holder
}

}  // namespace
}  // namespace zx8::host
