#pragma once
// Small helpers for the unit tests of the ZX8 formulas and header formats.

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "frame/interface_holder.h"
#include "support/buffer_text.h"
#include "support/plugin_buffer.h"
#include "support/plugin_property_set.h"

namespace zx8test {

using zx8::IByteBuffer;
using zx8::InterfaceHolder;
using zx8::IPropertySet;

// A plug-in property set holding the given texts; one reference for the holder.
inline void MakeSet(InterfaceHolder<IPropertySet>& set,
                    std::initializer_list<std::pair<const char*, std::string>> texts)
{
    set.Hold(new zx8::PropertySet());
    for (const auto& [name, value] : texts) {
        InterfaceHolder<IByteBuffer> buffer;
        zx8::MakeTextBuffer(value.c_str(), buffer.OutSlot());
        set.Get()->SetText(name, buffer.Get());
    }
}

inline std::string TextOf(IByteBuffer* buffer)
{
    const char* text = zx8::BufferText(buffer);
    return text != nullptr ? text : "<no text>";
}

inline std::string TextOf(IPropertySet* set, const char* name)
{
    InterfaceHolder<IByteBuffer> buffer;
    if (set->GetText(name, buffer.OutSlot()) != zx8::S_OK) return "<absent>";
    return TextOf(buffer.Get());
}

}  // namespace zx8test
