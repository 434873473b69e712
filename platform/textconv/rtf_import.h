// Imports word-processor and spreadsheet files as RTF through the text converters registered
// on the machine, one converter library loaded at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/globalmem.h"

namespace textconv {

RTL_EXCEPTION(EConverterError, rtl::Exception);

inline constexpr const char* SConverterLoaded = "Converter bereits geladen";
inline constexpr const char* SConverterBusy = "Converter ist beschäftigt";
inline constexpr const char* SInitConverterFailed = "InitConverter fehlgeschlagen";
inline constexpr const char* SImportError = "Fehler beim Import";

inline constexpr const char* kImportKey = "SOFTWARE\\Microsoft\\Shared Tools\\Text Converters\\Import";
inline constexpr const char* kWordPadKey = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\WORDPAD.EXE";

class TTeFilterInfo : public rtl::TObject {
public:
    TTeFilterInfo(const std::string& name, const std::string& extensions, const std::string& path);

    int GetExtensionCount() const { return int(Extensions.size()); }
    const std::string& GetExtension(int index) const;
    bool IsValid() const;

    std::string Name;
    // Kept as registered: file names are case-sensitive here.
    std::string Path;
    std::vector<std::string> Extensions;
};

class TTeFilterList : public rtl::TObject {
public:
    int Count() const { return int(FItems.size()); }
    TTeFilterInfo& Items(int index) const;
    void Add(std::unique_ptr<TTeFilterInfo> item) { FItems.push_back(std::move(item)); }
    void Insert(int index, std::unique_ptr<TTeFilterInfo> item);
    void Delete(int index);

private:
    std::vector<std::unique_ptr<TTeFilterInfo>> FItems;
};

// Appends the file's RTF to the stream; leaves it unchanged when no converter takes the file.
void ImportFileAsRtf(const std::string& fileName, rtl::TStream& stream);
// A zeroed global block holding the text and its terminating zero.
win::HGLOBAL StrToGlobalHandle(const std::string& text);
// The import list, read from the registry on first use.
TTeFilterList& ImportFilters();
// Drops the list (and any loaded converter) so that the next use reads the registry again.
void FreeImportFilters();
// The folder of WordPad's program; empty when it is not registered.
std::string GetWordPadDir();

}  // namespace textconv
