// Host-side texts for the benchmarks: a read-only text buffer and a small text set.
// Both are filled before the timing loop and allocate nothing while it runs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "interfaces/byte_buffer.h"
#include "interfaces/property_set.h"
#include "lean_object.h"

namespace zx8::bench {

// A host text with its NUL. The host's own buffers are not the plug-in's to change.
class LeanText final : public LeanObject<IByteBuffer> {
public:
    explicit LeanText(std::string text) : bytes(std::move(text)) {}

    Result ZX8_CALL Read(uint8_t** data, uint32_t* size) override;
    Result ZX8_CALL Assign(const uint8_t*, uint32_t) override { return E_NOTIMPL; }
    Result ZX8_CALL Resize(uint32_t) override { return E_NOTIMPL; }
    uint32_t ZX8_CALL Size() override { return static_cast<uint32_t>(bytes.size() + 1); }
    uint8_t* ZX8_CALL Data() override { return reinterpret_cast<uint8_t*>(bytes.data()); }

private:
    std::string bytes;
};

// Texts only, at most kCapacity of them, names matched without regard to the case of
// A to Z. A name is kept as a pointer, so it must outlive the set (literals do). Each
// buffer stored is held with a reference until it is replaced or Clear is called.
class LeanTextSet final : public LeanObject<IPropertySet> {
public:
    static constexpr int kCapacity = 16;

    LeanTextSet() = default;
    ~LeanTextSet() { Clear(); }
    LeanTextSet(const LeanTextSet&) = delete;
    LeanTextSet& operator=(const LeanTextSet&) = delete;

    void Clear();

    Result ZX8_CALL SetNumber(const char*, int32_t) override { return E_NOTIMPL; }
    Result ZX8_CALL GetNumber(const char*, int32_t*) override { return E_FAIL; }
    Result ZX8_CALL FirstNumber(const char**, int32_t*) override { return E_FAIL; }
    Result ZX8_CALL NextNumber(const char**, int32_t*) override { return E_FAIL; }
    Result ZX8_CALL SetBytes(const char*, IByteBuffer*) override { return E_NOTIMPL; }
    Result ZX8_CALL GetBytes(const char*, IByteBuffer**) override { return E_FAIL; }
    Result ZX8_CALL FirstBytes(const char**, IByteBuffer**) override { return E_FAIL; }
    Result ZX8_CALL NextBytes(const char**, IByteBuffer**) override { return E_FAIL; }
    Result ZX8_CALL SetText(const char* name, IByteBuffer* text) override;
    Result ZX8_CALL GetText(const char* name, IByteBuffer** text) override;
    Result ZX8_CALL FirstText(const char** name, IByteBuffer** text) override;
    Result ZX8_CALL NextText(const char** name, IByteBuffer** text) override;

private:
    struct Entry {
        const char* name;
        IByteBuffer* text;
    };
    Entry* Find(const char* name);

    Entry entries[kCapacity] = {};
    int count = 0;
    int cursor = 0;
};

}  // namespace zx8::bench
