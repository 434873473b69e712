/*
 * Turns a face name, weight and slant into a DejaVu font file and opens it through FreeType, which
 * is loaded only when text is first needed. FaceFor keeps one FreeTypeFace for each file and
 * height, and each face keeps the glyphs it has rendered. A face's cell metrics are always
 * measured on the family's regular file, so every style at one height gets the same metrics.
 * Decode turns UTF-8 into code points; any byte that is not part of a valid sequence is read as
 * Latin-1.
 */
#include "platform/gdi/font_engine.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "platform/gdi/gdi.h"
#include "platform/rtl/late_library.h"

namespace gdi {

namespace {

// Typefaces drawn with the monospaced family; every other name gets the proportional one.
constexpr const char* kMonospacedFaces[] = {"Courier New", "Courier", "Fixedsys", "Terminal", "Lucida Console",
                                            "Consolas", "FixedSys"};
// One file name for each combination of bold and italic; FontFileFor picks among the four.
struct FamilyFiles {
    const char* regular;
    const char* bold;
    const char* italic;
    const char* boldItalic;
};
constexpr FamilyFiles kMonospaced{"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf", "DejaVuSansMono-Oblique.ttf",
                                  "DejaVuSansMono-BoldOblique.ttf"};
constexpr FamilyFiles kProportional{"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                                    "DejaVuSans-BoldOblique.ttf"};

// Compares ASCII case-insensitively, and both names must end together: "Courier" against "Courier
// New" stops with *a at the end and *b at the space, so it gives false.
bool sameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// A null face name gets the proportional family.
const FamilyFiles& familyOf(const char* faceName) {
    for (const char* m : kMonospacedFaces)
        if (faceName && sameName(faceName, m)) return kMonospaced;
    return kProportional;
}

}  // namespace

std::string FontDirectory() {
    // An empty QZ_FONT_DIR counts as unset, so the default directory is used.
    const char* dir = std::getenv("QZ_FONT_DIR");
    if (dir && *dir) return dir;
    return "/usr/share/fonts/truetype/dejavu";
}

std::string FontFileFor(const char* faceName, bool bold, bool italic) {
    const FamilyFiles& f = familyOf(faceName);
    const char* file = bold ? (italic ? f.boldItalic : f.bold) : (italic ? f.italic : f.regular);
    return FontDirectory() + "/" + file;
}

namespace text {

namespace {

// FreeType, and the libraries it brings, are loaded when text is first measured or drawn:
// a program that shows no text starts without them.
struct FreeTypeLibrary {
    // Each pointer has the type of the FreeType function it stands for and is filled by Bind from
    // the loaded library.
    decltype(&::FT_Init_FreeType) Init_FreeType;
    decltype(&::FT_Done_Face) Done_Face;
    decltype(&::FT_New_Face) New_Face;
    decltype(&::FT_Set_Pixel_Sizes) Set_Pixel_Sizes;
    decltype(&::FT_Load_Char) Load_Char;
    decltype(&::FT_MulFix) MulFix;
    decltype(&::FT_Get_Char_Index) Get_Char_Index;
    decltype(&::FT_Load_Glyph) Load_Glyph;
    decltype(&::FT_Render_Glyph) Render_Glyph;
};

const FreeTypeLibrary* loadFreeType() {
    // The lambda runs once for the process. If library.Complete() answers false, the table is
    // freed and null stays cached, so the library is not tried again.
    static const FreeTypeLibrary* lib = [] {
        rtl::TLateLibrary library(QZ_LIBFREETYPE);
        auto* l = new FreeTypeLibrary;
        library.Bind(l->Init_FreeType, "FT_Init_FreeType");
        library.Bind(l->Done_Face, "FT_Done_Face");
        library.Bind(l->New_Face, "FT_New_Face");
        library.Bind(l->Set_Pixel_Sizes, "FT_Set_Pixel_Sizes");
        library.Bind(l->Load_Char, "FT_Load_Char");
        library.Bind(l->MulFix, "FT_MulFix");
        library.Bind(l->Get_Char_Index, "FT_Get_Char_Index");
        library.Bind(l->Load_Glyph, "FT_Load_Glyph");
        library.Bind(l->Render_Glyph, "FT_Render_Glyph");
        if (library.Complete()) return l;
        delete l;
        return static_cast<FreeTypeLibrary*>(nullptr);
    }();
    return lib;
}

// only called once library() has answered a library
const FreeTypeLibrary& freetype() { return *loadFreeType(); }

// Made once and never released; it stays null when FreeType could not be loaded or
// FT_Init_FreeType failed.
FT_Library library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (!loadFreeType() || freetype().Init_FreeType(&l) != 0) return FT_Library(nullptr);
        return l;
    }();
    return lib;
}

// Turns 26.6 fixed point into whole pixels, rounding to nearest: 96 (1.5 pixels) gives (96 + 32)
// >> 6 = 2.
int roundPixels(FT_Pos v) { return int((v + 32) >> 6); }

class FreeTypeFace : public Face {
public:
    ~FreeTypeFace() override {
        if (face) freetype().Done_Face(face);
    }

