/*
 * A shell context-menu extension that offers date/time, case, ActiveX registration and encryption
 * commands on selected files and folders. Initialize gathers the selected paths, either from a
 * path list or from a dropped-files data object, and notes whether any of them is a folder.
 * QueryContextMenu uses that flag and the files' extensions to build a "QZ Utilities" submenu
 * whose identifiers are offsets from the shell's first identifier. GetCommandString and
 * InvokeCommand take those same offsets back to give verbs or help text, or to run a command.
 * Dialogs and program starts go through TQZCommandRunner, or through the injected Runner when one
 * is set. The factory writes and removes the class's handler keys under both the file and the
 * folder roots.
 */
#include "utilities/context_menu.h"

#include <cctype>
#include <cstring>

#include "platform/rtl/sysutils.h"
#include "platform/shell/dropfiles.h"
#include "platform/vcl/dialogs.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "explorer/shellcommon.h"
#include "utilities/cryptoforms.h"
#include "utilities/filecase.h"
#include "utilities/datetimeform.h"

namespace utilities {

using com::HRESULT;

// Menu texts, verbs and help texts are parallel arrays indexed by TQZCommand, so their order must
// follow the enum. GetCommandString and QueryContextMenu both index them by the command offset.
const char* const QZMenuTexts[cmdCount] = {"Set file date/time...", "Lower case", "Upper case",
                                           "Title case", "Sentence case", "Register...",
                                           "Unregister...", "Encrypt...", "Decrypt..."};
const char* const QZVerbs[cmdCount] = {"QZSetDateTime",  "QZSetLowercase",    "QZSetUppercase",
                                       "QZSetTitlecase", "QZSentenceCase",    "QZRegisterActiveX",
                                       "QZUnregisterActiveX", "QZEncrypt",    "QZDecrypt"};
const char* const QZHelpTexts[cmdCount] = {
    "Set the date/time for the selected files",
    "Change the case of the selected files to lower case",
    "Change the case of the selected files to upper case",
    "Change the case of the selected files to title case",
    "Change the case of the selected files to sentence case",
    "Register Active X dll, ocx or exe",
    "Unregister Active X dll, ocx or exe",
    "Encrypt selected files",
    "Decrypt selected files"};

// The class identifier that the factory registers. The handler keys and the approved-extensions
// entry point to it.
const com::CLSID CLSID_QZUtilities = {0xFE5B9106, 0x389C, 0x11D3,
                                      {0x80, 0xB0, 0x00, 0xC0, 0x4F, 0x68, 0x15, 0x84}};
const char* const QZRegisterProgram = "qzregsvr";

namespace {

// Identifier offsets for the separators and submenus, placed after the command offsets. kIdsUsed
// is how many identifiers QueryContextMenu reserves from IdCmdFirst, and it is also the count it
// returns.
constexpr uint32_t kOffSepAfterDate = 9, kOffCaseMenu = 10, kOffSepBeforeRegister = 11,
                   kOffRegisterMenu = 12, kOffSepBeforeSecurity = 13, kOffSecurityMenu = 14,
                   kOffSepBelow = 15, kOffMainMenu = 16, kOffSepAbove = 17, kIdsUsed = 18;

// This platform has the folder time calls of the Windows NT family.
constexpr bool kWindowsNT = true;

// Returns the text from the last dot, upper-cased, but only when that dot lies after the last
// slash. "/x/lib.Dll" gives ".DLL", while "/a.b/c" gives an empty string because its dot belongs
// to a folder name.
std::string UpperExtension(const std::string& path) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return rtl::UpperCase(path.substr(dot));
}

// This platform's libraries are shared objects: "libx.so", or versioned "libx.so.1.2".
bool IsSharedObject(const std::string& path) {
    // With no slash, npos + 1 wraps to 0, so the whole path is used as the name.
    std::string name = path.substr(path.find_last_of('/') + 1);
    // Every ".so" in the name is tried in turn, and an occurrence at index 0 is passed over. For
    // "libx.so.1.2", at is 4 and i starts at 7; ".1" moves i to 9, ".2" moves it to 11, the end of
    // the name, so the name matches. "libx.sox" fails at 'x', and "a.so." fails because its last
    // dot has no digits after it.
    for (auto at = name.find(".so"); at != std::string::npos; at = name.find(".so", at + 1)) {
        if (at == 0) continue;
        size_t i = at + 3;
        bool ok = true;
        while (ok && i < name.size()) {
            // Each version part is a dot and one or more digits.
            size_t digits = i + 1;
            while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
            ok = name[i] == '.' && digits > i + 1;
            i = digits;
        }
        // A bare "libx.so" matches as well, because i already equals the name's size and the loop
        // never runs.
        if (ok) return true;
    }
    return false;
}

// The registration program installed with the host programs, beside the one running; else
// the one on PATH.
std::string RegisterProgram() {
    // An empty folder means the running program's folder is unknown, so the bare name is left to
    // the PATH search.
    const std::string folder = win::ProgramFolder();
    if (!folder.empty()) {
        // A folder of "/" would otherwise give "//qzregsvr".
        std::string beside = win::FindProgram((folder == "/" ? "" : folder) + "/" + QZRegisterProgram);
        if (!beside.empty()) return beside;
    }
    return QZRegisterProgram;
}

}  // namespace

