#pragma once
// The host's property set: numbers, byte buffers and texts under names that
// match without regard to the case of A to Z. Iteration runs in the order of
// the folded names; setting a name again keeps its place.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/object.h"
#include "interfaces/property_set.h"

namespace zx8::host {

class PropertySet final : public Object<IPropertySet> {
public:
    PropertySet() = default;

    Result ZX8_CALL SetNumber(const char* name, int32_t number) noexcept override;
    Result ZX8_CALL GetNumber(const char* name, int32_t* number) noexcept override;
    Result ZX8_CALL FirstNumber(const char** name, int32_t* number) noexcept override;
    Result ZX8_CALL NextNumber(const char** name, int32_t* number) noexcept override;
    Result ZX8_CALL SetBytes(const char* name, IByteBuffer* buffer) noexcept override;
    Result ZX8_CALL GetBytes(const char* name, IByteBuffer** buffer) noexcept override;
    Result ZX8_CALL FirstBytes(const char** name, IByteBuffer** buffer) noexcept override;
    Result ZX8_CALL NextBytes(const char** name, IByteBuffer** buffer) noexcept override;
    Result ZX8_CALL SetText(const char* name, IByteBuffer* text) noexcept override;
    Result ZX8_CALL GetText(const char* name, IByteBuffer** text) noexcept override;
    Result ZX8_CALL FirstText(const char** name, IByteBuffer** text) noexcept override;
    Result ZX8_CALL NextText(const char** name, IByteBuffer** text) noexcept override;

private:
    ~PropertySet() override = default;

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
    static Result Set(Family<Value>& family, const char* name, Value value) noexcept;
    template <typename Value, typename Out>
    static Result Get(Family<Value>& family, const char* name, Out* out) noexcept;
    template <typename Value, typename Out>
    static Result Step(Family<Value>& family, bool first, const char** name, Out* out) noexcept;

    Family<int32_t> numbers;
    Family<ComPtr<IByteBuffer>> buffers;
    Family<ComPtr<IByteBuffer>> texts;
};

ComPtr<IPropertySet> MakePropertySet();

// Stores a text (with its NUL) under a name; false when memory ran out.
bool PutText(IPropertySet* set, const char* name, std::string_view text);
// The text under a name, or nothing when the set has none.
std::optional<std::string> ReadText(IPropertySet* set, const char* name);

}  // namespace zx8::host
