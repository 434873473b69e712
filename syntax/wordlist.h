// A small set of words hashed by CRC-16 into 128 buckets; lookups are case-sensitive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/classes.h"

namespace syntax {

class TSpeedStringList;

// One word of a TSpeedStringList.
class TSpeedListObject : public rtl::TObject {
public:
    explicit TSpeedListObject(std::string Text) : FText(std::move(Text)) {}
    // Takes itself out of its list first.
    ~TSpeedListObject() override;

    const std::string& Text() const { return FText; }
    TSpeedStringList* SpeedList() const { return FSpeedList; }

private:
    friend class TSpeedStringList;
    std::string FText;
    TSpeedStringList* FSpeedList = nullptr;
};

// CRC-16/KERMIT (reflected, polynomial 0x8408, initial 0, no final inversion), four bits at a time.
uint16_t SpeedListCrc16(std::string_view Text);

class TSpeedStringList : public rtl::TObject {
public:
    static constexpr int BucketCount = 128;

    TSpeedStringList() = default;
    TSpeedStringList(const TSpeedStringList&) = delete;
    TSpeedStringList& operator=(const TSpeedStringList&) = delete;
    ~TSpeedStringList() override;

    static int BucketOf(std::string_view Text) { return SpeedListCrc16(Text) % BucketCount; }

    // Takes ownership of Item; duplicates are kept.
    void Add(TSpeedListObject* Item);
    TSpeedListObject* Add(std::string Text);
    // The first item of the word's bucket whose text equals Text exactly, or none.
    TSpeedListObject* Find(std::string_view Text) const;
    // Takes Item out of its bucket without freeing it.
    void Remove(TSpeedListObject* Item);
    void Clear();
    // Clears the list and adds one word per line.
    void SetText(std::string_view Text);
    // Every word followed by CR LF, bucket by bucket, each bucket in the order of adding.
    std::string Text() const;

    int BucketItemCount(int Bucket) const { return FBuckets[Bucket].Count; }
    int BucketCapacity(int Bucket) const { return FBuckets[Bucket].Capacity; }
    int Count() const;

private:
    struct Bucket {
        int Count = 0;
        int Capacity = 0;
        std::unique_ptr<TSpeedListObject*[]> Items;
    };
    Bucket FBuckets[BucketCount];
};

}  // namespace syntax
