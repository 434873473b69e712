// The ZIP archive of the archive abstraction: each operation runs a fresh TQZZip.
#pragma once

#include "archive/archive.h"

namespace archive {

class TZipArchive : public TBaseArchive {
public:
    TZipArchive() : TBaseArchive("TZipArchive") {}

    void OpenArchive(const std::string& fileName) override;
    void AddFiles(const rtl::TStringList& names) override;
    void ExtractFiles(const rtl::TStringList& names) override;

private:
    void ReadEntries();
    TArchiveMode FMode = amAdding;
};

}  // namespace archive
