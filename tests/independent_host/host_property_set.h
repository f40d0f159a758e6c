#pragma once
// The host's own property set behind IPropertySet: numbers, byte buffers and
// texts in three independent families, names matched without regard to the
// letter case of A to Z and reported as last written, one iteration cursor per
// family. Entries keep the order in which their names were first set. Buffers
// stored hold a reference; buffers handed out carry one for the receiver.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "independent_host/host_byte_buffer.h"
#include "independent_host/host_object.h"
#include "independent_host/property_texts.h"
#include "interfaces/property_set.h"

namespace independent_host {

class HostPropertySet : public HostObject<zx8::IPropertySet> {
public:
    HostPropertySet() = default;
    ~HostPropertySet() override;

    // Test-side filling: the set owns the buffer it makes (a text with its NUL).
    void PutText(std::string_view name, std::string_view value);
    void PutBytes(std::string_view name, std::vector<uint8_t> bytes);
    void PutTexts(const TextProperties& texts);

    // Test-side reading, no reference taken or given.
    std::optional<std::string> TextValue(std::string_view name) const;
    zx8::IByteBuffer* TextBuffer(std::string_view name) const;
    zx8::IByteBuffer* BytesBuffer(std::string_view name) const;
    std::optional<int32_t> NumberValue(std::string_view name) const;
    TextProperties Texts() const;
    size_t TextCount() const { return texts.entries.size(); }
    size_t BytesCount() const { return buffers.entries.size(); }
    size_t NumberCount() const { return numbers.entries.size(); }

    // Also that the buffers the set made are held by nothing but its entries.
    bool Balanced() const override;

    zx8::Result ZX8_CALL SetNumber(const char* name, int32_t number) override;
    zx8::Result ZX8_CALL GetNumber(const char* name, int32_t* number) override;
    zx8::Result ZX8_CALL FirstNumber(const char** name, int32_t* number) override;
    zx8::Result ZX8_CALL NextNumber(const char** name, int32_t* number) override;
    zx8::Result ZX8_CALL SetBytes(const char* name, zx8::IByteBuffer* buffer) override;
    zx8::Result ZX8_CALL GetBytes(const char* name, zx8::IByteBuffer** buffer) override;
    zx8::Result ZX8_CALL FirstBytes(const char** name, zx8::IByteBuffer** buffer) override;
    zx8::Result ZX8_CALL NextBytes(const char** name, zx8::IByteBuffer** buffer) override;
    zx8::Result ZX8_CALL SetText(const char* name, zx8::IByteBuffer* text) override;
    zx8::Result ZX8_CALL GetText(const char* name, zx8::IByteBuffer** text) override;
    zx8::Result ZX8_CALL FirstText(const char** name, zx8::IByteBuffer** text) override;
    zx8::Result ZX8_CALL NextText(const char** name, zx8::IByteBuffer** text) override;

private:
    template <typename Value>
    struct Entry {
        std::string name;  // as last written; iteration hands out its text
        std::string key;   // folded
        Value value{};
    };
    template <typename Value>
    struct Family {
        // Entries never move, so names handed out stay valid until set again.
        std::vector<std::unique_ptr<Entry<Value>>> entries;
        size_t cursor = static_cast<size_t>(-1);  // the end: Next before First fails
        Entry<Value>* Find(std::string_view name) const;
        Entry<Value>& Slot(const char* name);
    };

    zx8::Result SetBuffer(Family<zx8::IByteBuffer*>& family, const char* name, zx8::IByteBuffer* buffer);
    static zx8::Result GetBuffer(Family<zx8::IByteBuffer*>& family, const char* name, zx8::IByteBuffer** out);
    static zx8::Result Step(Family<zx8::IByteBuffer*>& family, bool first, const char** name, zx8::IByteBuffer** out);
    static zx8::Result Step(Family<int32_t>& family, bool first, const char** name, int32_t* out);
    zx8::IByteBuffer* Own(std::unique_ptr<HostByteBuffer> buffer);

    Family<int32_t> numbers;
    Family<zx8::IByteBuffer*> buffers;
    Family<zx8::IByteBuffer*> texts;
    std::vector<std::unique_ptr<HostByteBuffer>> owned;  // made by PutText and PutBytes
};

}  // namespace independent_host
