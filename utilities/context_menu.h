// The context-menu handler of the file utilities: the "QZ Utilities" submenu for a
// selection of files or folders, its verbs and help texts, its commands, and the
// registration of the handler for every file and every folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/comserv.h"
#include "platform/rtl/classes.h"
#include "platform/com/dataobj.h"
#include "platform/shell/shcontextmenu.h"
#include "platform/shell/shlobj.h"

namespace utilities {

using winshell::HMENU;
using winshell::MF_BYPOSITION;
using winshell::MF_GRAYED;
using winshell::MF_POPUP;
using winshell::MF_SEPARATOR;
using winshell::MF_STRING;
constexpr uint32_t CMF_NORMAL = 0x0, CMF_DEFAULTONLY = 0x1, CMF_VERBSONLY = 0x2, CMF_EXPLORE = 0x4,
                   CMF_NOVERBS = 0x8;
constexpr uint32_t GCS_VERBA = 0x0, GCS_HELPTEXTA = 0x1, GCS_VALIDATEA = 0x2;

struct CMINVOKECOMMANDINFO {
    winshell::HWND hwnd = nullptr;
    // A command offset in the low word, or (high word set) a verb as text.
    uintptr_t lpVerb = 0;
};

enum TQZCommand {
    cmdSetDateTime = 0, cmdLowerCase, cmdUpperCase, cmdTitleCase, cmdSentenceCase, cmdRegister,
    cmdUnregister, cmdEncrypt, cmdDecrypt, cmdCount
};

// What the commands that need a dialog or another program do; replaceable for tests and
// for hosts that run them their own way.
struct TQZCommandRunner {
    virtual ~TQZCommandRunner() = default;
    // Starts the registration program with an argument vector, without waiting.
    virtual void StartProgram(const std::vector<std::string>& Argv);
    // The date, encrypt and decrypt commands, asking through the dialog service; false for
    // any other command.
    virtual bool RunDialog(TQZCommand Command, const rtl::TStringList& Files);
};

class TQZUtilities {
public:
    TQZUtilities();
    // The selection: full paths of files and folders.
    com::HRESULT Initialize(const std::vector<std::string>& Paths);
    // The selection as the shell hands it over: a data object with a dropped-file list.
    com::HRESULT Initialize(com::IDataObject* Data);
    com::HRESULT QueryContextMenu(HMENU Menu, uint32_t IndexMenu, uint32_t IdCmdFirst,
                                  uint32_t IdCmdLast, uint32_t Flags);
    com::HRESULT InvokeCommand(const CMINVOKECOMMANDINFO& Info);
    com::HRESULT GetCommandString(uintptr_t IdCmd, uint32_t Type, uint32_t* Reserved, char* Name,
                                  uint32_t CchMax);
    com::HRESULT HandleMenuMsg(uint32_t, uintptr_t, intptr_t) { return com::S_OK; }

    const rtl::TStringList& SelectedFiles() const { return FSelectedFiles; }
    bool FolderSelected() const { return FFolderSelected; }
    TQZCommandRunner* Runner = nullptr;  // none: the default runner

private:
    void AddSelected(const std::string& Path);
    bool AllActiveX() const;
    bool AllEncrypted() const;
    void RegisterActiveX(bool Register);

    rtl::TStringList FSelectedFiles;
    bool FFolderSelected = false;
};

extern const char* const QZMenuTexts[cmdCount];
extern const char* const QZVerbs[cmdCount];
extern const char* const QZHelpTexts[cmdCount];

// {FE5B9106-389C-11D3-80B0-00C04F681584}
extern const com::CLSID CLSID_QZUtilities;
// The program that registers ActiveX libraries here.
extern const char* const QZRegisterProgram;

class TQZUtilitiesFactory : public com::TComObjectFactory {
public:
    TQZUtilitiesFactory(com::TComServer& Server, ObjectCreator Create);
    void UpdateRegistry(bool doRegister) override;
};

}  // namespace utilities
