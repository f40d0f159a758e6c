#pragma once
// The host's property set: numbers, byte buffers and texts under names that
// match without regard to the case of A to Z. Iteration runs in the order of
// the folded names; setting a name again keeps its place.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/com_object.h"
#include "interfaces/property_set.h"

namespace zx8host {

class HostPropertySet final : public ComObject<zx8::IPropertySet> {
public:
    HostPropertySet() = default;

    zx8::Result ZX8_CALL SetNumber(const char* name, int32_t number) noexcept override;
    zx8::Result ZX8_CALL GetNumber(const char* name, int32_t* number) noexcept override;
    zx8::Result ZX8_CALL FirstNumber(const char** name, int32_t* number) noexcept override;
    zx8::Result ZX8_CALL NextNumber(const char** name, int32_t* number) noexcept override;
    zx8::Result ZX8_CALL SetBytes(const char* name, zx8::IByteBuffer* buffer) noexcept override;
    zx8::Result ZX8_CALL GetBytes(const char* name, zx8::IByteBuffer** buffer) noexcept override;
    zx8::Result ZX8_CALL FirstBytes(const char** name, zx8::IByteBuffer** buffer) noexcept override;
    zx8::Result ZX8_CALL NextBytes(const char** name, zx8::IByteBuffer** buffer) noexcept override;
    zx8::Result ZX8_CALL SetText(const char* name, zx8::IByteBuffer* text) noexcept override;
    zx8::Result ZX8_CALL GetText(const char* name, zx8::IByteBuffer** text) noexcept override;
    zx8::Result ZX8_CALL FirstText(const char** name, zx8::IByteBuffer** text) noexcept override;
    zx8::Result ZX8_CALL NextText(const char** name, zx8::IByteBuffer** text) noexcept override;

private:
    ~HostPropertySet() override = default;

    template <typename Value>
    struct Family {
        struct Entry {
            std::string name;  // as the caller last wrote it
            Value value;
        };
        std::map<std::string, Entry> entries;  // by folded name
        typename std::map<std::string, Entry>::iterator cursor = entries.end();
    };

    template <typename Value, typename Out>
    static zx8::Result Set(Family<Value>& family, const char* name, Value value) noexcept;
    template <typename Value, typename Out>
    static zx8::Result Get(Family<Value>& family, const char* name, Out* out) noexcept;
    template <typename Value, typename Out>
    static zx8::Result Step(Family<Value>& family, bool first, const char** name, Out* out) noexcept;

    Family<int32_t> numbers;
    Family<Ref<zx8::IByteBuffer>> buffers;
    Family<Ref<zx8::IByteBuffer>> texts;
};

Ref<zx8::IPropertySet> MakePropertySet();

// Stores a text (with its NUL) under a name; false when memory ran out.
bool PutText(zx8::IPropertySet* set, const char* name, std::string_view text);
// The text under a name, or nothing when the set has none.
std::optional<std::string> FindText(zx8::IPropertySet* set, const char* name);

}  // namespace zx8host
