// The graphics system's side of text: FreeType faces by file and pixel size, with a cache of
// rendered glyphs. Internal to the graphics library.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace gdi::text {

// One rendered glyph: an 8-bit coverage image placed relative to the pen on the baseline.
struct Glyph {
    int left = 0, top = 0;  // offset of the image's top-left from the pen (top: above the baseline)
    int width = 0, rows = 0;
    int advance = 0;        // pixels
    std::vector<uint8_t> coverage;
};

// A face at one pixel size. Metrics come from the family's regular face at that size, so
// that bold and italic text share the baseline and the cell height of plain text.
class Face {
public:
    virtual ~Face() = default;
    int Ascent() const { return ascent; }
    int Descent() const { return descent; }
    int Height() const { return ascent + descent; }
    int InternalLeading() const { return internalLeading; }
    int AveCharWidth() const { return aveCharWidth; }
    int MaxCharWidth() const { return maxCharWidth; }
    int UnderlinePosition() const { return underlinePos; }  // below the baseline
    int UnderlineThickness() const { return underlineThickness; }
    bool FixedPitch() const { return fixedPitch; }
    // The glyph of a code point (a missing one gives the face's replacement glyph).
    virtual const Glyph& GlyphFor(char32_t c) = 0;

protected:
    int ascent = 0, descent = 0, internalLeading = 0, aveCharWidth = 0, maxCharWidth = 0;
    int underlinePos = 1, underlineThickness = 1;
    bool fixedPitch = false;
};

// Held while faces are made or their glyphs used: the cache is shared by every thread.
std::mutex& TextLock();

// The face for a font description, made once and kept for the process; nullptr when the
// font files cannot be read. lfHeight follows the system's rule (negative: em height).
Face* FaceFor(const std::string& faceName, int lfHeight, bool bold, bool italic);

// Code points of UTF-8 text; a byte that starts no valid sequence stands for itself (Latin-1).
std::u32string Decode(std::string_view text);

}  // namespace gdi::text
