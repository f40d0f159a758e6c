#pragma once
// Reading text properties from any property set, the host's included.

#include "frame/interface_holder.h"
#include "interfaces/property_set.h"
#include "support/buffer_text.h"

namespace zx8 {

// Looks up a text property into the holder and gives its text, or null when the
// name is absent or the buffer carries no NUL-terminated text within its size.
inline const char* LookupText(IPropertySet* set, const char* name, InterfaceHolder<IByteBuffer>& holder)
{
    holder.Reset();
    if (set == nullptr || Failed(set->GetText(name, holder.OutSlot()))) return nullptr;
    return BufferText(holder.Get());
}

// The same with the text's length in *length when there is a text.
inline const char* LookupText(IPropertySet* set, const char* name, InterfaceHolder<IByteBuffer>& holder, size_t* length)
{
    holder.Reset();
    if (set == nullptr || Failed(set->GetText(name, holder.OutSlot()))) return nullptr;
    return BufferText(holder.Get(), length);
}

}  // namespace zx8
