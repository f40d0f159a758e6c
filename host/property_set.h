#pragma once
// The kit's property set: numbers, byte buffers and texts, three separate families,
// under names that match without regard to the case of A to Z, as the plug-in
// compares them. Iteration runs in the order names were first set; setting a name
// again keeps its place. Kept flat: a header set holds a handful of names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // A text set is held, not copied: the buffer is shared with whoever set it.
    Result ZX8_CALL SetText(const char* name, IByteBuffer* text) noexcept override;
    Result ZX8_CALL GetText(const char* name, IByteBuffer** text) noexcept override;
    Result ZX8_CALL FirstText(const char** name, IByteBuffer** text) noexcept override;
    Result ZX8_CALL NextText(const char** name, IByteBuffer** text) noexcept override;

    // Empties the set, letting go of every buffer, and keeps its storage for reuse.
    void Clear() noexcept;
    // SetText taking over the caller's reference rather than adding one.
    Result TakeText(const char* name, ComPtr<IByteBuffer> text) noexcept;
    // The text under a name, without a reference: valid while the set holds it.
    IByteBuffer* PeekText(const char* name) noexcept;

private:
    ~PropertySet() override = default;

    template <typename Value>
    struct Family {
        struct Entry {
            std::string name;  // as the caller last wrote it
            Value value;
        };
        // The first `used` entries are the set's; those after them keep their storage
        // for names set after a Clear.
        std::vector<Entry> entries;
        size_t used = 0;
        size_t cursor = 0;
        Entry* Find(std::string_view name) noexcept;
    };

    template <typename Value>
    static Result Set(Family<Value>& family, const char* name, Value value) noexcept;
    template <typename Value, typename Out>
    static Result Get(Family<Value>& family, const char* name, Out* out) noexcept;
    template <typename Value, typename Out>
    static Result Step(Family<Value>& family, bool first, const char** name, Out* out) noexcept;

    Family<int32_t> numbers;
    Family<ComPtr<IByteBuffer>> buffers;
    Family<ComPtr<IByteBuffer>> texts;
};

ComPtr<IPropertySet> MakePropertySet() noexcept;

// Stores a text (with its NUL) under a name; false when memory ran out.
bool PutText(IPropertySet* set, const char* name, std::string_view text) noexcept;
// The text under a name, or nothing when the set has none.
std::optional<std::string> ReadText(IPropertySet* set, const char* name);

// Whether two names are the same without regard to the case of A to Z.
bool SameName(std::string_view a, std::string_view b) noexcept;

}  // namespace zx8::host
