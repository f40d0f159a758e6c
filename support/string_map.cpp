/*
 * Keeps the chains in one form while their storage comes from the area first and the heap second.
 * An insertion runs from the key's bucket through Find to Add, which takes the bucket array, a
 * node and a key copy in that order and goes back when one is refused. Lookups and iteration read
 * the same chains. count follows the nodes taken off the free list, and heapKeys follows the key
 * copies that have to be freed one by one; pieces of the area are left to its owner.
 */
#include "support/string_map.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "frame/platform.h"

namespace zx8 {

// A node is either linked in its bucket's chain or waiting on the free list; next serves both.
struct StringMap::Node {
    Node* next = nullptr;
    char* key = nullptr;  // the map's copy, in the area or on the heap; null while free
    void* value = nullptr;
    // Lets iteration go on to the following bucket without hashing the key again.
    uint32_t bucket = 0;
};

// One heap allocation: this header, then nodeCount nodes.
struct StringMap::Block {
    Block* nextBlock;
    int32_t nodeCount;
    Node* Nodes() { return reinterpret_cast<Node*>(this + 1); }
};

StringMap::StringMap(int32_t blockSize, FixedArea* area) noexcept : area(area), blockSize(blockSize > 0 ? blockSize : 1)
{
}

StringMap::~StringMap() { ReleaseHeapStorage(); }

bool StringMap::SetCaseSensitive(bool sensitive)
{
    if (count != 0) return false;
    caseSensitive = sensitive ? 1 : 0;
    return true;
}

// Multiplies by 33 and adds, wrapping modulo 2^32. With folding on and single-byte text, "AB"
// gives 97 * 33 + 98 = 3299, and 3299 % 17 puts it in bucket 1. The folding must agree with the
// comparison in Find, or keys that compare equal could land in different buckets.
uint32_t StringMap::HashKey(const char* key) const
{
    uint32_t h = 0;
    if (key == nullptr) return h;
    const bool fold = caseSensitive == 0;
    // Each byte enters as a signed value, so 0x80 to 0xFF count as the byte minus 256.
    const auto mix = [&h, fold](char c) {
        if (fold && c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
        h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    };
    if (!platform::DoubleByteEnabled()) {
        for (const char* p = key; *p != 0; ++p) mix(*p);
    } else {
        // Only the lead byte of a double-byte character enters the hash.
        for (const char* p = key; *p != 0; p = platform::NextCharacter(p)) mix(*p);
    }
    return h;
}

StringMap::Node* StringMap::Find(const char* key, uint32_t bucket) const
{
    if (buckets == nullptr) return nullptr;
    for (Node* node = buckets[bucket]; node != nullptr; node = node->next) {
        const bool same =
            caseSensitive != 0 ? std::strcmp(node->key, key) == 0 : platform::CompareNoCase(node->key, key) == 0;
        if (same) return node;
    }
    return nullptr;
}

bool StringMap::Lookup(const char* key, void** value) const
{
    if (count == 0 || key == nullptr) return false;
    const Node* node = Find(key, BucketOf(key));
    if (node == nullptr) return false;
    if (value != nullptr) *value = node->value;
    return true;
}

bool StringMap::TakeBuckets()
{
    static_assert(alignof(Node*) <= FixedArea::kAlignment && alignof(Node) <= FixedArea::kAlignment);
    if (areaBuckets == nullptr && area != nullptr) {
        areaBuckets = static_cast<Node**>(area->Take(bucketCount * sizeof(Node*)));
    }
    if (areaBuckets != nullptr) {
        // After RemoveAll the area's array still holds the old chain heads, whose nodes are back
        // on the free list, so it is cleared before each use.
        std::memset(static_cast<void*>(areaBuckets), 0, bucketCount * sizeof(Node*));
        buckets = areaBuckets;
    } else {
        buckets = new (std::nothrow) Node*[bucketCount]();
    }
    return buckets != nullptr;
}

StringMap::Node* StringMap::TakeNode()
{
    static_assert(sizeof(Block) % alignof(Node) == 0, "nodes follow the block header directly");
    if (freeNodes == nullptr) {
        if (void* piece = area != nullptr ? area->Take(sizeof(Node)) : nullptr) {
            freeNodes = new (piece) Node();
        }
    }
    if (freeNodes == nullptr) {
        const size_t nodes = static_cast<size_t>(blockSize);
        // Keeps the size computed below from wrapping round to a small allocation.
        if (nodes > (SIZE_MAX - sizeof(Block)) / sizeof(Node)) return nullptr;
        void* storage = ::operator new(sizeof(Block) + nodes * sizeof(Node), std::nothrow);
        if (storage == nullptr) return nullptr;
        Block* block = static_cast<Block*>(storage);
        block->nextBlock = blocks;
        block->nodeCount = blockSize;
        blocks = block;
        // Pushed from the last to the first, so the list hands them out in address order.
        Node* first = block->Nodes();
        for (int32_t i = blockSize - 1; i >= 0; --i) {
            Node* node = new (first + i) Node();
            node->next = freeNodes;
            freeNodes = node;
        }
    }
    Node* node = freeNodes;
    freeNodes = node->next;
    // Counted before the key copy exists; when that copy fails, Add takes the count back through
    // GiveBackNode.
    ++count;
    node->value = nullptr;
    return node;
}

void StringMap::GiveBackNode(Node* node)
{
    node->next = freeNodes;
    freeNodes = node;
    --count;
}

char* StringMap::CopyKey(const char* key, size_t length)
{
    char* copy = area != nullptr ? static_cast<char*>(area->Take(length + 1)) : nullptr;
    if (copy == nullptr) {
        copy = new (std::nothrow) char[length + 1];
        if (copy == nullptr) return nullptr;
        ++heapKeys;
    }
    std::memcpy(copy, key, length + 1);
    return copy;
}

void StringMap::GiveBackKey(Node* node)
{
    if (node->key != nullptr && !InArea(node->key)) {
        delete[] node->key;
        --heapKeys;
    }
    node->key = nullptr;
}

void** StringMap::FindOrInsert(const char* key)
{
    if (key == nullptr) return nullptr;
    const uint32_t bucket = BucketOf(key);
    if (void** slot = Slot(key, bucket)) return slot;
    return Add(key, bucket);
}

void** StringMap::Slot(const char* key, uint32_t bucket)
{
    if (key == nullptr || bucket >= bucketCount) return nullptr;
    Node* found = Find(key, bucket);
    return found != nullptr ? &found->value : nullptr;
}

// The key must be absent, as nothing here looks for a duplicate: a second node would go to the
// head of the chain and hide the first from Find.
void** StringMap::Add(const char* key, uint32_t bucket)
{
    if (key == nullptr || bucket >= bucketCount) return nullptr;
    const size_t keyLength = std::strlen(key);
    const bool firstKey = buckets == nullptr;
    if (firstKey && !TakeBuckets()) return nullptr;
    Node* node = TakeNode();
    if (node != nullptr) {
        node->key = CopyKey(key, keyLength);
        if (node->key != nullptr) {
            node->bucket = bucket;
            node->next = buckets[bucket];
            buckets[bucket] = node;
            return &node->value;
        }
    }
    // Out of storage: back to the entries as they were.
    if (node != nullptr) GiveBackNode(node);
    // A failed first key gives up the bucket array too. A heap block taken for it is freed, while
    // a node from the area stays on the free list.
    if (firstKey) RemoveAll();
    return nullptr;
}

void StringMap::ReleaseHeapStorage()
{
    // Keys go first, because the walk reads the buckets and the nodes freed below. A heap key is
    // always linked in a chain, so buckets is set whenever heapKeys is above zero.
    if (heapKeys > 0) {
        for (uint32_t i = 0; i < bucketCount; ++i) {
            for (Node* node = buckets[i]; node != nullptr; node = node->next) GiveBackKey(node);
        }
    }
    if (buckets != nullptr && buckets != areaBuckets) delete[] buckets;
    while (blocks != nullptr) {
        Block* block = blocks;
        blocks = block->nextBlock;
        ::operator delete(block);
    }
}

void StringMap::RemoveAll()
{
    // The area's nodes outlive the heap's blocks: they go back on the free list.
    Node* kept = nullptr;
    const auto keep = [this, &kept](Node* node) {
        if (!InArea(node)) return;
        node->key = nullptr;
        node->next = kept;
        kept = node;
    };
    // Area nodes can be on the free list or in a chain, so both are searched; next is read before
    // keep overwrites it.
    for (Node* node = freeNodes; node != nullptr;) {
        Node* next = node->next;
        keep(node);
        node = next;
    }
    if (buckets != nullptr) {
        for (uint32_t i = 0; i < bucketCount; ++i) {
            for (Node* node = buckets[i]; node != nullptr;) {
                Node* next = node->next;
                // Comes before keep, which nulls the key and would leak a heap copy. With the keys
                // given back heapKeys is 0, so ReleaseHeapStorage skips its walk over chains that
                // keep has relinked.
                GiveBackKey(node);
                keep(node);
                node = next;
            }
        }
    }
    ReleaseHeapStorage();
    // areaBuckets stays set, so the next insertion uses that array again.
    buckets = nullptr;
    count = 0;
    freeNodes = kept;
}

int32_t StringMap::BlockCount() const
{
    int32_t n = 0;
    for (const Block* block = blocks; block != nullptr; block = block->nextBlock) ++n;
    return n;
}

StringMap::Position StringMap::FirstPosition() const
{
    Position position;
    // The first node is only looked up in NextEntry, so keys added before that call are still
    // reported. A position taken from an empty map is the end marker and stays so.
    position.beforeFirst = count > 0;
    return position;
}

const StringMap::Node* StringMap::FirstNodeFrom(uint32_t bucket) const
{
    if (buckets == nullptr) return nullptr;
    for (uint32_t i = bucket; i < bucketCount; ++i) {
        if (buckets[i] != nullptr) return buckets[i];
    }
    return nullptr;
}

bool StringMap::NextEntry(Position& position, const char** key, void** value) const
{
    const Node* current = position.beforeFirst ? FirstNodeFrom(0) : position.node;
    position = Position();
    if (current == nullptr) return false;
    // The successor is fixed now, so a key added later at the head of this bucket is not met by
    // this position. From bucket 16 the search starts at 17, finds nothing and leaves the end
    // marker.
    position.node = current->next != nullptr ? current->next : FirstNodeFrom(current->bucket + 1);
    if (key != nullptr) *key = current->key;
    if (value != nullptr) *value = current->value;
    return true;
}

bool StringMap::NextEntry(Position& position, TextString& key, void** value) const
{
    const char* text = nullptr;
    if (!NextEntry(position, &text, value)) return false;
    key.AssignText(text);
    return true;
}

}  // namespace zx8
