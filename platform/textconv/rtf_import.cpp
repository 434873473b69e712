/*
 * Builds the list of import converters and runs one of them to turn a file into RTF. The list is
 * read once from the registry, two WordPad converters are appended, invalid entries are dropped,
 * and built-in RTF and text entries are placed first and last. ImportFileAsRtf walks the list by
 * extension; for a matching converter it loads the library, asks IsFormatCorrect and unloads it.
 * ImportWithConverter then loads it again to run ForeignToRtf32, whose callback copies each filled
 * transfer buffer into a memory stream. All of this shares one process-wide TConverterState, so
 * one library is loaded at a time and a second load throws.
 */
#include "platform/textconv/rtf_import.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "platform/rtl/scope_guard.h"
#include "platform/textconv/converter_abi.h"
#include "platform/win/globalmem.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"

namespace textconv {

namespace {

// A converter that produces more than this is treated as failing rather than filling memory.
constexpr int64_t kMaxRtfOutput = int64_t(256) << 20;

// Process-wide state: the cached list, the single loaded library with its three entry points, and,
// during an import, the stream and transfer buffer the callback uses, with the bytes written so
// far and whether writing failed.
struct TConverterState {
    std::unique_ptr<TTeFilterList> importFilters;
    void* module = nullptr;
    PFN_InitConverter32 initConverter = nullptr;
    PFN_IsFormatCorrect32 isFormatCorrect = nullptr;
    PFN_ForeignToRtf32 foreignToRtf = nullptr;
    rtl::TStream* output = nullptr;
    win::HGLOBAL transferBuffer = nullptr;
    int64_t written = 0;
    bool outputFailed = false;
};

TConverterState& State() {
    static TConverterState state;
    return state;
}

}  // namespace

// The block is twice the text's length plus one bytes, and the copy includes the terminating zero;
// when the lock fails the block is freed before EOutOfMemory is thrown.
win::HGLOBAL StrToGlobalHandle(const std::string& text) {
    win::HGLOBAL h = win::GlobalAlloc(win::GHND, 2 * text.size() + 1);
    if (!h) throw rtl::EOutOfMemory("Out of memory");
    void* p = win::GlobalLock(h);
    if (!p) {
        win::GlobalFree(h);
        throw rtl::EOutOfMemory("Out of memory");
    }
    std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<char*>(p));
    win::GlobalUnlock(h);
    return h;
}

// ---- the list -------------------------------------------------------------------

TTeFilterInfo::TTeFilterInfo(const std::string& name, const std::string& extensions, const std::string& path)
    : Name(rtl::Trim(name)), Path(rtl::Trim(path)) {
    // Splits at commas, trimming and lowercasing each item and skipping empty ones: " DOC, ,Rtf"
    // gives doc and rtf. The loop runs while start <= size so the text after the last comma is
    // taken; an empty string gives no extensions.
    size_t start = 0;
    while (start <= extensions.size()) {
        size_t comma = extensions.find(',', start);
        if (comma == std::string::npos) comma = extensions.size();
        std::string item = rtl::LowerCase(rtl::Trim(std::string_view(extensions).substr(start, comma - start)));
        if (!item.empty()) Extensions.push_back(std::move(item));
        start = comma + 1;
    }
}

const std::string& TTeFilterInfo::GetExtension(int index) const {
    if (index < 0 || index >= GetExtensionCount()) throw rtl::EListError("List index out of bounds (" + std::to_string(index) + ")");
    return Extensions[size_t(index)];
}

bool TTeFilterInfo::IsValid() const {
    // Only a full path: a converter is never looked up in the current folder.
    return !Name.empty() && !Path.empty() && Path.front() == '/' && rtl::FileExists(Path) && !Extensions.empty();
}

TTeFilterInfo& TTeFilterList::Items(int index) const {
    if (index < 0 || index >= Count()) throw rtl::EListError("List index out of bounds (" + std::to_string(index) + ")");
    return *FItems[size_t(index)];
}

void TTeFilterList::Insert(int index, std::unique_ptr<TTeFilterInfo> item) {
    // Unlike Items and Delete, index may equal Count here, which appends.
    if (index < 0 || index > Count()) throw rtl::EListError("List index out of bounds (" + std::to_string(index) + ")");
    FItems.insert(FItems.begin() + index, std::move(item));
}

void TTeFilterList::Delete(int index) {
    if (index < 0 || index >= Count()) throw rtl::EListError("List index out of bounds (" + std::to_string(index) + ")");
    FItems.erase(FItems.begin() + index);
}

// A missing key, a blank default value or a read exception all give an empty string.
std::string GetWordPadDir() {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(kWordPadKey)) return {};
    try {
        std::string program = rtl::Trim(reg.ReadString(""));
        return program.empty() ? std::string() : rtl::ExtractFilePath(program);
    } catch (const rtl::Exception&) {
        return {};
    }
}