void TQZCommandRunner::StartProgram(const std::vector<std::string>& Argv) {
    // The thrown exception names the program and is caught in InvokeCommand, which shows it to the
    // user.
    if (!win::StartDetached(Argv)) throw rtl::Exception("Cannot start " + (Argv.empty() ? std::string() : Argv[0]));
}

// Returns false for commands that have no dialog, and InvokeCommand turns that into E_NOTIMPL.
bool TQZCommandRunner::RunDialog(TQZCommand Command, const rtl::TStringList& Files) {
    if (Command == cmdSetDateTime) {
        // OK applies the moment; the result of the dialog itself is not needed.
        TfmDateTime form(nullptr);
        form.Files.Assign(Files);
        // Prefills the dialog from the first selected file.
        form.LoadFromFirstFile();
        form.ShowModal();
        return true;
    }
    if (Command == cmdEncrypt) {
        TfmEncrypt form(nullptr);
        form.Files.Assign(Files);
        // OK counts only when the dialog lets it be pressed.
        if (form.ShowModal() == vcl::mrOk && form.btnEncrypt->Enabled()) form.EncryptFiles();
        return true;
    }
    if (Command == cmdDecrypt) {
        TfmDecrypt form(nullptr);
        form.Files.Assign(Files);
        if (form.ShowModal() == vcl::mrOk && form.btnDecrypt->Enabled()) form.DecryptFiles();
        return true;
    }
    return false;
}

TQZUtilities::TQZUtilities() = default;

// This only ever sets FFolderSelected. Each Initialize clears the flag before it adds paths.
void TQZUtilities::AddSelected(const std::string& Path) {
    if (shell::FolderExists(Path)) FFolderSelected = true;
    FSelectedFiles.Add(Path);
}

// An empty path list is rejected before the folder flag is touched.
HRESULT TQZUtilities::Initialize(const std::vector<std::string>& Paths) {
    if (Paths.empty()) return com::E_INVALIDARG;
    FFolderSelected = false;
    for (const auto& p : Paths) AddSelected(p);
    return com::S_OK;
}

HRESULT TQZUtilities::Initialize(com::IDataObject* Data) {
    if (!Data) return com::E_INVALIDARG;
    // Names are read whole: a path cut at a fixed length would name another file.
    std::vector<std::string> names;
    // Any result other than S_OK, including other success codes, is passed back, and nothing is
    // added.
    if (HRESULT hr = winshell::GetDroppedFiles(Data, names); hr != com::S_OK) return hr;
    FFolderSelected = false;
    for (const auto& p : names) AddSelected(p);
    return com::S_OK;
}

