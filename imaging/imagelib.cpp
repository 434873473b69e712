/*
 * Keeps the library's shared state (start count, extension list, gamma and lent user interface) in
 * one record built on first use, with one mutex guarding the list, the count and the interface. It
 * also provides the format registry, pattern-driven date and time text, progress arithmetic and
 * the negative transform. Start and stop calls are counted, so only the first start registers
 * formats and only the matching last stop unregisters them. The lent callbacks are copied out
 * under the lock and called after it is released.
 */
#include "imaging/imagelib.h"

#include <sys/mman.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "imaging/bmkgraphic.h"
#include "imaging/dcx.h"
#include "imaging/gif.h"
#include "imaging/jpeg.h"
#include "imaging/png.h"
#include "imaging/tiff.h"
#include "platform/bmk/bmk.h"

namespace imaging {

namespace {

struct Library {
    std::mutex lock;
    // The number of StartImageLibrary calls not yet matched by StopImageLibrary.
    int starts = 0;
    std::vector<std::pair<std::string, vcl::TGraphicClass>> extensions;
    double gamma = 2.2;
    TLentUserInterface ui;
};

Library& lib() {
    // The record is allocated once and never deleted, so it is still valid if other static objects
    // call into the library during shutdown.
    static auto* l = new Library;
    return *l;
}

const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Counts how often the character at i repeats (case-insensitive).
size_t run(const std::string& f, size_t i) {
    size_t n = 1;
    while (i + n < f.size() && std::tolower(static_cast<unsigned char>(f[i + n])) ==
                                   std::tolower(static_cast<unsigned char>(f[i])))
        ++n;
    return n;
}

// Each field is a whole run of one letter, so for day 5 and month 3 the pattern "d/mm" gives
// "5/03". Any other character is copied as often as it repeats.
std::string format(const std::string& f, rtl::TDateTime dt) {
    int y, mo, d, h, mi, s, ms;
    rtl::DecodeDate(dt, y, mo, d);
    rtl::DecodeTime(dt, h, mi, s, ms);
    // If am/pm appears anywhere in the pattern, every h field takes 12-hour form, including one
    // that comes before it.
    bool ampm = rtl::LowerCase(f).find("am/pm") != std::string::npos;
    std::string out;
    for (size_t i = 0; i < f.size();) {
        char c = char(std::tolower(static_cast<unsigned char>(f[i])));
        // Quoted text is copied without its quotes. An unclosed quote copies the rest of the
        // pattern and sets i past the end, which stops the loop.
        if (f[i] == '"' || f[i] == '\'') {
            size_t e = f.find(f[i], i + 1);
            if (e == std::string::npos) e = f.size();
            out += f.substr(i + 1, e - i - 1);
            i = e + 1;
            continue;
        }
        // This is checked before the run count, so the m of am/pm is not read as a month field.
        if (rtl::LowerCase(f.substr(i, 5)) == "am/pm") {
            out += h < 12 ? "am" : "pm";
            i += 5;
            continue;
        }
        size_t n = run(f, i);
        switch (c) {
            case 'd':
                if (n >= 4) out += kLongDays[rtl::DayOfWeek(dt) - 1];
                else if (n == 3) out += kShortDays[rtl::DayOfWeek(dt) - 1];
                else out += rtl::Format(n == 2 ? "%02d" : "%d", d);
                break;
            case 'm':
                if (n >= 4) out += kLongMonths[mo - 1];
                else if (n == 3) out += kShortMonths[mo - 1];
                else out += rtl::Format(n == 2 ? "%02d" : "%d", mo);
                break;
            // Two letters or fewer give the last two digits of the year; three or more give the
            // full year padded to four.
            case 'y': out += n <= 2 ? rtl::Format("%02d", y % 100) : rtl::Format("%04d", y); break;
            case 'h': {
                // Hours 0 and 12 both read 12 in 12-hour form, and 13 becomes 1.
                int hh = ampm ? (h % 12 == 0 ? 12 : h % 12) : h;
                out += rtl::Format(n >= 2 ? "%02d" : "%d", hh);
                break;
            }
            case 'n': out += rtl::Format(n >= 2 ? "%02d" : "%d", mi); break;
            case 's': out += rtl::Format(n >= 2 ? "%02d" : "%d", s); break;
            case 'z': out += rtl::Format(n >= 3 ? "%03d" : "%d", ms); break;
            // A run of any other character, such as "//", is copied unchanged.
            default: out.append(n, f[i]); break;
        }
        i += n;
    }
    return out;
}

// The lent interface as it stands: copied, so that a box is shown without the lock held.
TLentUserInterface lentUserInterface() {
    std::lock_guard<std::mutex> g(lib().lock);
    return lib().ui;
}

}  // namespace

void LendUserInterface(TLentUserInterface UserInterface) {
    std::lock_guard<std::mutex> g(lib().lock);
    lib().ui = std::move(UserInterface);
}

void ShowWarning(const std::string& Text, const std::string& Caption) {
    if (auto show = lentUserInterface().OnWarning) show(Text, Caption);
}

bool GetClipboardData(uint16_t Format, std::vector<uint8_t>& Data) {
    auto get = lentUserInterface().OnGetClipboardData;
    return get && get(Format, Data);
}

void SetClipboardData(uint16_t Format, const std::vector<uint8_t>& Data) {
    if (auto set = lentUserInterface().OnSetClipboardData) set(Format, Data);
}

void StartImageLibrary() {
    Library& l = lib();
    {
        std::lock_guard<std::mutex> g(l.lock);
        // Only the first of several nested starts gets past this point. The lock is released
        // before registering, because RegisterGraphicFormat takes the same non-recursive mutex and
        // would deadlock.
        if (l.starts++ > 0) return;
        l.gamma = 2.2;
    }
    DefaultPalette(ifColor256);  // built once
    bmk::bmk_startup();
    vcl::TPicture::RegisterClipboardFormat(vcl::CF_BITMAP, TDibGraphic::StaticClass());
    RegisterGraphicFormat("TIF", "TIFF file", TTiffGraphic::StaticClass());
    RegisterGraphicFormat("TIFF", "TIFF file", TTiffGraphic::StaticClass());
    RegisterGraphicFormat("PNG", "Portable Network Graphic", TPngGraphic::StaticClass());
    for (const char* e : JpegFileExtensions) RegisterGraphicFormat(e, "JPEG", TJpegGraphic::StaticClass());
    RegisterGraphicFormat("TGA", "Truevision Targa", TTgaGraphic::StaticClass());
    RegisterGraphicFormat("VST", "Truevision Vista", TTgaGraphic::StaticClass());
    RegisterGraphicFormat("AFI", "Truevision Targa", TTgaGraphic::StaticClass());
    RegisterGraphicFormat("PCX", "ZSoft PC Paintbrush", TPcxGraphic::StaticClass());
    RegisterGraphicFormat("PCC", "ZSoft PC Paintbrush", TPcxGraphic::StaticClass());
    RegisterGraphicFormat("DCX", "DCX file", TDcxGraphic::StaticClass());
    vcl::TPicture::RegisterFileFormat("GIF", sGIFImageDescription, TGIFImage::StaticClass());
    vcl::TPicture::RegisterClipboardFormat(CF_GIF(), TGIFImage::StaticClass());
}

void StopImageLibrary() {
    Library& l = lib();
    {
        std::lock_guard<std::mutex> g(l.lock);
        // A stop without a start is ignored rather than driving the count below zero. Only the
        // stop that brings the count to zero clears the list and unregisters.
        if (l.starts == 0 || --l.starts > 0) return;
        l.extensions.clear();
    }
    vcl::TPicture::UnregisterGraphicClass(TDibGraphic::StaticClass());
    vcl::TPicture::UnregisterGraphicClass(TGIFImage::StaticClass());
    bmk::bmk_shutdown();
}

void RegisterGraphicFormat(const std::string& Extension, const std::string& Description,
                           vcl::TGraphicClass GraphicClass) {
    // The picture class is told first, outside the lock. A repeated extension is appended again,
    // and lookups return its earliest entry.
    vcl::TPicture::RegisterFileFormat(Extension, Description, GraphicClass);
    Library& l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    l.extensions.emplace_back(rtl::UpperCase(Extension), GraphicClass);
}

vcl::TGraphicClass GraphicClassFromFileName(const std::string& FileName) {
    // ExtractFileExt keeps the dot, so "scan.tif" gives ".tif" and then "TIF". A bare "png" has no
    // extension and is itself taken as "PNG".
    std::string ext = rtl::ExtractFileExt(FileName);
    ext = ext.empty() ? rtl::ExtractFileName(FileName) : ext.substr(1);
    ext = rtl::UpperCase(ext);
    Library& l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    for (auto& [e, cls] : l.extensions)
        if (e == ext) return cls;
    return nullptr;
}

std::vector<std::string> RegisteredExtensions() {
    Library& l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    std::vector<std::string> v;
    for (auto& e : l.extensions) v.push_back(e.first);
    return v;
}

double DisplayGamma() { return lib().gamma; }
void SetDisplayGamma(double Value) { lib().gamma = Value; }

std::string DateToStrWithFormat(const std::string& Format, rtl::TDateTime Date) { return format(Format, Date); }
std::string TimeToStrWithFormat(const std::string& Format, rtl::TDateTime Time) { return format(Format, Time); }

int ClampInt(int Value, int Min, int Max) {
    if (Value < Min) Value = Min;
    if (Value > Max) Value = Max;
    return Value;
}

bool HasBits(uint32_t Value, uint32_t Mask) { return (Value & Mask) == Mask; }

// The percent is computed in 64 bits so that multiplying by 100 cannot overflow. For example,
// Current 50 between 0 and 200 gives 25, and values outside the range clamp to 0 or 100.
int NotifyProgress(rtl::TObject* Sender, int Current, int Min, int LastPercent, int Max,
                   const TProgressHandler& Handler) {
    // a single step (Max equal to Min) is complete, not a division by zero
    int percent = Max == Min ? 100 : ClampInt(int(int64_t(Current - Min) * 100 / (int64_t(Max) - Min)), 0, 100);
    // With no handler this answers 0, so a caller storing the result keeps its last percent at 0.
    if (!Handler) return 0;
    if (percent != LastPercent) Handler(Sender, uint8_t(percent));
    return percent;
}

void RaiseLzwNotSupported() { throw EEnvisionError("LZW compression not supported"); }

void AdviseHugePages(void* Block, size_t Size) {
    // kHuge is 2 MiB. The advised range shrinks to the whole aligned 2 MiB pages inside the block:
    // a 6 MiB block starting at 1 MiB advises 2 MiB to 6 MiB, and a block containing no whole page
    // advises nothing.
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(Block) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(Block) + Size) & ~(kHuge - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void TImageTransform::Progress(int Current, int Min, int Max) {
    // FLastPercent carries the last reported value between calls, so the handler hears each
    // percent only once.
    FLastPercent = uint8_t(NotifyProgress(this, Current, Min, FLastPercent, Max, OnProgress));
}

void TImageTransform::Apply(TDibGraphic* Image) {
    // The result is built in a temporary and only then assigned back, so a transform whose
    // ApplyOnDest throws leaves the image unchanged.
    TDibGraphic tmp;
    ApplyOnDest(Image, &tmp);
    Image->Assign(&tmp);
}

void TImageTransform::ApplyOnDest(TDibGraphic*, TDibGraphic*) {
    // The base Apply also lands here, so a transform must override at least one of Apply and
    // ApplyOnDest.
    throw EEnvisionError(rtl::Format("Method %s not implemented for %s class", "\"ApplyOnDest\"", ClassName().c_str()));
}

void TNegativeTransform::ApplyOnDest(TDibGraphic* Source, TDibGraphic* Dest) {
    // The copy is inverted and Source is left untouched. This calls the overriding Apply, so
    // control never loops back into ApplyOnDest.
    Dest->Assign(Source);
    Apply(Dest);
}

void TNegativeTransform::Apply(TDibGraphic* Image) {
    // 255 is never a real percent, so with a handler set, the first Progress(0, 0, 100) differs
    // from it and reports 0.
    FLastPercent = 255;
    Progress(0, 0, 100);
    if (!Image->GetEmpty()) {
        const int h = Image->GetHeight(), w = Image->GetWidth();
        switch (Image->ImageFormat()) {
            case ifBlackWhite:
            case ifGray16:
            case ifGray256:
                for (int y = 0; y < h; ++y) {
                    // Rows report against h-1 so the last row reads 100. A one-row image has Min
                    // equal to Max and reports 100 at once.
                    Progress(y, 0, h - 1);
                    uint8_t* row = Image->ScanLine(y);
                    // Inverting whole bytes flips every packed pixel in 1-bit and 4-bit rows
                    // alike, and also flips the row's padding bytes.
                    for (int i = 0; i < Image->BytesPerLine(); ++i) row[i] = uint8_t(~row[i]);
                }
                break;
            case ifTrueColor:
                for (int y = 0; y < h; ++y) {
                    Progress(y, 0, h - 1);
                    // XOR with 0xFFFFFF turns each of the three 8-bit channels c into 255-c.
                    for (int x = 0; x < w; ++x) Image->SetPixel(x, y, Image->GetPixel(x, y) ^ 0xFFFFFF);
                }
                break;
            default: {
                // Palette images keep their pixel indices and invert the palette instead. The
                // indices are saved here and copied back into the image that NewImage builds with
                // the inverted palette.
                std::vector<uint8_t> bits(Image->Bits(), Image->Bits() + size_t(Image->BytesPerLine()) * size_t(h));
                TPaletteRecord pal = Image->LogPalette();
                for (int i = 0; i < pal.palNumEntries; ++i) {
                    gdi::RGBQUAD& e = pal.palPalEntry[i];
                    // RGBQUAD is ordered blue, green, red, reserved; each colour channel becomes
                    // 255 minus itself.
                    e = gdi::RGBQUAD{uint8_t(255 - e.rgbBlue), uint8_t(255 - e.rgbGreen), uint8_t(255 - e.rgbRed), 0};
                }
                int xdpi = Image->GetXDpi(), ydpi = Image->GetYDpi();
                // The resolution carries over through NewImage, narrowed to 16 bits to fit its
                // parameters.
                Image->NewImage(w, h, Image->ImageFormat(), &pal, uint16_t(xdpi), uint16_t(ydpi));
                std::memcpy(Image->Bits(), bits.data(), bits.size());
                break;
            }
        }
    }
    // Reported after every format, including an empty image, so the handler always ends on 100.
    Progress(100, 0, 100);
}

}  // namespace imaging
