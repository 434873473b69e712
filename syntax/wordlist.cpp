/*
 * Keeps words in 128 buckets chosen by a CRC-16 of their text, so Find compares only against the
 * words that share one bucket. Each bucket is a growable array of owned item pointers, kept in the
 * order of adding. Every item points back at its list, and deleting an item takes it out of that
 * list through Remove.
 */
#include "syntax/wordlist.h"

#include <algorithm>
#include <cstring>

namespace syntax {

TSpeedListObject::~TSpeedListObject() {
    if (FSpeedList) FSpeedList->Remove(this);
}

uint16_t SpeedListCrc16(std::string_view Text) {
    uint16_t crc = 0;
    for (unsigned char c : Text) {
        // Each byte goes in as two nibbles, low nibble first. For a nibble n, n * 0x1081 equals
        // the XOR of n shifted by 12, 7 and 0, because those copies do not overlap, so the product
        // gives the table entry without a table.
        crc = uint16_t((crc >> 4) ^ (((crc ^ c) & 15) * 0x1081));
        crc = uint16_t((crc >> 4) ^ (((crc ^ (c >> 4)) & 15) * 0x1081));
    }
    return crc;
}

TSpeedStringList::~TSpeedStringList() {
    Clear();
}

void TSpeedStringList::Add(TSpeedListObject* Item) {
    Bucket& b = FBuckets[BucketOf(Item->FText)];
    if (b.Count == b.Capacity) {
        // Capacity grows 0, 1, 3, 7, 15, so a bucket reallocates only when it is full.
        int capacity = b.Capacity * 2 + 1;
        std::unique_ptr<TSpeedListObject*[]> items(new TSpeedListObject*[size_t(capacity)]);
        std::copy_n(b.Items.get(), b.Count, items.get());
        b.Items = std::move(items);
        b.Capacity = capacity;
    }
    b.Items[size_t(b.Count++)] = Item;
    Item->FSpeedList = this;
}

TSpeedListObject* TSpeedStringList::Add(std::string Text) {
    auto* item = new TSpeedListObject(std::move(Text));
    Add(item);
    return item;
}

TSpeedListObject* TSpeedStringList::Find(std::string_view Text) const {
    const Bucket& b = FBuckets[BucketOf(Text)];
    for (int i = 0; i < b.Count; ++i)
        if (b.Items[size_t(i)]->FText == Text) return b.Items[size_t(i)];
    return nullptr;
}

void TSpeedStringList::Remove(TSpeedListObject* Item) {
    Bucket& b = FBuckets[BucketOf(Item->FText)];
    for (int i = 0; i < b.Count; ++i) {
        if (b.Items[size_t(i)] == Item) {
            std::copy(b.Items.get() + i + 1, b.Items.get() + b.Count, b.Items.get() + i);
            --b.Count;
            Item->FSpeedList = nullptr;
            return;
        }
    }
}

void TSpeedStringList::Clear() {
    for (Bucket& b : FBuckets) {
        for (int i = 0; i < b.Count; ++i) {
            // The back pointer is cleared first so the item's destructor does not call Remove,
            // which would shift this bucket while the loop walks it.
            b.Items[size_t(i)]->FSpeedList = nullptr;
            delete b.Items[size_t(i)];
        }
        b.Items.reset();
        b.Count = 0;
        b.Capacity = 0;
    }
}

void TSpeedStringList::SetText(std::string_view Text) {
    Clear();
    rtl::TStringList lines;
    lines.SetText(Text);
    for (int i = 0; i < lines.Count(); ++i) Add(lines[i]);
}

std::string TSpeedStringList::Text() const {
    std::string s;
    for (const Bucket& b : FBuckets)
        for (int i = 0; i < b.Count; ++i) {
            s += b.Items[size_t(i)]->FText;
            s += "\r\n";
        }
    return s;
}

int TSpeedStringList::Count() const {
    int n = 0;
    for (const Bucket& b : FBuckets) n += b.Count;
    return n;
}

}  // namespace syntax