// An empty selection gives false. Otherwise every file needs a .OCX, .DLL or .EXE extension,
// matched without regard to case, or a shared-object name.
bool TQZUtilities::AllActiveX() const {
    if (FSelectedFiles.Count() == 0) return false;
    for (int i = 0; i < FSelectedFiles.Count(); ++i) {
        std::string ext = UpperExtension(FSelectedFiles[i]);
        if (ext != ".OCX" && ext != ".DLL" && ext != ".EXE" && !IsSharedObject(FSelectedFiles[i])) return false;
    }
    return true;
}

// An empty selection gives true, because the loop never runs.
bool TQZUtilities::AllEncrypted() const {
    for (int i = 0; i < FSelectedFiles.Count(); ++i)
        if (UpperExtension(FSelectedFiles[i]) != ".QZX") return false;
    return true;
}

HRESULT TQZUtilities::QueryContextMenu(HMENU Menu, uint32_t IndexMenu, uint32_t IdCmdFirst,
                                       uint32_t IdCmdLast, uint32_t Flags) {
    // When any of the four low flag bits is set without CMF_EXPLORE, returning 0 adds no items.
    if ((Flags & 0x0F) != 0 && (Flags & CMF_EXPLORE) == 0) return 0;
    if (!Menu) return com::E_INVALIDARG;
    // Identifiers past the shell's range would belong to another handler.
    if (IdCmdLast < IdCmdFirst || IdCmdLast - IdCmdFirst < kIdsUsed - 1) return 0;
    const uint32_t pos = MF_BYPOSITION;
    auto id = [&](uint32_t off) { return IdCmdFirst + off; };
    // Each submenu is filled before it is inserted, which hands it to its parent.
    HMENU sub = winshell::CreatePopupMenu();
    uint32_t n = 0;
    // kWindowsNT is true, so the date item is shown even when a folder is selected.
    if (!FFolderSelected || kWindowsNT) {
        winshell::InsertMenu(sub, n++, pos | MF_STRING, id(cmdSetDateTime), QZMenuTexts[cmdSetDateTime]);
        winshell::InsertMenu(sub, n++, pos | MF_SEPARATOR, id(kOffSepAfterDate), "");
    }
    HMENU caseMenu = winshell::CreatePopupMenu();
    // This walks the enum values from cmdLowerCase to cmdSentenceCase, so it relies on the four
    // case commands being contiguous.
    for (uint32_t c = cmdLowerCase, i = 0; c <= cmdSentenceCase; ++c, ++i)
        winshell::InsertMenu(caseMenu, i, pos | MF_STRING, id(c), QZMenuTexts[c]);
    winshell::InsertMenu(sub, n++, pos | MF_POPUP, id(kOffCaseMenu), "Change case", caseMenu);
    // The register submenu appears only when no folder is selected and every file looks like a
    // library or a program.
    if (!FFolderSelected && AllActiveX()) {
        winshell::InsertMenu(sub, n++, pos | MF_SEPARATOR, id(kOffSepBeforeRegister), "");
        HMENU reg = winshell::CreatePopupMenu();
        winshell::InsertMenu(reg, 0, pos | MF_STRING, id(cmdRegister), QZMenuTexts[cmdRegister]);
        winshell::InsertMenu(reg, 1, pos | MF_STRING, id(cmdUnregister), QZMenuTexts[cmdUnregister]);
        winshell::InsertMenu(sub, n++, pos | MF_POPUP, id(kOffRegisterMenu), "Register ActiveX", reg);
    }
    if (!FFolderSelected) {
        winshell::InsertMenu(sub, n++, pos | MF_SEPARATOR, id(kOffSepBeforeSecurity), "");
        HMENU sec = winshell::CreatePopupMenu();
        winshell::InsertMenu(sec, 0, pos | MF_STRING, id(cmdEncrypt), QZMenuTexts[cmdEncrypt]);
        // Decrypt stays visible but is grayed unless every selected file ends in .QZX.
        winshell::InsertMenu(sec, 1, pos | MF_STRING | (AllEncrypted() ? 0 : MF_GRAYED), id(cmdDecrypt),
                             QZMenuTexts[cmdDecrypt]);
        winshell::InsertMenu(sub, n++, pos | MF_POPUP, id(kOffSecurityMenu), "Security", sec);
    }
    // All three items go in at the same IndexMenu, and each insert pushes the one before it down.
    // The final order is: separator above, the submenu, then the separator below.
    winshell::InsertMenu(Menu, IndexMenu, pos | MF_SEPARATOR, id(kOffSepBelow), "");
    winshell::InsertMenu(Menu, IndexMenu, pos | MF_POPUP, id(kOffMainMenu), "QZ Utilities", sub);
    winshell::InsertMenu(Menu, IndexMenu, pos | MF_SEPARATOR, id(kOffSepAbove), "");
    // The number of identifiers used is handed back as the success value.
    return HRESULT(kIdsUsed);
}

