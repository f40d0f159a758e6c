#pragma once
// CountedObject: QueryInterface, AddRef and Release of every object of the
// plug-in, written once. An object names the interfaces it derives from and an
// interface map, the identifiers it answers and the pointer each gets, in the order
// they are tried (as a table, without exceptions or run-time type information):
//
//   class Buffer final : public CountedObject<Buffer, InterfaceMap<MapEntry<IUnknown, IByteBuffer>,
//                                                                  MapEntry<IByteBuffer>, MapEntry<IBufferInspect>>,
//                                             IByteBuffer, IBufferInspect> { ... };
//
// It adds no virtual function of its own, so the tables of the interfaces are
// exactly theirs. One count serves every interface; the Release that takes it to
// zero calls the object's BeforeDestroy, when it has one, and deletes it.

#include <cstdint>

#include "frame/platform.h"
#include "interfaces/unknown.h"

namespace zx8 {

// The identifier of Interface, answered with the object's Via: Via is the base that
// gives the pointer when Interface is inherited through several (IUnknown).
template <typename Interface, typename Via = Interface>
struct MapEntry {
    template <typename Object>
    static bool Give(Object* object, const Guid& iid, void** out)
    {
        if (!SameGuid(iid, Interface::kIid)) return false;
        *out = static_cast<Via*>(object);
        return true;
    }
};

template <typename... Entries>
struct InterfaceMap {
    // The first entry whose identifier matches writes its pointer; null when none does.
    template <typename Object>
    static void Find(Object* object, const Guid& iid, void** out)
    {
        *out = nullptr;
        (Entries::Give(object, iid, out) || ...);
    }
};

template <typename Object, typename Map, typename... Interfaces>
class CountedObject : public Interfaces... {
public:
    // E_POINTER for a null out-parameter; E_NOINTERFACE with null for an identifier
    // the map lacks; else the pointer with one more reference.
    Result ZX8_CALL QueryInterface(const Guid& iid, void** out) override
    {
        if (out == nullptr) return E_POINTER;
        Map::Find(static_cast<Object*>(this), iid, out);
        if (*out == nullptr) return E_NOINTERFACE;
        CountUp();
        return S_OK;
    }
    uint32_t ZX8_CALL AddRef() override { return CountUp(); }
    // Answers the count its own decrement gave: after the decrement another thread's
    // last Release may already have freed the object, so it is never read again.
    uint32_t ZX8_CALL Release() override
    {
        const int32_t remaining = platform::InterlockedDecrement32(&refCount);
        if (remaining > 0) return static_cast<uint32_t>(remaining);
        Object* object = static_cast<Object*>(this);
        if constexpr (requires { object->BeforeDestroy(); }) object->BeforeDestroy();
        delete object;
        return 0;
    }

protected:
    CountedObject() noexcept = default;
    CountedObject(const CountedObject&) = delete;
    CountedObject& operator=(const CountedObject&) = delete;
    ~CountedObject() = default;

    uint32_t CountUp() { return static_cast<uint32_t>(platform::InterlockedIncrement32(&refCount)); }
    // The references held now; only their owner's thread can rely on it, and only to
    // see that it holds the one reference (nobody else then can add one).
    int32_t References() const { return refCount; }

private:
    int32_t refCount = 0;
};

}  // namespace zx8