namespace {

// Each subkey of kImportKey becomes one entry from its Path, Extensions and Name values. The names
// are collected and the list key closed before each subkey is opened on its own. A subkey that
// will not open is skipped, and one whose values fail to read is dropped by the catch.
void ReadConverterList(TTeFilterList& list) {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(kImportKey)) return;
    rtl::TStringList names;
    reg.GetKeyNames(names);
    reg.CloseKey();
    for (int i = 0; i < names.Count(); ++i) {
        try {
            win::TRegistry sub(win::KEY_READ);
            sub.SetRootKey(win::HKEY_LOCAL_MACHINE);
            if (!sub.OpenKeyReadOnly(std::string(kImportKey) + "\\" + names[i])) continue;
            std::string path = sub.ReadString("Path");
            std::string extensions = sub.ReadString("Extensions");
            std::string name = sub.ReadString("Name");
            list.Add(std::make_unique<TTeFilterInfo>(name, extensions, path));
        } catch (const rtl::Exception&) {
            // a broken entry is skipped
        }
    }
}

void InitConverterLists(TTeFilterList& list) {
    ReadConverterList(list);
    // Without WordPad, wordPad is empty and both paths below are bare file names, which IsValid
    // rejects for lacking a leading slash.
    std::string wordPad = GetWordPadDir();
    list.Add(std::make_unique<TTeFilterInfo>("Windows Write via Wordpad", "wri", wordPad + "write32.wpc"));
    list.Add(std::make_unique<TTeFilterInfo>("Word 6.0/95 via Wordpad", "doc", wordPad + "mswd6_32.wpc"));
    // Walking backwards keeps Delete from shifting entries that are still to be checked.
    for (int i = list.Count() - 1; i >= 0; --i)
        if (!list.Items(i).IsValid()) list.Delete(i);
    // The built-in entries are added after the filter because their empty path fails IsValid;
    // ImportWithConverter serves them by copying the file unchanged.
    list.Insert(0, std::make_unique<TTeFilterInfo>("Rich Text Format", "rtf", ""));
    list.Add(std::make_unique<TTeFilterInfo>("Textformat", "txt", ""));
}

// With nothing loaded this only clears the entry points.
void UnloadConverter() {
    TConverterState& s = State();
    if (s.module) {
        ::dlclose(s.module);
        s.module = nullptr;
    }
    s.initConverter = nullptr;
    s.isFormatCorrect = nullptr;
    s.foreignToRtf = nullptr;
}

// Throws when a library is already loaded. An invalid entry or a failed dlopen returns with
// nothing loaded and null entry points, so IsFormatCorrect then throws SInitConverterFailed.
// RTLD_NOW resolves the library's symbols at load time; an export it lacks stays null.
void LoadConverter(const TTeFilterInfo& entry) {
    TConverterState& s = State();
    if (s.module) throw EConverterError(SConverterLoaded);
    if (!entry.IsValid()) return;
    s.module = ::dlopen(entry.Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!s.module) {
        UnloadConverter();
        return;
    }
    s.initConverter = reinterpret_cast<PFN_InitConverter32>(::dlsym(s.module, kInitConverter32));
    s.isFormatCorrect = reinterpret_cast<PFN_IsFormatCorrect32>(::dlsym(s.module, kIsFormatCorrect32));
    s.foreignToRtf = reinterpret_cast<PFN_ForeignToRtf32>(::dlsym(s.module, kForeignToRtf32));
}

// InitConverter32 is called before every check with the program's file name in upper case. A
// library without IsFormatCorrect32 counts as declining the file. The guards free both blocks even
// when a call throws.
bool IsFormatCorrect(const std::string& fileName) {
    TConverterState& s = State();
    if (!s.initConverter) throw EConverterError(SInitConverterFailed);
    std::string module = rtl::UpperCase(win::ProgramFileName());
    if (s.initConverter(nullptr, module.c_str()) == 0) throw EConverterError(SInitConverterFailed);
    if (!s.isFormatCorrect) return false;
    win::HGLOBAL file = StrToGlobalHandle(fileName);
    rtl::ScopeGuard freeFile([&] { win::GlobalFree(file); });
    win::HGLOBAL cls = StrToGlobalHandle("");
    rtl::ScopeGuard freeClass([&] { win::GlobalFree(cls); });
    return s.isFormatCorrect(file, cls) != 0;
}

// ForeignToRtf32 calls this for each filled buffer. A zero or negative count continues without
// writing, and the count is capped at the buffer's size. Returning 1 asks the converter to stop,
// and outputFailed makes ImportWithConverter throw even when the converter then reports success.
// Once 256 MiB are written, any further chunk stops the import.
int32_t ForeignToRtfCallback(int32_t cchBuff, int32_t /*nPercent*/) {
    TConverterState& s = State();
    if (cchBuff <= 0) return 0;
    if (!s.output || !s.transferBuffer) return 1;
    int64_t count = std::min<int64_t>(cchBuff, int64_t(win::GlobalSize(s.transferBuffer)));
    if (s.written + count > kMaxRtfOutput) {
        s.outputFailed = true;
        return 1;
    }
    auto* p = static_cast<const uint8_t*>(win::GlobalLock(s.transferBuffer));
    rtl::ScopeGuard unlock([&] { win::GlobalUnlock(s.transferBuffer); });
    // No exception may cross back into the converter.
    try {
        s.output->WriteBuffer(p, count);
        s.written += count;
        return 0;
    } catch (...) {
        s.outputFailed = true;
        return 1;
    }
}