HRESULT TQZUtilities::GetCommandString(uintptr_t IdCmd, uint32_t Type, uint32_t*, char* Name,
                                       uint32_t CchMax) {
    // Other request types succeed without touching Name.
    if (Type != GCS_VERBA && Type != GCS_HELPTEXTA) return com::S_OK;
    const char* text = "";
    // An unknown offset copies an empty string.
    if (IdCmd < cmdCount) text = Type == GCS_VERBA ? QZVerbs[IdCmd] : QZHelpTexts[IdCmd];
    if (Name && CchMax > 0) {
        // Text that is too long is cut so the terminator still fits. With CchMax 5, "QZEncrypt"
        // becomes "QZEn".
        size_t n = std::min<size_t>(std::strlen(text), CchMax - 1);
        std::memcpy(Name, text, n);
        Name[n] = '\0';
    }
    return com::S_OK;
}

void TQZUtilities::RegisterActiveX(bool Register) {
    TQZCommandRunner fallback;
    // When no Runner is injected, a local default runner is used for this call.
    TQZCommandRunner& runner = Runner ? *Runner : fallback;
    const std::string program = RegisterProgram();
    // One program is started per file, with "/u" added for unregistering. The first failed start
    // throws, so the files after it are not started.
    for (int i = 0; i < FSelectedFiles.Count(); ++i) {
        if (Register)
            runner.StartProgram({program, FSelectedFiles[i]});
        else
            runner.StartProgram({program, "/u", FSelectedFiles[i]});
    }
}

HRESULT TQZUtilities::InvokeCommand(const CMINVOKECOMMANDINFO& Info) {
    // No exception may reach the shell.
    try {
        // Only plain offsets in the low 16 bits are accepted. Any higher bit set makes the call
        // fail.
        if ((Info.lpVerb >> 16) != 0) return com::E_FAIL;
        TQZCommandRunner fallback;
        TQZCommandRunner& runner = Runner ? *Runner : fallback;
        switch (Info.lpVerb & 0xFFFF) {
            case cmdSetDateTime:
            case cmdEncrypt:
            case cmdDecrypt:
                if (!runner.RunDialog(TQZCommand(Info.lpVerb & 0xFFFF), FSelectedFiles))
                    return com::E_NOTIMPL;
                return com::S_OK;
            case cmdLowerCase: ChangeFileCase(Info.hwnd, FSelectedFiles, fcLowerCase); return com::S_OK;
            case cmdUpperCase: ChangeFileCase(Info.hwnd, FSelectedFiles, fcUpperCase); return com::S_OK;
            case cmdTitleCase: ChangeFileCase(Info.hwnd, FSelectedFiles, fcTitleCase); return com::S_OK;
            case cmdSentenceCase:
                ChangeFileCase(Info.hwnd, FSelectedFiles, fcSentenceCase);
                return com::S_OK;
            case cmdRegister: RegisterActiveX(true); return com::S_OK;
            case cmdUnregister: RegisterActiveX(false); return com::S_OK;
            default: return com::E_INVALIDARG;
        }
    } catch (const std::exception& e) {
        // A batch ends at its first error; the user learns why.
        try {
            // This is wrapped so that a failure while showing the message still cannot escape to
            // the shell.
            vcl::ShowException(e);
        } catch (...) {
        }
        return com::E_FAIL;
    } catch (...) {
        return com::E_FAIL;
    }
}

