/*
 * Builds a tag's pages bottom up from keys added in sorted order, keeping one open page per level.
 * A filled page is written through FWrite and its greatest key goes up a level as a branch item
 * referring to it. Finish writes the open pages from the leaves upward; the last one written is
 * the root.
 */
#include "xbase/bulk_loader.h"

#include <cstring>

#include "platform/rtl/endian.h"
#include "xbase/index.h"

namespace xbase {

XBobjBulkLoader::TLevel& XBobjBulkLoader::level(size_t i) {
    while (FLevels.size() <= i) FLevels.push_back(std::make_unique<TLevel>());
    TLevel& l = *FLevels[i];
    if (!l.Started) {
        l.Page.assign(static_cast<size_t>(L.PageBytes), 0);
        l.Started = true;
        l.N = 0;
    }
    return l;
}

int32_t XBobjBulkLoader::write(TLevel& l) {
    l.Started = false;
    return FWrite(l.Page, l.N);
}

void XBobjBulkLoader::add(size_t li, const uint8_t* key, int32_t ref) {
    if (li >= size_t(xbMaxDepth)) throw EXbError(rsKeyTooLong);
    const size_t kl = size_t(L.KeyLength);
    TLevel& l = level(li);
    // E.g. LeafMax 3: adding d to a leaf holding a, b, c writes that leaf, sends c up with its
    // reference, then d starts a new leaf.
    if (l.N == (li == 0 ? L.LeafMax : L.BranchMax + 1)) {
        std::vector<uint8_t> up;
        if (li == 0) {
            up.assign(item(l, l.N - 1) + L.KeyAt, item(l, l.N - 1) + L.KeyAt + kl);
        } else {
            --l.N;  // the last item becomes the right-most child
            up.assign(item(l, l.N) + L.KeyAt, item(l, l.N) + L.KeyAt + kl);
        }
        const int32_t at = write(l);
        add(li + 1, up.data(), at);
    }
    // write cleared Started, so level() starts a fresh zeroed page.
    TLevel& again = level(li);
    uint8_t* it = item(again, again.N);
    rtl::StoreLE32(it + (li == 0 ? L.LeafRefAt : L.BranchRefAt), uint32_t(ref));
    std::memcpy(it + L.KeyAt, key, kl);
    ++again.N;
}

int32_t XBobjBulkLoader::Finish() {
    const size_t kl = size_t(L.KeyLength);
    int32_t root = 0;
    for (size_t li = 0; li < FLevels.size(); ++li) {
        TLevel& l = *FLevels[li];
        if (!l.Started) continue;
        const bool above = li + 1 < FLevels.size();
        std::vector<uint8_t> up(item(l, l.N - 1) + L.KeyAt, item(l, l.N - 1) + L.KeyAt + kl);
        if (li > 0) --l.N;
        const int32_t at = write(l);
        if (above) add(li + 1, up.data(), at);
        else root = at;
    }
    return root;
}

}  // namespace xbase
