// xBase engine: the bulk loader the NDX and MDX builds write their pages with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace xbase {

// Builds the pages of a tag from sorted keys, one page per level, for the formats whose
// branch items carry the greatest key of their child and whose last branch item is the
// right-most child (NDX, MDX).
class XBobjBulkLoader {
public:
    struct TLayout {
        int32_t PageBytes;
        int32_t ItemsAt;    // offset of the first item
        int32_t ItemSize;
        int32_t KeyAt;      // key offset within an item
        int32_t KeyLength;
        int32_t LeafRefAt;  // record number offset within a leaf item
        int32_t BranchRefAt;
        int32_t LeafMax;    // keys per leaf
        int32_t BranchMax;  // keys per branch page (one more item holds the right-most child)
    };
    // write(page, keyCount) stores the count (and whatever else the format keeps), writes the
    // page to a newly allocated place and gives its reference.
    using TWrite = std::function<int32_t(std::vector<uint8_t>& page, int32_t keys)>;
    XBobjBulkLoader(const TLayout& layout, TWrite write) : L(layout), FWrite(std::move(write)) {}

    void Add(const uint8_t* key, int32_t recNo) { add(0, key, recNo); }
    // Writes the pages still open; gives the root's reference (0 when no key was added).
    int32_t Finish();

private:
    struct TLevel {
        std::vector<uint8_t> Page;
        int32_t N = 0;
        bool Started = false;
    };
    TLevel& level(size_t i);
    uint8_t* item(TLevel& l, int32_t i) { return l.Page.data() + L.ItemsAt + i * L.ItemSize; }
    void add(size_t li, const uint8_t* key, int32_t ref);
    int32_t write(TLevel& l);

    TLayout L;
    TWrite FWrite;
    std::vector<std::unique_ptr<TLevel>> FLevels;
};

}  // namespace xbase
