// The registry: three roots of keys holding typed values. Key names are case-insensitive
// and case-preserving. Each root persists as a text file under $QZ_REGISTRY_DIR (default
// ${XDG_CONFIG_HOME:-$HOME/.config}/qz/registry), re-read when another process changed it
// and replaced atomically under a file lock; tests can switch the process to memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/classes.h"

namespace win {

using HKEY = uint32_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

// Value types as the registry stores them.
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

RTL_EXCEPTION(ERegistryException, rtl::Exception);

// Selects where the process keeps its registry. FileBacked reads QZ_REGISTRY_DIR at the
// next access; InMemory starts empty and is lost with the process.
enum class RegistryMode { FileBacked, InMemory };
void SetRegistryMode(RegistryMode mode);
// Empties the in-memory registry (tests).
void ClearMemoryRegistry();
// Value names compared so far to find values by name (tests watch what a key of many costs).
uint64_t ValueNameComparisons();
// The folder of the file-backed registry.
std::string RegistryDirectory();

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
    TRegDataType RegData = TRegDataType::rdUnknown;
    int DataSize = 0;
};

// The class library's registry object. A key path with a leading '\' starts at the root;
// otherwise it is relative to the open key.
class TRegistry : public rtl::TObject {
public:
    explicit TRegistry(uint32_t access = KEY_ALL_ACCESS) : FAccess(access) {}

    HKEY RootKey() const { return FRootKey; }
    void SetRootKey(HKEY root);
    std::string CurrentPath() const;
    bool HasCurrentKey() const { return FOpen; }

    bool OpenKey(std::string_view key, bool canCreate);
    bool OpenKeyReadOnly(std::string_view key);
    void CloseKey();
    bool CreateKey(std::string_view key);   // ERegistryException "Failed to create key <key>"
    bool DeleteKey(std::string_view key);   // with everything below it
    bool KeyExists(std::string_view key);
    bool ValueExists(std::string_view name);
    bool DeleteValue(std::string_view name);
    void GetKeyNames(rtl::TStringList& out);
    void GetValueNames(rtl::TStringList& out);
    bool HasSubKeys();

    // Reads: a missing string value reads as ""; other missing values and values of the
    // wrong type raise ERegistryException.
    std::string ReadString(std::string_view name);
    int32_t ReadInteger(std::string_view name);
    bool ReadBool(std::string_view name);
    int ReadBinaryData(std::string_view name, void* buffer, int bufSize);
    std::vector<uint8_t> ReadBinary(std::string_view name);
    TRegDataType GetDataType(std::string_view name);
    int GetDataSize(std::string_view name);  // -1 when the value is missing
    bool GetDataInfo(std::string_view name, TRegDataInfo& info);

    // Writes raise ERegistryException "Failed to set data for '<name>'" when no key is open
    // or the key was opened read-only.
    void WriteString(std::string_view name, std::string_view value);
    void WriteExpandString(std::string_view name, std::string_view value);
    void WriteInteger(std::string_view name, int32_t value);
    void WriteBool(std::string_view name, bool value);
    void WriteBinaryData(std::string_view name, const void* buffer, int size);

private:
    std::vector<std::string> resolve(std::string_view key) const;
    void writeValue(std::string_view name, uint32_t type, const void* data, size_t size);
    bool readValue(std::string_view name, uint32_t& type, std::vector<uint8_t>& data);

    uint32_t FAccess;
    HKEY FRootKey = HKEY_CURRENT_USER;
    bool FOpen = false;
    bool FReadOnly = false;
    std::vector<std::string> FPath;  // the open key's components
};

}  // namespace win
