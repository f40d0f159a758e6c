#pragma once
// StringMap: a chained hash table from text keys to opaque pointer-sized values.
// The iteration order is part of what hosts observe through the property set, so
// the hash, the 17 buckets, the head insertion and the walk order are fixed:
// ascending bucket index, and within a bucket the newest key first. The table is
// never rehashed; nodes come from blocks of `blockSize` and never move, so
// positions and key texts handed out stay valid until RemoveAll.
//
// A map given an owner's FixedArea takes its bucket array, its nodes (one at a
// time) and its key copies from there while the area has room, and from the heap
// after that: a map of a few keys inside an object then costs no allocation of its
// own. The bucket array, once taken from the area, serves the map for its life;
// nodes from the area are kept for reuse by RemoveAll; key copies in the area are
// not, so a map emptied and filled again takes its keys from the rest of the area,
// then from the heap.
//
// The map never interprets, releases or frees a value.

#include <cstdint>

#include "support/fixed_area.h"
#include "support/text_string.h"

namespace zx8 {

class StringMap {
    struct Node;

public:
    // Opaque to callers: the end marker, the before-first marker, or the node that
    // the next NextEntry reports.
    class Position {
    public:
        constexpr Position() noexcept = default;  // the end marker
        bool IsEnd() const { return node == nullptr && !beforeFirst; }

    private:
        friend class StringMap;
        const Node* node = nullptr;
        bool beforeFirst = false;
    };

    static constexpr uint32_t kBucketCount = 17;

    // With `area` null, everything comes from the heap; else the area must outlive the map.
    explicit StringMap(int32_t blockSize, FixedArea* area = nullptr) noexcept;
    ~StringMap();
    StringMap(const StringMap&) = delete;
    StringMap& operator=(const StringMap&) = delete;

    int32_t Count() const { return count; }

    // Case-insensitive keys fold only A to Z. Changes the mode only while the map
    // is empty, since the hash of every key depends on it; answers whether it did.
    bool SetCaseSensitive(bool sensitive);

    // Writes *value and answers true when the key is present; otherwise leaves
    // *value alone. A map without entries answers without hashing.
    bool Lookup(const char* key, void** value) const;

    // The value slot of the key's node, made (with a null value) when absent.
    // Null when neither the area nor the heap has room for the bucket array, a node or
    // the key's copy; the entries are then as they were.
    void** FindOrInsert(const char* key);

    // FindOrInsert in two steps, for a caller that makes the value only for a new key:
    // with `bucket` from BucketOf(key), Slot gives the value slot of a present key or
    // null, and Add makes the node of an absent key as FindOrInsert would.
    void** Slot(const char* key, uint32_t bucket);
    void** Add(const char* key, uint32_t bucket);

    void RemoveAll();

    Position FirstPosition() const;

    // Gives the entry at `position` and moves it on; false, with the outputs left
    // alone, at the end. The key text belongs to the map. The second form copies
    // the key into `key` instead.
    bool NextEntry(Position& position, const char** key, void** value) const;
    bool NextEntry(Position& position, TextString& key, void** value) const;

    // The hash and bucket of a key in the map's present mode.
    uint32_t HashKey(const char* key) const;
    uint32_t BucketOf(const char* key) const { return HashKey(key) % bucketCount; }

    // Storage figures, for tests of the allocation rules: whether the map has its
    // bucket array in use, and how many blocks of nodes it holds on the heap.
    bool HasBucketArray() const { return buckets != nullptr; }
    int32_t BlockCount() const;

private:
    struct Block;

    Node* Find(const char* key, uint32_t bucket) const;
    const Node* FirstNodeFrom(uint32_t bucket) const;
    bool TakeBuckets();
    Node* TakeNode();
    void GiveBackNode(Node* node);
    char* CopyKey(const char* key, size_t length);
    void GiveBackKey(Node* node);
    bool InArea(const void* piece) const { return area != nullptr && area->Holds(piece); }
    // Gives back the heap's storage: the key copies, the bucket array and the blocks.
    // The fields are left for the caller to reset.
    void ReleaseHeapStorage();

    Node** buckets = nullptr;
    uint32_t bucketCount = kBucketCount;
    int32_t count = 0;
    int32_t heapKeys = 0;  // key copies on the heap, so that a map without any skips their walk
    Node* freeNodes = nullptr;
    Block* blocks = nullptr;
    FixedArea* area;
    Node** areaBuckets = nullptr;  // the bucket array taken from the area, once taken
    int32_t blockSize;
    int32_t caseSensitive = 1;
};

}  // namespace zx8
