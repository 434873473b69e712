// The archive abstraction that the archive viewer works on: an archive's name, its
// entries, the user's extraction and path settings (kept per archive class in the user's
// registry) and progress callbacks; and the manager that maps extensions to classes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/sysutils.h"

namespace archive {

class TArchiveFile : public rtl::TObject {
public:
    void Assign(const TArchiveFile& o) { *this = o; }
    std::string Filename;  // name without folder
    int ImageIndex = 0;
    std::string Path;      // folder as stored, ending in "/" or empty
    int64_t CompressedSize = 0;
    int64_t UnCompressedSize = 0;
    bool Encrypted = false;
    rtl::TDateTime FileDate = 0;
};

class TArchiveFiles {
public:
    TArchiveFile& Add() {
        FItems.push_back(std::make_unique<TArchiveFile>());
        return *FItems.back();
    }
    int Count() const { return int(FItems.size()); }
    TArchiveFile& Items(int i) const;
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TArchiveFile>> FItems;
};

// What an operation that reports its progress is doing.
enum TArchiveMode : uint8_t { amAdding, amExtracting };
// How files added to an archive keep their folders: not at all, in full, or relative to
// RelativePath.
enum TPathInformation : uint8_t { piNone, piFull, piRelative };

using TArchiveProgressPercent = std::function<void(TArchiveMode Mode, int Percent)>;
using TArchiveProgressText = std::function<void(TArchiveMode Mode, const std::string& Name)>;
using TArchiveDone = std::function<void(rtl::TObject* Sender)>;

class TBaseArchive : public rtl::TObject {
public:
    // The settings are loaded from the section named by the archive's class.
    explicit TBaseArchive(std::string className);
    // Saves the settings.
    ~TBaseArchive() override;
    TBaseArchive(const TBaseArchive&) = delete;
    TBaseArchive& operator=(const TBaseArchive&) = delete;

    const std::string& ClassName() const { return FClassName; }

    std::string FileName;
    std::string Password;
    TArchiveFiles Files;
    std::string DestinationFolder;   // "DestDir"
    uint8_t OverwriteMode = 0;       // "OverwriteMode": Prompt .. ifOlder
    bool RecreateFolders = false;    // "RecreateFolders"
    TPathInformation PathInformation = piNone;  // "PathInformation"
    std::string RelativePath;        // "RelativePath"
    bool Cancel() const { return FCancel; }

    TArchiveProgressPercent OnProgressPercent;
    TArchiveProgressText OnProgressText;
    TArchiveDone OnOperationDone;

    virtual void OpenArchive(const std::string& fileName);
    virtual void SetCancel(bool value);
    virtual void ClearEntries();
    virtual void AddFiles(const rtl::TStringList& names);
    virtual void ExtractFiles(const rtl::TStringList& names);

    void LoadSettings();
    void SaveSettings();

protected:
    bool FCancel = false;

private:
    std::string FClassName;
};

// A class of archive as the manager knows it: its name and how to make one.
struct TArchiveClass {
    std::string ClassName;
    std::function<std::unique_ptr<TBaseArchive>()> Create;
};

class TArchiveManager : public rtl::TObject {
public:
    // The class registered for an extension (any case, with the dot), or null.
    const TArchiveClass* FindArchiveClass(const std::string& ext) const;
    // The first registration of an extension wins.
    void RegisterArchiveClass(const std::string& ext, TArchiveClass cls);
    int ExtensionCount() const { return int(FExtensions.size()); }
    std::string GetRegisteredExtension(int i) const;

private:
    std::vector<std::string> FExtensions;  // upper case, with the dot
    std::vector<TArchiveClass> FClasses;
};

// The process's archive manager, with the engine's archive classes registered.
TArchiveManager& ArchiveManager();

// The small-icon index of a name of the given attributes; the file need not exist.
int GetSystemIconIndex(const std::string& fileName, uint32_t attributes);

}  // namespace archive
