#pragma once
// PropertySet: the plug-in's named numbers, byte buffers and texts behind
// IPropertySet. Three independent maps, keyed by the name folded to lower case;
// each entry keeps the name as it was last written, and iteration reports that.
//
// Results beyond found (S_OK) and absent (E_FAIL), for every slot:
// - a null name: E_UNEXPECTED_CALL; a null buffer to SetBytes or SetText:
//   E_UNEXPECTED_CALL; a null out-parameter: E_POINTER;
// - no storage for an entry, its name or the map: E_OUTOFMEMORY.
// In each of these cases nothing changes, the cursor included.
//
// Each map has one cursor per set, shared by every caller: First restarts it. A
// name text handed out stays valid until that name is set again or the set goes.
// A buffer handed out carries one reference for the caller. Any IByteBuffer may
// be stored, the host's own included; it is only ever referenced, never copied.
//
// Storage: the set's object carries an area (kAreaSize bytes) from which its maps
// and entries take their parts, so a set of a few short names is one allocation;
// past that, each new name takes its entry and its key from the heap, and a map's
// nodes come in blocks. Nothing is removed before the set goes.
//
// A new set has no references; its maker takes the first.

#include <cstdint>

#include "frame/counted_object.h"
#include "interfaces/property_set.h"
#include "support/fixed_area.h"
#include "support/string_map.h"

namespace zx8 {

class PropertyEntry;

using PropertySetMap = InterfaceMap<MapEntry<IUnknown, IPropertySet>, MapEntry<IPropertySet>>;

class PropertySet final : public CountedObject<PropertySet, PropertySetMap, IPropertySet> {
public:
    // Room for a map's bucket array and the entries and keys of the plug-in's own
    // sets, the largest the prompt's six short names, with the object under 1 KiB.
    static constexpr size_t kAreaSize = 640;

    PropertySet() noexcept;

    Result ZX8_CALL SetNumber(const char* name, int32_t number) override;
    Result ZX8_CALL GetNumber(const char* name, int32_t* number) override;
    Result ZX8_CALL FirstNumber(const char** name, int32_t* number) override;
    Result ZX8_CALL NextNumber(const char** name, int32_t* number) override;
    Result ZX8_CALL SetBytes(const char* name, IByteBuffer* buffer) override;
    Result ZX8_CALL GetBytes(const char* name, IByteBuffer** buffer) override;
    Result ZX8_CALL FirstBytes(const char** name, IByteBuffer** buffer) override;
    Result ZX8_CALL NextBytes(const char** name, IByteBuffer** buffer) override;
    Result ZX8_CALL SetText(const char* name, IByteBuffer* text) override;
    Result ZX8_CALL GetText(const char* name, IByteBuffer** text) override;
    Result ZX8_CALL FirstText(const char** name, IByteBuffer** text) override;
    Result ZX8_CALL NextText(const char** name, IByteBuffer** text) override;

private:
    friend CountedObject;
    ~PropertySet();  // reached only through Release

    template <typename Entry, typename Give>
    Result Put(StringMap& map, const char* name, Give give);
    static Result Find(const StringMap& map, const char* name, PropertyEntry** entry);
    Result SetBuffer(StringMap& map, const char* name, IByteBuffer* buffer);
    static Result GetBuffer(const StringMap& map, const char* name, IByteBuffer** out);
    static Result NextBuffer(const StringMap& map, StringMap::Position& cursor, const char** name, IByteBuffer** out);
    void DeleteEntries(StringMap& map);

    // Declared before the maps, which take their parts from it.
    alignas(FixedArea::kAlignment) unsigned char areaStorage[kAreaSize];
    FixedArea area{areaStorage, sizeof areaStorage};
    StringMap numbers;
    StringMap buffers;
    StringMap texts;
    StringMap::Position numberCursor;
    StringMap::Position bufferCursor;
    StringMap::Position textCursor;
};

}  // namespace zx8
