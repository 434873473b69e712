// Metafile playback as the GDI plays it: Windows metafiles (placeable and plain) and enhanced
// metafiles, their records played onto a device context (pens, brushes of colours, hatches
// and patterns with their mix modes, lines, polygons, rectangles, ellipses, arcs in either
// direction, gradients, flood fills, paths, clip and meta regions, pixels, every bitmap
// transfer with its raster operation, world transforms, mapping modes, window and viewport
// origins and extents, saved states, fonts and text). A record of a type that draws nothing
// (palettes, colour management, escapes and comments, OpenGL, pixel formats, font mapping)
// is passed over and traced so; one of a type the player does not know, or whose fields do
// not fit it, or that would add more than the file allows, is skipped with its reason and
// the rest of the picture drawn. EMF+ records in comments are not drawn, the GDI records of
// a dual file are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/rtl/sysutils.h"

namespace metafile {

// Neither kind of metafile, or a record that runs past the file or is shorter than its own
// type and size.
RTL_EXCEPTION(EInvalidMetafile, rtl::Exception);

// Where the metafile's reference space lands in the target rectangle.
struct Placement {
    double refLeft = 0, refTop = 0, refWidth = 1, refHeight = 1;  // reference device units
    double dpiX = 96, dpiY = 96;                                  // of the reference device
    // a Windows metafile's window before its records set one: the reference rectangle, or
    // none when the picture is the bounds of what the records draw
    bool windowIsReference = true;
};

// What the header says: the kind, where the records begin, the picture's size in pixels at
// 96 an inch and its reference space.
struct Picture {
    bool enhanced = false;
    size_t firstRecord = 0;
    Placement place;
    int width = 0, height = 0;
};

// A record skipped: its number (the first record after the header is 1), its type and why.
struct Skip {
    size_t record = 0;
    uint32_t type = 0;
    std::string name;  // the type's name, or empty for a type no metafile has
    std::string why;
};

// The records a playing skipped: all of them counted, the first kMaxKept kept; and apart
// from them those of types that draw nothing, passed over with their reason.
struct Trace {
    static constexpr size_t kMaxKept = 1000;
    std::vector<Skip> skipped;
    size_t count = 0;
    std::vector<Skip> passed;
    size_t passedCount = 0;
    // the most the file's objects held at once while it was drawn, in bytes
    uint64_t objectBytesPeak = 0;
};

// The picture of a metafile's bytes; a plain Windows metafile that sets no window is measured
// by playing it. Raises EInvalidMetafile.
Picture Open(const std::vector<uint8_t>& data);
// The bytes of bitmap rows the players have made plain so far (run-length encoded rows
// decoded, rows read as colours), for tests that bound the work.
uint64_t BitmapBytesDecoded();
// The pictures Draw has played so far, for tests that count replays.
uint64_t PicturesPlayed();

// Plays every record without drawing, as a load checks them. Raises EInvalidMetafile.
void Check(const std::vector<uint8_t>& data, const Picture& picture, Trace* trace = nullptr);
// Plays the records onto the device context, the picture filling the target rectangle.
void Draw(const std::vector<uint8_t>& data, const Picture& picture, gdi::HDC dc, const gdi::RECT& target,
          Trace* trace = nullptr);

}  // namespace metafile
