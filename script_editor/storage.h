// The script document: VBScript source with the properties under which the host offers it,
// stored in ".qzs" compound files with one stream per property.
#pragma once

#include <memory>
#include <string>

#include "platform/rtl/classes.h"
#include "platform/graphics/graphics.h"

namespace storage {
class TStorage;
}

namespace script_editor {

// The most bytes of a string property read back from its stream; longer ones are cut there.
constexpr size_t MaxStringStream = 260;

class TScript : public vcl::TPersistent {
public:
    TScript();
    ~TScript() override;
    std::string ClassName() const override { return "TScript"; }

    rtl::TStringList Lines;
    std::string Name, Menu, Hint, ID, Main;
    std::unique_ptr<vcl::TIcon> Icon;
    std::string FileName;

    void Clear();
    // Report failure through the result only, with errno holding the system's error, or 0
    // when the file is not a script; a damaged "Script" or "Icon" stream raises.
    bool LoadFromFile(const std::string& Path);
    bool SaveToFile(const std::string& Path);
    void Assign(vcl::TPersistent* Source) override;

private:
    bool ReadStringStream(const storage::TStorage& Storage, const std::string& StreamName, std::string& Value);
    bool WriteStringStream(storage::TStorage& Storage, const std::string& StreamName, const std::string& Value);
};

}  // namespace script_editor