// ---- registration ----------------------------------------------------------------------

TQZUtilitiesFactory::TQZUtilitiesFactory(com::TComServer& Server, ObjectCreator Create)
    : com::TComObjectFactory(Server, std::move(Create), CLSID_QZUtilities, "QZUtilities", "",
                             com::TThreadingModel::tmApartment) {}

void TQZUtilitiesFactory::UpdateRegistry(bool doRegister) {
    const std::string handlerKey = "\\ContextMenuHandlers\\QZUtilities";
    // This text is written both as the handler value and as the approved-list key.
    const std::string classText = com::GUIDToString(ClassID());
    // The program identifier: the type library's name, a dot and the class name.
    const std::string progID =
        ComServer().TypeLib() ? ComServer().TypeLib()->name + "." + ClassName() : std::string();
    if (doRegister) {
        // The base class registers the class first, and the ProgID written here then points back
        // to it.
        com::TComObjectFactory::UpdateRegistry(true);
        if (!progID.empty()) {
            WriteClassValue("\\ProgID", progID);
            win::TRegistry reg;
            reg.SetRootKey(win::HKEY_CLASSES_ROOT);
            if (!reg.OpenKey("\\" + progID, true)) throw rtl::Exception("Error creating system registry entry");
            reg.WriteString("", Description());
            if (!reg.OpenKey("CLSID", true)) throw rtl::Exception("Error creating system registry entry");
            reg.WriteString("", classText);
        }
        // The parent keys get an empty default value. Only the two handler keys hold the class
        // identifier.
        struct Key {
            const char* path;
            bool handler;
        } keys[] = {{"*\\shellex", false},
                    {"*\\shellex\\ContextMenuHandlers", false},
                    {"*\\shellex\\ContextMenuHandlers\\QZUtilities", true},
                    {"Folder\\shellex", false},
                    {"Folder\\shellex\\ContextMenuHandlers", false},
                    {"Folder\\shellex\\ContextMenuHandlers\\QZUtilities", true}};
        // Any rtl::Exception raised here is rethrown with one common message. Other exception
        // types pass through unchanged.
        try {
            for (const auto& k : keys) {
                win::TRegistry reg;
                reg.SetRootKey(win::HKEY_CLASSES_ROOT);
                if (!reg.OpenKey(std::string("\\") + k.path, true))
                    throw rtl::Exception("Error creating system registry entry");
                reg.WriteString("", k.handler ? classText : "");
            }
            if (kWindowsNT) {
                win::TRegistry reg;
                reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
                // The second OpenKey is relative to the first, so it opens the "Approved" key
                // beneath it.
                if (!reg.OpenKey("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions", true) ||
                    !reg.OpenKey("Approved", true))
                    throw rtl::Exception("Error creating system registry entry");
                reg.WriteString(classText, "Set file date/time context menu");
            }
        } catch (const rtl::Exception&) {
            throw rtl::Exception("Error creating system registry entry");
        }
    } else {
        // Only the handler keys are removed, and the shellex parents stay. A failure under one
        // root is ignored so that the other root is still tried.
        for (const char* root : {"*\\shellex", "Folder\\shellex"}) {
            try {
                win::TRegistry reg;
                reg.SetRootKey(win::HKEY_CLASSES_ROOT);
                reg.DeleteKey(std::string("\\") + root + handlerKey);
            } catch (const rtl::Exception&) {
            }
        }
        if (!progID.empty()) {
            win::TRegistry reg;
            reg.SetRootKey(win::HKEY_CLASSES_ROOT);
            reg.DeleteKey("\\" + progID);
        }
        // The base unregistration runs last, the reverse of the registration order.
        com::TComObjectFactory::UpdateRegistry(false);
    }
}

}  // namespace utilities
