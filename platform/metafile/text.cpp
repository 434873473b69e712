/*
 * Draws a metafile text record and converts the record's byte strings to UTF-8. Text takes a start
 * point, UTF-8 text, the record's options, an optional rectangle and optional per-character
 * advances. Without a device context, or while a path is being recorded, it estimates the text's
 * box: it adds that box to the path or passes its corners to Cover. Otherwise it builds and
 * selects a font from FState, sets the text colours, works out the advances and the alignment in
 * device pixels, and draws inside Paint. It then restores everything it changed on FDC.
 * ansiToUtf8, fontOf and faceName turn a record's fields into the strings and font objects that
 * Text later reads from FState.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/metafile/playback.h"
#include "platform/rtl/text.h"

namespace metafile {

void Player::Text(double x, double y, const std::string& utf8, uint32_t options, const double* rect,
                  const std::vector<double>& dx) {
    const uint32_t align = FState.textAlign;
    // With TA_UPDATECP the record's own point is ignored, and the current position from FState is
    // used as the start.
    if (align & TA_UPDATECP) x = FState.curX, y = FState.curY;
    if (!FDC || FInPath) {
        // the box the text takes, as near as can be told without a font: characters
        // about six tenths of the height wide, or their advances; a path takes the box
        const double h = FState.font.set && FState.font.height ? std::fabs(double(FState.font.height)) : 16;
        // Characters are counted as the bytes that are not UTF-8 continuation bytes, so "héllo"
        // has 6 bytes and 5 characters.
        const size_t chars = size_t(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
        double w = 0;
        // The advances are used only when there is exactly one per character; with any other count
        // the width falls back to the estimate.
        if (dx.size() == chars) for (double d : dx) w += d;
        else w = double(chars) * h * 0.6;
        // TA_CENTER's bits include TA_RIGHT's, so centre must be tested by equality before
        // TA_RIGHT is tested alone; the same holds for TA_BASELINE and TA_BOTTOM on the next line.
        const double l = (align & TA_CENTER) == TA_CENTER ? x - w / 2 : (align & TA_RIGHT) ? x - w : x;
        // For baseline alignment the top is taken as 0.8 of the height above the baseline.
        const double t = (align & TA_BASELINE) == TA_BASELINE ? y - h * 0.8 : (align & TA_BOTTOM) ? y - h : y;
        if (FInPath) {
            Shape({{{l, t}, {l + w, t}, {l + w, t + h}, {l, t + h}}}, false);
            return;
        }
        // Both corners go through Map first, so Cover receives device points, not logical ones.
        Cover(Map(l, t)), Cover(Map(l + w, t + h));
        if (rect && (options & (gdi::ETO_OPAQUE | gdi::ETO_CLIPPED))) Cover(Map(rect[0], rect[1])), Cover(Map(rect[2], rect[3]));
        return;
    }
    gdi::LOGFONT lf;
    if (FState.font.set) {
        // the height maps as the other coordinates; a hostile one stays drawable
        const double h = std::min(std::fabs(FState.font.height) * ScaleY(), 2048.0);
        // Zero stays zero. Any nonzero height that rounds below 1 after scaling becomes 1.
        lf.lfHeight = FState.font.height == 0 ? 0 : std::max(1, int(std::lround(h)));
        if (FState.font.height < 0) lf.lfHeight = -lf.lfHeight;
        lf.lfWeight = FState.font.weight;
        lf.lfItalic = FState.font.italic;
        lf.lfUnderline = FState.font.underline;
        lf.lfStrikeOut = FState.font.strikeOut;
        // The face name is cut to LF_FACESIZE - 1 bytes.
        std::strncpy(lf.lfFaceName, FState.font.face.c_str(), gdi::LF_FACESIZE - 1);
    }
    gdi::HFONT font = gdi::CreateFontIndirect(&lf);
    gdi::HGDIOBJ oldFont = gdi::SelectObject(FDC, font);
    // Only the low 24 bits of the colours are passed on; the top byte is dropped.
    const COLORREF oldText = gdi::SetTextColor(FDC, FState.textColor & 0xFFFFFF);
    const COLORREF oldBk = gdi::SetBkColor(FDC, FState.bkColor & 0xFFFFFF);
    // Any background mode other than TRANSPARENT is drawn as OPAQUE.
    const int oldMode = gdi::SetBkMode(FDC, FState.bkMode == gdi::TRANSPARENT ? gdi::TRANSPARENT : gdi::OPAQUE);
    // advances in device pixels, when the record gives one for every character
    std::vector<int> adv;
    const double sx = ScaleX();
    const size_t chars = size_t(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
    double width = 0;
    if (!dx.empty() && dx.size() == chars) {
        // the run's width stays well within an int however many characters it has
        const double most = std::min(1e5, double(1 << 30) / double(chars));
        for (double d : dx) adv.push_back(int(std::lround(std::clamp(d * sx, -most, most))));
        for (int a : adv) width += a;
    } else if (FState.charExtra || (FState.breakExtra && FState.breakCount > 0)) {
        // each character's own advance, with the extra after every one and the break extra
        // shared among the spaces, the remainder to the first ones
        const int extra = int(std::lround(std::clamp(FState.charExtra * sx, -1e5, 1e5)));
        const int breakTotal = FState.breakCount > 0 ? int(std::lround(std::clamp(FState.breakExtra * sx, -1e5, 1e5))) : 0;
        // breaks is at least 1, so the divisions below never divide by zero. breakTotal is already
        // 0 when breakCount is not positive.
        const int breaks = std::max(FState.breakCount, 1);
        const double most = std::min(1e5, double(1 << 30) / double(std::max<size_t>(chars, 1)));
        int breakIndex = 0;
        for (size_t i = 0; i < utf8.size();) {
            size_t j = i + 1;
            while (j < utf8.size() && (uint8_t(utf8[j]) & 0xC0) == 0x80) ++j;
            gdi::SIZE size{};
            gdi::GetTextExtentPoint32(FDC, utf8.data() + i, int(j - i), &size);
            int a = size.cx + extra;
            if (utf8[i] == ' ' && breakTotal) {
                // With breakTotal 7 and 3 breaks, the first space gets 7/3 + 1 = 3 and the next
                // two get 2. With -7, the first gets -3 and the others -2.
                a += breakTotal / breaks + (breakIndex < std::abs(breakTotal % breaks) ? (breakTotal < 0 ? -1 : 1) : 0);
                ++breakIndex;
            }
            a = int(std::clamp(double(a), -most, most));
            adv.push_back(a);
            width += a;
            i = j;
        }
    } else {
        gdi::SIZE size{};
        // If measuring fails, width stays 0 and alignment does not move the start.
        if (gdi::GetTextExtentPoint32(FDC, utf8.data(), int(utf8.size()), &size)) width = size.cx;
    }
    gdi::TEXTMETRIC tm{};
    gdi::GetTextMetrics(FDC, &tm);
    // Alignment is applied in device pixels after mapping, so that q becomes the top-left corner
    // that ExtTextOut expects.
    Pt q = Map(x, y);
    if ((align & TA_CENTER) == TA_CENTER) q.x -= width / 2;
    else if (align & TA_RIGHT) q.x -= width;
    if ((align & TA_BASELINE) == TA_BASELINE) q.y -= tm.tmAscent;
    else if (align & TA_BOTTOM) q.y -= tm.tmHeight;
    gdi::RECT r{};
    const uint32_t opts = options & (gdi::ETO_OPAQUE | gdi::ETO_CLIPPED);
    // The mapped corners are sorted into left/top and right/bottom, because the mapping can flip
    // an axis.
    if (rect && opts) {
        Pt a = Map(rect[0], rect[1]), b = Map(rect[2], rect[3]);
        r = gdi::RECT{int(std::lround(std::min(a.x, b.x))), int(std::lround(std::min(a.y, b.y))),
                      int(std::lround(std::max(a.x, b.x))), int(std::lround(std::max(a.y, b.y)))};
    }
    Paint(nullptr, [&] {
        gdi::ExtTextOut(FDC, int(std::lround(q.x)), int(std::lround(q.y)), rect ? opts : 0, rect && opts ? &r : nullptr,
                        utf8.data(), gdi::UINT(utf8.size()), adv.empty() ? nullptr : adv.data());
    });
    // The current position moves by the drawn width, converted back to logical units. For example,
    // a width of 120 pixels with sx 2 moves curX by 60. Centred text leaves it where it was. The
    // sx > 0 test prevents dividing by zero.
    if ((align & TA_UPDATECP) && sx > 0) {
        if ((align & TA_CENTER) != TA_CENTER) FState.curX += ((align & TA_RIGHT) ? -width : width) / sx;
    }
    // The DC is restored in reverse order. The font is deleted only after the old font has been
    // selected back, because a GDI object should not be deleted while it is selected.
    gdi::SetBkMode(FDC, oldMode);
    gdi::SetBkColor(FDC, oldBk);
    gdi::SetTextColor(FDC, oldText);
    gdi::SelectObject(FDC, oldFont);
    gdi::DeleteObject(font);
}

// Windows code page 1252 text to UTF-8, one character a byte.
std::string ansiToUtf8(const uint8_t* s, size_t n) {
    // The bytes are collected as UTF-16 code units, and the whole string is converted to UTF-8
    // once at the end.
    std::u16string w;
    w.reserve(n);
    static const char16_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    // Bytes 0x80 to 0x9F are looked up in the 32-entry table. Every other byte becomes the code
    // point with the same value.
    for (size_t i = 0; i < n; ++i) w.push_back(s[i] >= 0x80 && s[i] < 0xA0 ? high[s[i] - 0x80] : char16_t(s[i]));
    return rtl::WideToUtf8(w);
}

// A font object; styles holds the italic, underline and strike-out bytes.
Object fontOf(int height, int weight, const uint8_t* styles, std::string face) {
    Object o;
    o.kind = Object::Font;
    // styles must point to at least three readable bytes, in the order italic, underline,
    // strike-out. Any nonzero byte counts as set.
    o.font = FontState{true, height, weight, styles[0] != 0, styles[1] != 0, styles[2] != 0, std::move(face)};
    return o;
}

// A face name of up to 32 bytes, to its terminator.
std::string faceName(const uint8_t* s, size_t n) {
    // The name ends at the first zero byte, or at n bytes if there is no zero byte.
    size_t len = 0;
    while (len < n && s[len]) ++len;
    return ansiToUtf8(s, len);
}


}  // namespace metafile
