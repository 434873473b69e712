/*
 * Writes and removes a type library's registry entries under HKEY_CLASSES_ROOT and looks up its
 * interfaces by name. Registration writes the library's version key first and then one key per
 * interface. Removal deletes the interface keys, then the version key, and then the library key
 * once no version is left under it.
 */
#include "platform/com/typelib.h"

#include "platform/win/registry.h"

namespace com {

const CLSID CLSID_PSOAInterface = MakeGUID(0x00020424, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);

// Returns the first interface with exactly this name, compared case-sensitively, or null when
// there is none.
const TypeLibInterface* TypeLibrary::FindInterface(std::string_view n) const {
    for (const auto& i : interfaces)
        if (i.name == n) return &i;
    return nullptr;
}

namespace {
// Opens or creates the key as an absolute path from the root and raises when that fails, then
// writes one string value; the default empty name writes the key's unnamed value.
void writeKey(win::TRegistry& r, const std::string& key, const std::string& value,
              const char* name = "") {
    if (!r.OpenKey("\\" + key, true)) throw win::ERegistryException("Failed to create key " + key);
    r.WriteString(name, value);
    r.CloseKey();
}
// For example, major 1 and minor 0 give "1.0".
std::string version(const TypeLibrary& lib) { return rtl::Format("%d.%d", lib.major, lib.minor); }
}  // namespace

void RegisterTypeLibrary(const TypeLibrary& lib, const std::string& path) {
    win::TRegistry r;
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    std::string libKey = "TypeLib\\" + GUIDToString(lib.libid) + "\\" + version(lib);
    writeKey(r, libKey, lib.helpString);
    writeKey(r, libKey + "\\0\\win32", path);
    writeKey(r, libKey + "\\FLAGS", "0");
    // HELPDIR is the folder of the library file, without its trailing delimiter.
    writeKey(r, libKey + "\\HELPDIR", rtl::ExcludeTrailingPathDelimiter(rtl::ExtractFilePath(path)));
    for (const auto& i : lib.interfaces) {
        std::string key = "Interface\\" + GUIDToString(i.iid);
        writeKey(r, key, i.name);
        // Every interface gets the same proxy-stub class under both keys.
        writeKey(r, key + "\\ProxyStubClsid", GUIDToString(CLSID_PSOAInterface));
        writeKey(r, key + "\\ProxyStubClsid32", GUIDToString(CLSID_PSOAInterface));
        writeKey(r, key + "\\TypeLib", GUIDToString(lib.libid));
        writeKey(r, key + "\\TypeLib", version(lib), "Version");
    }
}

void UnregisterTypeLibrary(const TypeLibrary& lib) {
    win::TRegistry r;
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    for (const auto& i : lib.interfaces) r.DeleteKey("\\Interface\\" + GUIDToString(i.iid));
    std::string libRoot = "\\TypeLib\\" + GUIDToString(lib.libid);
    r.DeleteKey(libRoot + "\\" + version(lib));
    if (r.OpenKey(libRoot, false)) {
        bool empty = !r.HasSubKeys();
        r.CloseKey();
        if (empty) r.DeleteKey(libRoot);
    }
}

}  // namespace com
