/*
 * Keeps each archive class's settings in the current user's registry and maps file extensions to
 * archive classes. A TBaseArchive loads its settings in the constructor and saves them in the
 * destructor, under a subkey named by its class. The manager holds two parallel vectors,
 * upper-cased extensions and their classes, matched by index. ArchiveManager makes one manager per
 * process and registers the built-in classes on its first call.
 */
#include "archive/archive.h"

#include <algorithm>

#include "platform/win/registry.h"
#include "explorer/shellcommon.h"

namespace archive {

namespace {

const char* const kSettingsKey = "\\Software\\QZArchiveViewer\\";

}  // namespace

// Defined beside each archive class; naming it here links the classes in with the manager.
void RegisterBuiltInArchives(TArchiveManager& manager);

TArchiveFile& TArchiveFiles::Items(int i) const {
    // A bad index throws EListError naming it, e.g. Items(3) on three entries, instead of reading
    // past FItems.
    if (i < 0 || i >= Count()) throw rtl::EListError(rtl::Format("List index out of bounds (%d)", i));
    return *FItems[size_t(i)];
}

// ---- TBaseArchive ----------------------------------------------------------------------------

TBaseArchive::TBaseArchive(std::string className) : FClassName(std::move(className)) { LoadSettings(); }

TBaseArchive::~TBaseArchive() {
    // Destructors are implicitly noexcept, so an exception escaping here would end the process.
    try {
        SaveSettings();
    } catch (const std::exception&) {
        // A registry that cannot be written loses the settings, not the program.
    }
}

void TBaseArchive::OpenArchive(const std::string& fileName) { FileName = fileName; }

void TBaseArchive::SetCancel(bool value) { FCancel = value; }

void TBaseArchive::ClearEntries() {
    Files.Clear();
    Password.clear();
    // Clearing FileName lets TZipArchive::OpenArchive open the same name again, since it returns
    // early when the name matches.
    FileName.clear();
}

// The base operations only reset the cancel flag, so a cancel from an earlier run does not stop
// the next one.
void TBaseArchive::AddFiles(const rtl::TStringList&) { FCancel = false; }

void TBaseArchive::ExtractFiles(const rtl::TStringList&) { FCancel = false; }

void TBaseArchive::LoadSettings() {
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    // With no stored subkey the fields keep their initialisers.
    if (!reg.OpenKeyReadOnly(kSettingsKey + FClassName)) return;
    // Each value keeps the field's current value when it is absent or unreadable.
    auto readInt = [&](const char* name, int current) {
        try {
            return reg.ValueExists(name) ? int(reg.ReadInteger(name)) : current;
        } catch (const win::ERegistryException&) {
            return current;
        }
    };
    auto readString = [&](const char* name, const std::string& current) {
        try {
            return reg.ValueExists(name) ? reg.ReadString(name) : current;
        } catch (const win::ERegistryException&) {
            return current;
        }
    };
    DestinationFolder = readString("DestDir", DestinationFolder);
    // Stored values out of range are pulled back into it: 9 becomes 4 and -1 becomes 0.
    OverwriteMode = uint8_t(std::clamp(readInt("OverwriteMode", OverwriteMode), 0, 4));
    RecreateFolders = readInt("RecreateFolders", RecreateFolders) != 0;
    PathInformation = TPathInformation(std::clamp(readInt("PathInformation", PathInformation), int(piNone), int(piRelative)));
    RelativePath = readString("RelativePath", RelativePath);
}

void TBaseArchive::SaveSettings() {
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    // The second argument creates the subkey on the first save; if it cannot be opened, nothing is
    // written.
    if (!reg.OpenKey(kSettingsKey + FClassName, true)) return;
    reg.WriteString("DestDir", DestinationFolder);
    reg.WriteInteger("OverwriteMode", OverwriteMode);
    reg.WriteBool("RecreateFolders", RecreateFolders);
    reg.WriteInteger("PathInformation", PathInformation);
    reg.WriteString("RelativePath", RelativePath);
}

// ---- TArchiveManager --------------------------------------------------------------------------

const TArchiveClass* TArchiveManager::FindArchiveClass(const std::string& ext) const {
    // Upper-casing makes ".zip" and ".ZIP" match; the index of the matching extension is also the
    // index of its class.
    std::string key = rtl::UpperCase(ext);
    for (size_t i = 0; i < FExtensions.size(); ++i)
        if (FExtensions[i] == key) return &FClasses[i];
    return nullptr;
}

void TArchiveManager::RegisterArchiveClass(const std::string& ext, TArchiveClass cls) {
    // A repeated extension is ignored, and both vectors grow together so their indexes stay
    // aligned.
    if (FindArchiveClass(ext)) return;
    FExtensions.push_back(rtl::UpperCase(ext));
    FClasses.push_back(std::move(cls));
}

std::string TArchiveManager::GetRegisteredExtension(int i) const {
    if (i < 0 || i >= ExtensionCount()) throw rtl::EListError(rtl::Format("List index out of bounds (%d)", i));
    return FExtensions[size_t(i)];
}

TArchiveManager& ArchiveManager() {
    static TArchiveManager manager;
    // The comma expression gives a bool initialiser, so the void registration runs once, on the
    // first call, with static initialisation guarding concurrent first calls.
    static const bool registered = (RegisterBuiltInArchives(manager), true);
    (void)registered;
    return manager;
}

// ---- helpers ------------------------------------------------------------------------------------

int GetSystemIconIndex(const std::string& fileName, uint32_t attributes) {
    return shell::GetFileIconIndex(fileName, attributes);
}

}  // namespace archive