// An invalid entry here is a built-in entry or a converter whose file has gone since the list was
// read; the file's bytes are copied as they are.
void ImportWithConverter(const TTeFilterInfo& entry, const std::string& fileName, rtl::TStream& stream) {
    TConverterState& s = State();
    if (!entry.IsValid()) {
        rtl::TFileStream file(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        if (file.Size() > 0) stream.CopyFrom(file, 0);
        return;
    }
    if (s.module) throw EConverterError(SConverterBusy);
    s.output = &stream;
    s.written = 0;
    s.outputFailed = false;
    // This guard is declared first, so it runs last: the transfer buffer and the three blocks are
    // freed before the library is unloaded and the stream detached.
    rtl::ScopeGuard done([&] {
        UnloadConverter();
        s.output = nullptr;
    });
    LoadConverter(entry);
    // A converter that declines returns with no output, and ImportFileAsRtf then ends its search
    // with the stream unchanged.
    if (!IsFormatCorrect(fileName)) return;
    win::HGLOBAL subset = StrToGlobalHandle(" ");
    rtl::ScopeGuard freeSubset([&] { win::GlobalFree(subset); });
    win::HGLOBAL cls = StrToGlobalHandle(" ");
    rtl::ScopeGuard freeClass([&] { win::GlobalFree(cls); });
    win::HGLOBAL file = StrToGlobalHandle(fileName);
    rtl::ScopeGuard freeFile([&] { win::GlobalFree(file); });
    s.transferBuffer = win::GlobalAlloc(win::GHND, size_t(kTransferBufferSize));
    if (!s.transferBuffer) throw rtl::EOutOfMemory("Out of memory");
    rtl::ScopeGuard freeBuffer([&] { s.transferBuffer = win::GlobalFree(s.transferBuffer); });
    // A library without ForeignToRtf32 counts as failing with -1; the class and subset blocks each
    // hold a single space.
    int32_t result = s.foreignToRtf ? s.foreignToRtf(file, nullptr, s.transferBuffer, cls, subset, &ForeignToRtfCallback) : -1;
    if (result != 0 || s.outputFailed) throw EConverterError(SImportError);
}

}  // namespace

// The list is built in a local and stored only when complete, so an exception while reading leaves
// no half-filled list and the next call reads again.
TTeFilterList& ImportFilters() {
    TConverterState& s = State();
    if (!s.importFilters) {
        auto list = std::make_unique<TTeFilterList>();
        InitConverterLists(*list);
        s.importFilters = std::move(list);
    }
    return *s.importFilters;
}

void FreeImportFilters() {
    UnloadConverter();
    State().importFilters.reset();
}

void ImportFileAsRtf(const std::string& fileName, rtl::TStream& stream) {
    TConverterState& s = State();
    // The extension without its dot; a name without one imports nothing.
    std::string ext = rtl::ExtractFileExt(fileName);
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    if (ext.empty()) return;
    TTeFilterList& list = ImportFilters();
    // A converter that cannot start does not keep a later one from reading the file; its error
    // is reported only when none of them did.
    std::exception_ptr firstError;
    // Entries are tried in list order, so the built-in RTF entry is matched first and the text
    // entry last.
    for (int i = 0; i < list.Count(); ++i) {
        const TTeFilterInfo& entry = list.Items(i);
        for (int j = 0; j < entry.GetExtensionCount(); ++j) {
            if (!rtl::SameText(entry.GetExtension(j), ext)) continue;
            // A library still loaded at this point throws before the entry is probed.
            if (s.module) throw EConverterError(SConverterBusy);
            bool accepts = true;
            if (entry.IsValid()) {
                try {
                    // The guard unloads before ImportWithConverter loads the same library again,
                    // whose own s.module check would otherwise throw SConverterBusy.
                    rtl::ScopeGuard unload([] { UnloadConverter(); });
                    LoadConverter(entry);
                    accepts = IsFormatCorrect(fileName);
                } catch (const rtl::Exception&) {
                    if (!firstError) firstError = std::current_exception();
                    continue;
                }
            }
            if (!accepts) continue;
            // Output of a failed attempt is dropped; the caller's stream only ever gets a whole result.
            rtl::TMemoryStream result;
            try {
                ImportWithConverter(entry, fileName, result);
            } catch (const rtl::Exception&) {
                // A failed import moves on to the next extension and entry, and is not kept in
                // firstError.
                continue;
            }
            // An import that ran but produced nothing still ends the search.
            if (result.Size() > 0) stream.CopyFrom(result, 0);
            return;
        }
    }
    // Reached only when no converter completed; the first probe error is rethrown, or, with none,
    // the stream is left unchanged.
    if (firstError) std::rethrow_exception(firstError);
}

}  // namespace textconv
