#include "imaging/dcx.h"

#include <vector>

#include "platform/rtl/endian.h"

namespace imaging {

VCL_IMPLEMENT_GRAPHIC_CLASS(TDcxGraphic, TPcxGraphic, new TDcxGraphic)

namespace {

constexpr uint32_t kMagic = 987654321;
constexpr int kSlots = 1024;
constexpr int64_t kFirstPage = 4 + 4 * kSlots;  // where the pages of a file we write begin
const char* const sHeaderNotValid = "The DCX file header is not valid";
const char* const sHeaderFull = "The DCX file header is full";

void CheckDcxHeader(rtl::TStream& Stream) {
    if (Stream.ReadValue<uint32_t>() != kMagic) throw EDcxError(sHeaderNotValid);
}

// The next offset of the table, or false at the end of the stream.
bool readOffset(rtl::TStream& Stream, uint32_t& value) {
    uint8_t b[4];
    if (Stream.Read(b, 4) != 4) return false;
    value = rtl::LoadLE32(b);
    return true;
}

// Copies page N (from 1) into Target; offsets count from the header's position.
void ExtractDcxPage(rtl::TStream& Stream, int64_t base, rtl::TMemoryStream& Target, int N) {
    if (N < 1 || N > kSlots) throw EDcxError(sHeaderNotValid);
    uint32_t offset = 0;
    for (int i = 0; i < N; ++i)
        if (!readOffset(Stream, offset) || offset == 0) throw EDcxError(sHeaderNotValid);
    const int64_t size = Stream.Size();
    const int64_t start = base + offset;
    int64_t end = size;
    // the last slot has no successor; past it lie the pages
    uint32_t next = 0;
    if (N < kSlots && !readOffset(Stream, next)) throw EDcxError(sHeaderNotValid);
    if (next != 0) end = base + next;
    // a page lies inside the file and after its own start
    if (start >= size || end > size || end <= start) throw EDcxError(sHeaderNotValid);
    Target.SetSize(end - start);
    Stream.SetPosition(start);
    if (Stream.Read(Target.Memory(), end - start) != end - start) throw EDcxError(sHeaderNotValid);
    Target.SetPosition(0);
}

void AddDcxPageOffset(rtl::TStream& Stream) {
    const int64_t newOffset = Stream.Size();
    if (newOffset > int64_t(UINT32_MAX)) throw EDcxError(sHeaderFull);
    Stream.SetPosition(0);
    CheckDcxHeader(Stream);
    uint32_t first = 0, offset = 0;
    if (!readOffset(Stream, first) || first == 0) throw EDcxError(sHeaderNotValid);
    for (int slot = 1;; ++slot) {
        if (slot >= kSlots) throw EDcxError(sHeaderFull);
        if (!readOffset(Stream, offset)) throw EDcxError(sHeaderNotValid);
        if (offset != 0) continue;
        const int64_t after = Stream.Position();
        // the new offset and the 0 after it must both stay in the table, before the pages
        if (slot + 1 >= kSlots || after >= int64_t(first)) throw EDcxError(sHeaderFull);
        Stream.SetPosition(after - 4);
        const uint32_t values[2] = {uint32_t(newOffset), 0};
        uint8_t b[8];
        rtl::StoreLE32(b, values[0]);
        rtl::StoreLE32(b + 4, values[1]);
        Stream.WriteBuffer(b, 8);
        return;
    }
}

}  // namespace

int TDcxGraphic::GetImageCount(rtl::TStream& Stream) {
    CheckDcxHeader(Stream);
    int count = 0;
    uint32_t offset = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!readOffset(Stream, offset)) throw EDcxError(sHeaderNotValid);
        if (offset == 0) break;
        ++count;
    }
    return count;
}

void TDcxGraphic::LoadImageFromStream(rtl::TStream& Stream, int Index) {
    const int64_t base = Stream.Position();
    CheckDcxHeader(Stream);
    rtl::TMemoryStream page;
    ExtractDcxPage(Stream, base, page, Index);
    TPcxGraphic::LoadImageFromStream(page, 1);
}

void TDcxGraphic::SaveToStream(rtl::TStream& Stream) {
    std::vector<uint8_t> header(size_t(kFirstPage), 0);
    rtl::StoreLE32(header.data(), kMagic);
    rtl::StoreLE32(header.data() + 4, uint32_t(kFirstPage));
    Stream.WriteBuffer(header.data(), int64_t(header.size()));
    TPcxGraphic::SaveToStream(Stream);
}

void TDcxGraphic::AppendToStream(rtl::TStream& Stream) {
    if (Stream.Size() == 0) {
        SaveToStream(Stream);
        return;
    }
    AddDcxPageOffset(Stream);
    Stream.Seek(0, rtl::TSeekOrigin::soEnd);
    TPcxGraphic::SaveToStream(Stream);
}

}  // namespace imaging
