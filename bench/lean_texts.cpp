/*
 * Hands out stored texts as counted references, with no copy made on a store, a lookup or a walk.
 * SetText, GetText and the walk work on one fixed array whose first `count` entries are live.
 * FirstText and NextText share a single cursor, so a set supports one walk at a time. Each buffer
 * returned carries a reference that the caller must release.
 */
#include "lean_texts.h"

namespace zx8::bench {
namespace {

// Names compare as a host's would, without regard to the case of A to Z.
bool SameName(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a | 0x20) : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b | 0x20) : *b;
        // When one name is a prefix of the other, its NUL differs here, so neither name is read
        // past its end.
        if (x != y) return false;
        if (x == 0) return true;
    }
}

}  // namespace

Result LeanText::Read(uint8_t** data, uint32_t* size)
{
    *data = Data();
    *size = Size();
    return S_OK;
}

void LeanTextSet::Clear()
{
    for (int i = 0; i < count; ++i) entries[i].text->Release();
    count = 0;
    cursor = 0;
}

LeanTextSet::Entry* LeanTextSet::Find(const char* name)
{
    for (int i = 0; i < count; ++i) {
        if (SameName(entries[i].name, name)) return &entries[i];
    }
    return nullptr;
}

Result LeanTextSet::SetText(const char* name, IByteBuffer* text)
{
    if (name == nullptr || text == nullptr) return E_UNEXPECTED_CALL;
    Entry* entry = Find(name);
    if (entry == nullptr) {
        // Only a new name can hit this limit; replacing a text still works in a full set.
        if (count == kCapacity) return E_OUTOFMEMORY;
        entry = &entries[count++];
        // After Clear the slot still holds a pointer already released; null keeps the check below
        // from releasing it again.
        entry->text = nullptr;
    }
    // Taken before the old reference is dropped, because both may be the same buffer.
    text->AddRef();
    if (entry->text != nullptr) entry->text->Release();
    entry->name = name;
    entry->text = text;
    return S_OK;
}

Result LeanTextSet::GetText(const char* name, IByteBuffer** text)
{
    const Entry* entry = Find(name);
    if (entry == nullptr) return E_FAIL;
    entry->text->AddRef();
    *text = entry->text;
    return S_OK;
}

Result LeanTextSet::FirstText(const char** name, IByteBuffer** text)
{
    cursor = 0;
    return NextText(name, text);
}

Result LeanTextSet::NextText(const char** name, IByteBuffer** text)
{
    if (cursor >= count) return E_FAIL;
    const Entry& entry = entries[cursor++];
    entry.text->AddRef();
    *name = entry.name;
    *text = entry.text;
    return S_OK;
}

}  // namespace zx8::bench
