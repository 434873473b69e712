// The file around the records: its header, the walk from record to record, and the trace of
// what was skipped.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/metafile/playback.h"
#include "platform/metafile/records.h"

namespace metafile {

namespace {

// The key a placeable header starts with; when the file's first four bytes match it, the standard
// Windows header follows that header instead of opening the file.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
// A Windows header is accepted only with type 1 or 2 and a header size of exactly this many 16-bit
// words.
constexpr uint16_t kMemoryMetafile = 1, kDiskMetafile = 2, kHeaderWords = 9;
constexpr double kHimetricPerInch = 2540, kTwipsPerInch = 1440;

// Throws for faults in the file's framing, which end the whole picture, unlike bad(), which skips
// one record.
[[noreturn]] void invalid() { throw EInvalidMetafile("Metafile is not valid"); }

// A picture size in pixels, within what a device coordinate can hold.
int pixels(double v) { return int(std::lround(std::clamp(v, 0.0, 32767.0))); }

// A signed little-endian 16-bit value at a byte offset; callers check that the two bytes lie
// inside the data.
int16_t word(const std::vector<uint8_t>& d, size_t at) { return int16_t(rtl::LoadLE16(d.data() + at)); }

// Dots per inch come from the device size over its millimetres, e.g. 1920 pixels over 508 mm gives
// 1920/508*25.4 = 96; when any of those four values is not positive, the dpi keep what Picture
// starts with.
Picture enhancedHeader(const std::vector<uint8_t>& d) {
    using H = emr::Header;
    Picture h;
    Params p(d.data(), d.size());
    h.enhanced = true;
    const uint32_t headerSize = p.U32(H::Size);
    // The records start where the header ends, so its size must lie inside the file and be a
    // multiple of four.
    if (headerSize < H::MinSize || headerSize > d.size() || headerSize % 4) invalid();
    h.firstRecord = headerSize;
    const double fl = p.I32(H::Frame), ft = p.I32(H::Frame + 4), fr = p.I32(H::Frame + 8), fb = p.I32(H::Frame + 12);
    const double devX = p.I32(H::Device), devY = p.I32(H::Device + 4), mmX = p.I32(H::Millimeters),
                 mmY = p.I32(H::Millimeters + 4);
    if (devX > 0 && devY > 0 && mmX > 0 && mmY > 0) {
        h.place.dpiX = devX / mmX * 25.4;
        h.place.dpiY = devY / mmY * 25.4;
    }
    // The frame is used only when it has positive width and height; the bounds' edges are
    // inclusive, so 0..99 is 100 pixels wide, and a width of at least 1 keeps Device's division by
    // refWidth defined.
    if (fr > fl && fb > ft) {
        // the frame, in hundredths of a millimetre
        h.place.refLeft = fl * h.place.dpiX / kHimetricPerInch;
        h.place.refTop = ft * h.place.dpiY / kHimetricPerInch;
        h.place.refWidth = (fr - fl) * h.place.dpiX / kHimetricPerInch;
        h.place.refHeight = (fb - ft) * h.place.dpiY / kHimetricPerInch;
        h.width = pixels((fr - fl) * 96 / kHimetricPerInch);
        h.height = pixels((fb - ft) * 96 / kHimetricPerInch);
    } else {
        // else the bounds, in device pixels
        const double bl = p.I32(H::Bounds), bt = p.I32(H::Bounds + 4), br = p.I32(H::Bounds + 8), bb = p.I32(H::Bounds + 12);
        h.place.refLeft = bl, h.place.refTop = bt;
        h.place.refWidth = std::max(br - bl + 1, 1.0), h.place.refHeight = std::max(bb - bt + 1, 1.0);
        h.width = pixels(h.place.refWidth), h.height = pixels(h.place.refHeight);
    }
    return h;
}

// Placeable box: its units per inch come from the header, 0 meaning 1440, so a box 2880 wide gives
// 2880*96/1440 = 192 pixels; a zero width or height becomes 1, a negative one is kept.
Picture windowsHeader(const std::vector<uint8_t>& d) {
    Picture h;
    size_t at = 0;
    if (d.size() >= meta::Placeable::MinSize && rtl::LoadLE32(d.data()) == kPlaceableKey) {
        using P = meta::Placeable;
        const double l = word(d, P::BoundingBox), t = word(d, P::BoundingBox + 2), r = word(d, P::BoundingBox + 4),
                     b = word(d, P::BoundingBox + 6);
        const double inch = rtl::LoadLE16(d.data() + P::Inch) ? rtl::LoadLE16(d.data() + P::Inch) : kTwipsPerInch;
        h.place.refLeft = l, h.place.refTop = t;
        h.place.refWidth = r - l ? r - l : 1, h.place.refHeight = b - t ? b - t : 1;
        h.width = pixels(std::fabs(r - l) * 96 / inch);
        h.height = pixels(std::fabs(b - t) * 96 / inch);
        at = P::MinSize;
    }
    if (d.size() < at + meta::Header::MinSize) invalid();
    const uint16_t type = rtl::LoadLE16(d.data() + at + meta::Header::Type);
    const uint16_t words = rtl::LoadLE16(d.data() + at + meta::Header::HeaderSize);
    if ((type != kMemoryMetafile && type != kDiskMetafile) || words != kHeaderWords) invalid();
    h.firstRecord = at + meta::Header::MinSize;
    // With a placeable header the box is the reference and no records are scanned.
    if (at) return h;
    // a plain metafile is as large as the window its records set, or else as what its
    // records draw
    h.place.windowIsReference = false;
    using R = meta::Record;
    // Record sizes count 16-bit words, so they are doubled in 64 bits; the scan stops quietly at a
    // malformed size or the end record, and the last window extent and origin seen win.
    for (size_t i = h.firstRecord; i + R::Parameters <= d.size();) {
        const uint64_t size = uint64_t(rtl::LoadLE32(d.data() + i + R::RecordSize)) * 2;
        const uint16_t f = rtl::LoadLE16(d.data() + i + R::RecordFunction);
        if (size < R::Parameters || size > d.size() - i || f == META_EOF) break;
        const size_t params = i + R::Parameters;
        if (f == META_SETWINDOWEXT && size >= R::Parameters + meta::Point::MinSize) {
            h.place.windowIsReference = true;
            h.height = std::abs(word(d, params + meta::Point::Y));
            h.width = std::abs(word(d, params + meta::Point::X));
            h.place.refWidth = word(d, params + meta::Point::X);
            h.place.refHeight = word(d, params + meta::Point::Y);
            if (!h.place.refWidth) h.place.refWidth = 1;
            if (!h.place.refHeight) h.place.refHeight = 1;
        }
        if (f == META_SETWINDOWORG && size >= R::Parameters + meta::Point::MinSize) {
            h.place.refTop = word(d, params + meta::Point::Y);
            h.place.refLeft = word(d, params + meta::Point::X);
        }
        i += size_t(size);
    }
    // An origin counts only together with an extent; without one the reference starts at 0,0.
    if (!h.place.windowIsReference) h.place.refLeft = h.place.refTop = 0;
    return h;
}

// One record through the player; a bad one is skipped and traced.
template <class F>
void playRecord(Player& player, size_t number, uint32_t type, const RecordInfo* info, size_t recordBytes,
                const Params& p, Trace* trace, F&& play) {
    try {
        // The record's point allowance is reset before its checks or its playing can spend any of
        // it.
        player.BeginRecord(recordBytes);
        if (info && p.Size() < info->minSize) bad("shorter than its fields");
        if (!info) bad("not a record type of this kind of metafile");
        play();
    } catch (const BadRecord& b) {
        // Without a trace a bad record is dropped silently and playback goes on with the next one.
        if (!trace) return;
        // The counts take every skipped record, while the lists keep only the first kMaxKept of
        // them.
        ++trace->count;
        if (trace->skipped.size() < Trace::kMaxKept)
            trace->skipped.push_back(Skip{number, type, info ? info->name : "", b.why});
    } catch (const PassedOver& b) {
        if (!trace) return;
        ++trace->passedCount;
        if (trace->passed.size() < Trace::kMaxKept) trace->passed.push_back(Skip{number, type, info->name, b.why});
    }
}

// Every record of the metafile through the player, in order, up to its end record.
void play(const std::vector<uint8_t>& d, const Picture& h, Player& player, Trace* trace) {
    size_t i = h.firstRecord, number = 0;
    // A record head that does not fit, or a size below the head or past the data, invalidates the
    // whole file; running off the end without an end record just returns.
    if (h.enhanced) {
        while (i < d.size()) {
            if (i + emr::kRecordHead > d.size()) invalid();
            const uint32_t type = rtl::LoadLE32(d.data() + i), size = rtl::LoadLE32(d.data() + i + 4);
            if (size < emr::kRecordHead || size > d.size() - i) invalid();
            if (type == EMR_EOF) return;
            const Params p(d.data() + i + emr::kRecordHead, size - emr::kRecordHead);
            playRecord(player, ++number, type, EmrInfo(type), size, p, trace, [&] { player.Emf(type, p); });
            i += size;
        }
        return;
    }
    using R = meta::Record;
    while (i < d.size()) {
        if (i + R::Parameters > d.size()) invalid();
        const uint64_t size = uint64_t(rtl::LoadLE32(d.data() + i + R::RecordSize)) * 2;
        const uint16_t f = rtl::LoadLE16(d.data() + i + R::RecordFunction);
        // The end record is recognised before its size is checked, so any size field ends playback
        // there.
        if (f == META_EOF) return;
        if (size < R::Parameters || size > d.size() - i) invalid();
        const Params p(d.data() + i + R::Parameters, size_t(size) - R::Parameters);
        playRecord(player, ++number, f, MetaInfo(f), size_t(size), p, trace, [&] { player.Wmf(f, p); });
        i += size_t(size);
    }
}

}  // namespace

Picture Open(const std::vector<uint8_t>& d) {
    Picture h;
    try {
        // A file is enhanced only when both the header type and the signature match; otherwise it
        // must parse as a Windows metafile.
        if (d.size() >= emr::Header::MinSize && rtl::LoadLE32(d.data() + emr::Header::Type) == EMR_HEADER &&
            rtl::LoadLE32(d.data() + emr::Header::Signature) == kEmfSignature)
            return enhancedHeader(d);
        h = windowsHeader(d);
    } catch (const BadRecord&) {
        invalid();
    }
    if (h.place.windowIsReference) return h;
    // a plain metafile that sets no window is the box of what it draws
    Player measure(nullptr, gdi::RECT{0, 0, 1, 1}, h.place, false, d.size());
    play(d, h, measure, nullptr);
    const Bounds& b = measure.Covered();
    // When nothing was covered, the sizes read from the header stay.
    if (b.any) {
        h.place.refLeft = b.left, h.place.refTop = b.top;
        h.place.refWidth = std::max(b.right - b.left, 1.0), h.place.refHeight = std::max(b.bottom - b.top, 1.0);
        h.width = pixels(h.place.refWidth), h.height = pixels(h.place.refHeight);
    }
    return h;
}

// Plays every record without a device, only to fill the trace.
void Check(const std::vector<uint8_t>& data, const Picture& picture, Trace* trace) {
    Player check(nullptr, gdi::RECT{0, 0, 1, 1}, picture.place, picture.enhanced, data.size());
    play(data, picture, check, trace);
}

namespace {
// Counts Draw calls across all threads.
std::atomic<uint64_t> gPlayed{0};
}  // namespace

uint64_t PicturesPlayed() { return gPlayed.load(); }

void Draw(const std::vector<uint8_t>& data, const Picture& picture, gdi::HDC dc, const gdi::RECT& target, Trace* trace) {
    // Counted before playing, so a draw that throws is counted as well.
    gPlayed.fetch_add(1);
    Player player(dc, target, picture.place, picture.enhanced, data.size());
    play(data, picture, player, trace);
    // Set only when playback returned normally; an invalid file throws before this.
    if (trace) trace->objectBytesPeak = player.ObjectBytesPeak();
}

}  // namespace metafile
