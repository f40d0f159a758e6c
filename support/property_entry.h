#pragma once
// The entries a PropertySet owns: the name as the caller last wrote it, and the
// value. Made with operator new and deleted through the virtual destructor.

#include <cstdint>

#include "frame/interface_holder.h"
#include "interfaces/byte_buffer.h"
#include "support/text_string.h"

namespace zx8 {

class PropertyEntry {
public:
    PropertyEntry() noexcept = default;
    virtual ~PropertyEntry() = default;
    PropertyEntry(const PropertyEntry&) = delete;
    PropertyEntry& operator=(const PropertyEntry&) = delete;

    TextString name;
};

class NumberEntry final : public PropertyEntry {
public:
    int32_t number = 0;
};

// Holds one reference on its buffer; the holder releases it with the entry.
class BufferEntry final : public PropertyEntry {
public:
    InterfaceHolder<IByteBuffer> buffer;
};

}  // namespace zx8
