#include "viewers/document/converters/write_reader.h"

#include <algorithm>

#include "platform/rtl/endian.h"

namespace writeconv {

namespace {

constexpr size_t kPage = 128;

struct TRange {
    uint32_t Start, Limit;  // file offsets
    std::vector<uint8_t> Prop;
};

}  // namespace

bool IsWrite(const std::vector<uint8_t>& d) {
    if (d.size() < kPage) return false;
    uint16_t ident = rtl::LoadLE16(d.data());
    uint32_t fcMac = rtl::LoadLE32(d.data() + 14);
    return (ident == 0xBE31 || ident == 0xBE32) && rtl::LoadLE16(d.data() + 4) == 0xAB00 && fcMac >= kPage &&
           fcMac <= d.size();
}

namespace {

// The formatting pages from `first` up to `last`: runs of text with their property bytes.
std::vector<TRange> ReadFkps(const std::vector<uint8_t>& d, size_t first, size_t last) {
    std::vector<TRange> out;
    for (size_t pn = first; pn < last && (pn + 1) * kPage <= d.size(); ++pn) {
        const uint8_t* page = d.data() + pn * kPage;
        uint32_t fc = rtl::LoadLE32(page);
        unsigned count = std::min<unsigned>(page[127], (127 - 4) / 6);
        for (unsigned i = 0; i < count; ++i) {
            const uint8_t* fod = page + 4 + i * 6;
            uint32_t limit = rtl::LoadLE32(fod);
            uint16_t bfprop = rtl::LoadLE16(fod + 4);
            TRange r{fc, limit, {}};
            if (bfprop != 0xFFFF && 4u + bfprop < 127) {
                unsigned cch = page[4 + bfprop];
                size_t from = 4 + bfprop + 1;
                size_t to = std::min<size_t>(from + cch, 127);
                r.Prop.assign(page + from, page + to);
            }
            out.push_back(std::move(r));
            fc = limit;
        }
    }
    return out;
}

// The runs met in rising file offsets. Write lays its runs out in order, back to back; a
// file that does not is read as far as each run reaches until the next one starts. Looking
// every offset up in all runs took time in the text's length times the runs'.
class TRunCursor {
public:
    explicit TRunCursor(std::vector<TRange>& ranges) : FRanges(ranges) {
        std::stable_sort(FRanges.begin(), FRanges.end(),
                         [](const TRange& a, const TRange& b) { return a.Start < b.Start; });
    }
    // The run holding fc, or none; fc never goes down from one call to the next.
    const TRange* At(uint32_t fc) {
        for (; FNext < FRanges.size() && FRanges[FNext].Start <= fc; ++FNext)
            if (!FLast || FRanges[FNext].Start != FLast->Start) FLast = &FRanges[FNext];
        return FLast && fc < FLast->Limit ? FLast : nullptr;
    }

private:
    std::vector<TRange>& FRanges;
    size_t FNext = 0;
    const TRange* FLast = nullptr;
};

}  // namespace

std::string ToRtf(const std::vector<uint8_t>& d) {
    uint32_t fcMac = rtl::LoadLE32(d.data() + 14);
    size_t pnChar = (fcMac + kPage - 1) / kPage;
    size_t pnPara = rtl::LoadLE16(d.data() + 18);
    size_t pnFntb = rtl::LoadLE16(d.data() + 20);
    std::vector<TRange> chars = ReadFkps(d, pnChar, pnPara);
    std::vector<TRange> paras = ReadFkps(d, pnPara, std::max(pnFntb, pnPara));
    TRunCursor charAt(chars), paraAt(paras);
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard";
    const TRange* lastChar = nullptr;
    bool paraStart = true;
    for (uint32_t fc = kPage; fc < fcMac; ++fc) {
        if (paraStart) {
            const TRange* p = paraAt.At(fc);
            int jc = p && p->Prop.size() > 1 ? p->Prop[1] & 3 : 0;
            static const char* const kAlign[] = {"\\ql", "\\qc", "\\qr", "\\qj"};
            rtf += std::string("\\pard") + kAlign[jc] + " ";
            paraStart = false;
        }
        const TRange* c = charAt.At(fc);
        if (c != lastChar) {
            // Property bytes: 1 bold/italic/font, 2 size in half points, 3 underline.
            bool bold = c && c->Prop.size() > 1 && (c->Prop[1] & 1);
            bool italic = c && c->Prop.size() > 1 && (c->Prop[1] & 2);
            int hps = c && c->Prop.size() > 2 && c->Prop[2] ? c->Prop[2] : 24;
            bool underline = c && c->Prop.size() > 3 && (c->Prop[3] & 1);
            rtf += "\\plain\\fs" + std::to_string(hps) + (bold ? "\\b" : "") + (italic ? "\\i" : "") + (underline ? "\\ul" : "") + " ";
            lastChar = c;
        }
        uint8_t b = d[fc];
        if (b == '\r') continue;
        if (b == '\n') {
            rtf += "\\par\n";
            paraStart = true;
        } else if (b == '\t') {
            rtf += "\\tab ";
        } else if (b == '\\' || b == '{' || b == '}') {
            rtf += '\\';
            rtf += char(b);
        } else if (b >= 0x80) {
            static const char* const kHex = "0123456789abcdef";
            rtf += "\\'";
            rtf += kHex[b >> 4];
            rtf += kHex[b & 15];
        } else if (b >= 0x20) {
            rtf += char(b);
        }
    }
    return rtf + "}";
}


}  // namespace writeconv
