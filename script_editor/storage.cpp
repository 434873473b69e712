/*
 * Reads and writes a TScript as a compound storage file. Each of the five string properties has
 * its own stream, stored with a trailing zero byte; the source lines go in "Script" and the icon
 * in "Icon". LoadFromFile clears the document first and sets FileName only when every step
 * succeeds. SaveToFile opens the file when it exists, creates it otherwise, and commits once after
 * all streams are written.
 */
#include "script_editor/storage.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/storage/storage.h"

namespace script_editor {

TScript::TScript() : Icon(std::make_unique<vcl::TIcon>()) {}

TScript::~TScript() = default;

void TScript::Clear() {
    Name.clear();
    Menu.clear();
    Main.clear();
    ID.clear();
    Hint.clear();
    Icon->Assign(nullptr);
    Lines.Clear();
}

bool TScript::ReadStringStream(const storage::TStorage& Storage, const std::string& StreamName, std::string& Value) {
    auto stream = Storage.OpenStream(StreamName);
    // A missing stream leaves Value as it was, which after Clear is empty.
    if (!stream) return false;
    // The length is capped, then cut at the first zero byte: a 300-byte stream gives at most 260
    // bytes, and "Main\0" gives "Main".
    size_t n = std::min<size_t>(stream->Bytes().size(), MaxStringStream);
    const char* bytes = reinterpret_cast<const char*>(stream->Bytes().data());
    Value.assign(bytes, n);
    size_t zero = Value.find('\0');
    if (zero != std::string::npos) Value.resize(zero);
    return true;
}

bool TScript::WriteStringStream(storage::TStorage& Storage, const std::string& StreamName, const std::string& Value) {
    // Each value is written with its terminating zero and read back to check the length, so "Main"
    // must come back as 5 bytes.
    Storage.WriteStream(StreamName, Value.c_str(), Value.size() + 1);
    auto written = Storage.OpenStream(StreamName);
    return written && written->Bytes().size() == Value.size() + 1;
}

bool TScript::LoadFromFile(const std::string& Path) {
    Clear();
    auto storage = storage::TStorage::Open(Path, true);
    if (!storage) return false;
    for (auto [stream, field] : {std::pair{"Name", &Name}, {"Menu", &Menu}, {"ID", &ID}, {"Hint", &Hint}, {"Main", &Main}})
        ReadStringStream(*storage, stream, *field);
    // a compound file without these streams is not a script
    auto script = storage->OpenStream("Script");
    if (!script) {
        // errno is cleared to mark a file that opened but is not a script.
        errno = 0;
        return false;
    }
    Lines.LoadFromStream(*script);
    auto icon = storage->OpenStream("Icon");
    if (!icon) {
        errno = 0;
        return false;
    }
    if (icon->Size() > 0) Icon->LoadFromStream(*icon);
    FileName = Path;
    return true;
}

bool TScript::SaveToFile(const std::string& Path) {
    struct stat st;
    std::unique_ptr<storage::TStorage> storage =
        stat(Path.c_str(), &st) == 0 ? storage::TStorage::Open(Path, true) : storage::TStorage::Create(Path);
    if (!storage) return false;
    for (auto [stream, field] : {std::pair{"Name", &Name}, {"Menu", &Menu}, {"ID", &ID}, {"Hint", &Hint}, {"Main", &Main}})
        if (!WriteStringStream(*storage, stream, *field)) {
            errno = EIO;
            return false;
        }
    std::string text;
    for (int i = 0; i < Lines.Count(); ++i) {
        // Every line, the last included, ends in CR LF: lines "a" and "b" give "a\r\nb\r\n".
        text += Lines[i];
        text += "\r\n";
    }
    storage->WriteStream("Script", text.data(), text.size());
    rtl::TMemoryStream icon;
    // An empty icon writes a zero-length stream, which LoadFromFile reads back as no icon.
    if (!Icon->GetEmpty()) Icon->SaveToStream(icon);
    storage->WriteStream("Icon", icon.Bytes().data(), icon.Bytes().size());
    // Nothing reaches the disk before every stream is in place.
    if (!storage->Commit()) return false;
    FileName = Path;
    return true;
}

void TScript::Assign(vcl::TPersistent* Source) {
    if (auto* other = dynamic_cast<TScript*>(Source)) {
        if (other == this) return;
        FileName = other->FileName;
        Name = other->Name;
        Menu = other->Menu;
        ID = other->ID;
        Hint = other->Hint;
        Main = other->Main;
        Icon->Assign(other->Icon.get());
        Lines.Assign(other->Lines);
        return;
    }
    vcl::TPersistent::Assign(Source);
}

}  // namespace script_editor