    bool Open(const std::string& file, const std::string& regularFile, int lfHeight) {
        FT_Library lib = library();
        if (!lib) return false;
        FT_Face regular = nullptr;
        if (freetype().New_Face(lib, regularFile.c_str(), 0, &regular) != 0) return false;
        // the em size in pixels from the system's height rule
        int em;
        // The descender is negative in font units, so this is the full ascender-to-descender
        // height.
        int unitsHeight = regular->ascender - regular->descender;
        // A negative lfHeight is the em size itself. A positive one is the cell height, scaled to
        // an em: 16 with units_per_EM 2048 and unitsHeight 2384 gives (32768 + 1192) / 2384 = 14.
        // Zero gives 13.
        if (lfHeight < 0) em = -lfHeight;
        else if (lfHeight > 0 && unitsHeight > 0)
            em = std::max(1, int((int64_t(lfHeight) * regular->units_per_EM + unitsHeight / 2) / unitsHeight));
        else em = 13;
        em = std::min(em, 1000);
        if (freetype().Set_Pixel_Sizes(regular, 0, FT_UInt(em)) != 0) {
            freetype().Done_Face(regular);
            return false;
        }
        const FT_Size_Metrics& m = regular->size->metrics;
        ascent = roundPixels(m.ascender);
        descent = roundPixels(-m.descender);
        // Internal leading is how far the cell exceeds the em, never below zero.
        internalLeading = std::max(0, ascent + descent - em);
        fixedPitch = FT_IS_FIXED_WIDTH(regular);
        maxCharWidth = roundPixels(m.max_advance);
        // If 'x' cannot be loaded, aveCharWidth keeps the value it already had.
        if (freetype().Load_Char(regular, 'x', FT_LOAD_DEFAULT) == 0) aveCharWidth = roundPixels(regular->glyph->advance.x);
        if (fixedPitch) aveCharWidth = maxCharWidth = std::max(aveCharWidth, 1);
        int64_t yScale = m.y_scale;
        // underline_position is negative below the baseline, so it is negated. MulFix scales it
        // into 26.6 pixels, and the result is at least 1.
        underlinePos = std::max(1, roundPixels(freetype().MulFix(-regular->underline_position, yScale)));
        underlineThickness = std::max(1, roundPixels(freetype().MulFix(regular->underline_thickness, yScale)));
        // When the style is the regular file, the face already sized is kept rather than opened
        // twice.
        if (file == regularFile) {
            face = regular;
            return true;
        }
        freetype().Done_Face(regular);
        // face is reset to null on failure so the destructor does not call Done_Face on it.
        if (freetype().New_Face(lib, file.c_str(), 0, &face) != 0) {
            face = nullptr;
            return false;
        }
        // A face that opened but could not be sized stays in face; the destructor releases it.
        return freetype().Set_Pixel_Sizes(face, 0, FT_UInt(em)) == 0;
    }

    const Glyph& GlyphFor(char32_t c) override {
        auto it = glyphs.find(c);
        if (it != glyphs.end()) return it->second;
        // The entry is inserted before loading, so a glyph that fails to load or render stays
        // cached as it was default-made and is not tried again.
        Glyph& g = glyphs[c];
        FT_UInt index = freetype().Get_Char_Index(face, FT_ULong(c));
        if (freetype().Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0) return g;
        if (freetype().Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return g;
        const FT_GlyphSlot slot = face->glyph;
        g.advance = roundPixels(slot->advance.x);
        if (fixedPitch) g.advance = aveCharWidth;  // every cell the same, whatever the style
        const FT_Bitmap& bm = slot->bitmap;
        // Only 8-bit grey bitmaps are copied; other modes keep just the advance.
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return g;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = int(bm.width);
        g.rows = int(bm.rows);
        g.coverage.resize(size_t(g.width) * size_t(g.rows));
        for (int y = 0; y < g.rows; ++y) {
            // FreeType rows are pitch bytes apart, and pitch may be wider than the width or
            // negative, so each row is copied into a tight width-by-rows buffer.
            const unsigned char* row = bm.buffer + std::ptrdiff_t(y) * bm.pitch;
            std::copy(row, row + g.width, g.coverage.begin() + std::ptrdiff_t(y) * g.width);
        }
        return g;
    }

private:
    FT_Face face = nullptr;
    std::unordered_map<char32_t, Glyph> glyphs;
};

// Faces already made, kept for the process; callers hold TextLock() while they use them.
std::map<std::tuple<std::string, int>, std::unique_ptr<FreeTypeFace>>& faces() {
    // Allocated and never deleted, so the map is not destroyed at exit.
    static auto* m = new std::map<std::tuple<std::string, int>, std::unique_ptr<FreeTypeFace>>;
    return *m;
}

}  // namespace

std::mutex& TextLock() {
    static std::mutex m;
    return m;
}

// The key is the resolved file, so names that map to one file share a face. A failed Open is not
// cached, so the next call tries again.
Face* FaceFor(const std::string& faceName, int lfHeight, bool bold, bool italic) {
    std::string file = FontFileFor(faceName.c_str(), bold, italic);
    auto key = std::make_tuple(file, lfHeight);
    auto& cache = faces();
    auto it = cache.find(key);
    if (it != cache.end()) return it->second.get();
    auto face = std::make_unique<FreeTypeFace>();
    if (!face->Open(file, FontFileFor(faceName.c_str(), false, false), lfHeight)) return nullptr;
    return (cache[key] = std::move(face)).get();
}

std::u32string Decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes the lead byte announces; -1 marks a stray
        // continuation byte or a lead of 0xF8 or above.
        int n = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        char32_t c = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
        // The whole sequence must fit: n more bytes must follow the lead.
        bool ok = n >= 0 && size_t(n) < s.size() - i;
        for (int k = 1; ok && k <= n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((t & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (t & 0x3F);
        }
        // Rejects overlong forms and values above 0x10FFFF. For example C0 80 decodes to 0, below
        // 0x80, so 0xC0 and then 0x80 are each read as Latin-1 characters.
        if (ok && ((n == 1 && c < 0x80) || (n == 2 && c < 0x800) || (n == 3 && (c < 0x10000 || c > 0x10FFFF))))
            ok = false;
        if (!ok) {
            out.push_back(b);  // Latin-1
            ++i;
            continue;
        }
        out.push_back(c);
        i += size_t(n) + 1;
    }
    return out;
}

}  // namespace text
}  // namespace gdi
