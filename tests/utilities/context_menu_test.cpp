// The context-menu handler: the menu for each kind of selection, flags, verbs and help
// texts, commands, and the registration keys it adds and removes.
#include "utilities/context_menu.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/com/comobj.h"
#include "platform/shell/dropfiles.h"
#include "platform/win/registry.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;
using namespace utilities;

namespace {

// Stands in for the handler's runner: it records each program's argument list and each dialog's
// command instead of starting anything, and every dialog reports success.
struct RecordingRunner : TQZCommandRunner {
    std::vector<std::vector<std::string>> Started;
    std::vector<TQZCommand> Dialogs;
    void StartProgram(const std::vector<std::string>& argv) override { Started.push_back(argv); }
    bool RunDialog(TQZCommand c, const rtl::TStringList&) override {
        Dialogs.push_back(c);
        return true;
    }
};

class ContextMenuTest : public ::testing::Test {
protected:
    qztest::TempDir dir;
    // Writes a one-byte file and returns its path, so that each selection names files that really
    // exist.
    std::string File(const std::string& name) {
        std::ofstream(dir.file(name)) << "x";
        return dir.file(name);
    }
    // Builds a handler on the selection and a popup holding Open (id 1) and Properties (id 2),
    // then asks the handler to insert at position 1 with ids from 100 to 0x7FFF. The result is the
    // menu as DescribeMenu text: "[id] text" for each item, with submenu items indented two
    // spaces. The HRESULT is passed out when asked for.
    std::string Menu(const std::vector<std::string>& paths, uint32_t flags = CMF_NORMAL,
                     com::HRESULT* result = nullptr) {
        TQZUtilities h;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_EQ(h.Initialize(paths), com::S_OK);
        HMENU menu = winshell::CreatePopupMenu();
        winshell::InsertMenuItem(menu, 0, 1, "Open");
        winshell::InsertMenuItem(menu, 1, 2, "Properties");
        com::HRESULT r = h.QueryContextMenu(menu, 1, 100, 0x7FFF, flags);
        if (result) *result = r;
        std::string text = winshell::DescribeMenu(menu);
        winshell::DestroyMenu(menu);
        return text;
    }
};

// The first %s takes kRegister or nothing; the second takes " (grayed)" or nothing after Decrypt.
// The commands take ids 100 to 108, and separators and submenus take 109 to 117. That is 18 ids,
// the 18 that QueryContextMenu returns.
const char* kFileMenu =
    "[1] Open\n"
    "[117] ----\n"
    "[116] QZ Utilities\n"
    "  [100] Set file date/time...\n"
    "  [109] ----\n"
    "  [110] Change case\n"
    "    [101] Lower case\n"
    "    [102] Upper case\n"
    "    [103] Title case\n"
    "    [104] Sentence case\n"
    "%s"
    "  [113] ----\n"
    "  [114] Security\n"
    "    [107] Encrypt...\n"
    "    [108] Decrypt...%s\n"
    "[115] ----\n"
    "[2] Properties\n";

// The Register ActiveX submenu, with its separator, inserted into kFileMenu for selections of
// libraries only.
const char* kRegister =
    "  [111] ----\n"
    "  [112] Register ActiveX\n"
    "    [105] Register...\n"
    "    [106] Unregister...\n";

// Register appears only when every file is a library kind: ocx, dll or exe in any case, or a
// lib*.so name, plain or with numeric version parts. Mixing in a text file, or a trailing dot,
// letters in the version, or a bare ".so", drops it. Decrypt is enabled only when every file ends
// in .qzx, in any case.
TEST_F(ContextMenuTest, MenuForEachKindOfSelection) {
    fs::create_directory(dir.file("folder"));
    struct Case {
        std::vector<std::string> files;
        bool activeX;
        bool decrypt;
    } cases[] = {
        {{"a.txt"}, false, false},
        {{"a.ocx", "b.txt"}, false, false},
        {{"a.ocx", "b.DLL", "c.Exe"}, true, false},
        // This platform's libraries, plain and versioned, beside the Windows kinds.
        {{"libqz.so", "libx.so.1", "liby.so.1.2.3", "a.dll"}, true, false},
        {{"libx.so.", "b.so"}, false, false},
        {{"libx.so.1a"}, false, false},
        {{"notes.sorted"}, false, false},
        {{".so"}, false, false},
        {{"a.QZX", "b.qzx"}, false, true},
        {{"a.qzx", "b.txt"}, false, false},
        {{"noext"}, false, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> paths;
        for (const auto& f : c.files) paths.push_back(File(f));
        com::HRESULT r = 0;
        std::string got = Menu(paths, CMF_NORMAL, &r);
        // The result stays 18 even when the Register block is left out, so its ids are counted
        // whether or not they appear.
        EXPECT_EQ(r, 18);
        EXPECT_EQ(got, rtl::Format(kFileMenu, c.activeX ? kRegister : "", c.decrypt ? "" : " (grayed)"))
            << c.files[0];
    }
    // A folder: the date command and the case commands only.
    EXPECT_EQ(Menu({dir.file("folder"), File("x.ocx")}),
              "[1] Open\n[117] ----\n[116] QZ Utilities\n"
              "  [100] Set file date/time...\n  [109] ----\n  [110] Change case\n"
              "    [101] Lower case\n    [102] Upper case\n    [103] Title case\n    [104] Sentence case\n"
              "[115] ----\n[2] Properties\n");
}

// CMF_DEFAULTONLY, CMF_VERBSONLY and CMF_NOVERBS each leave the menu untouched and return 0.
// CMF_EXPLORE adds the items even when combined with two of them, and so does 0x10 alone.
TEST_F(ContextMenuTest, Flags) {
    std::string plain = Menu({File("a.txt")});
    struct Case {
        uint32_t flags;
        bool added;
    } cases[] = {{CMF_NORMAL, true},      {CMF_DEFAULTONLY, false},
                 {CMF_VERBSONLY, false},  {CMF_NOVERBS, false},
                 {CMF_EXPLORE, true},     {CMF_EXPLORE | CMF_DEFAULTONLY | CMF_NOVERBS, true},
                 {0x10, true}};
    for (const auto& c : cases) {
        com::HRESULT r = -1;
        std::string got = Menu({File("a.txt")}, c.flags, &r);
        EXPECT_EQ(r, c.added ? 18 : 0) << c.flags;
        EXPECT_EQ(got, c.added ? plain : "[1] Open\n[2] Properties\n") << c.flags;
    }
    // Too few identifiers left: nothing is added.
    TQZUtilities h;
    h.Initialize({File("a.txt")});
    HMENU m = winshell::CreatePopupMenu();
    EXPECT_EQ(h.QueryContextMenu(m, 0, 100, 110, CMF_NORMAL), 0);
    EXPECT_EQ(winshell::GetMenuItemCount(m), 0);
    winshell::DestroyMenu(m);
}

// Command offsets 0 to 8 map, in order, to these verbs and help texts.
TEST_F(ContextMenuTest, VerbsAndHelpTexts) {
    TQZUtilities h;
    const char* verbs[] = {"QZSetDateTime",     "QZSetLowercase",      "QZSetUppercase",
                           "QZSetTitlecase",    "QZSentenceCase",      "QZRegisterActiveX",
                           "QZUnregisterActiveX", "QZEncrypt",         "QZDecrypt"};
    const char* help[] = {"Set the date/time for the selected files",
                          "Change the case of the selected files to lower case",
                          "Change the case of the selected files to upper case",
                          "Change the case of the selected files to title case",
                          "Change the case of the selected files to sentence case",
                          "Register Active X dll, ocx or exe",
                          "Unregister Active X dll, ocx or exe",
                          "Encrypt selected files",
                          "Decrypt selected files"};
    char buf[128];
    for (uintptr_t i = 0; i < 9; ++i) {
        EXPECT_EQ(h.GetCommandString(i, GCS_VERBA, nullptr, buf, sizeof buf), com::S_OK);
        EXPECT_STREQ(buf, verbs[i]);
        EXPECT_EQ(h.GetCommandString(i, GCS_HELPTEXTA, nullptr, buf, sizeof buf), com::S_OK);
        EXPECT_STREQ(buf, help[i]);
    }
    // GCS_VALIDATEA returns S_OK and leaves the buffer as it was. Offset 9, past the last command,
    // yields an empty string, also with S_OK.
    std::memcpy(buf, "unchanged", 10);
    EXPECT_EQ(h.GetCommandString(0, GCS_VALIDATEA, nullptr, buf, sizeof buf), com::S_OK);
    EXPECT_STREQ(buf, "unchanged");
    EXPECT_EQ(h.GetCommandString(9, GCS_VERBA, nullptr, buf, sizeof buf), com::S_OK);
    EXPECT_STREQ(buf, "");
    // Short buffers: cut, terminator included.
    char small[8];
    // Filling with 'z' shows which bytes get written. A size of 5 gives "QZEn" plus the
    // terminator, and small[5], the sixth byte, keeps its 'z'.
    std::memset(small, 'z', sizeof small);
    EXPECT_EQ(h.GetCommandString(7, GCS_VERBA, nullptr, small, 5), com::S_OK);
    EXPECT_STREQ(small, "QZEn");
    EXPECT_EQ(small[5], 'z');
    // A size of 1 leaves room only for the terminator, and a null buffer with size 0 is accepted.
    EXPECT_EQ(h.GetCommandString(7, GCS_VERBA, nullptr, small, 1), com::S_OK);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(h.GetCommandString(7, GCS_VERBA, nullptr, nullptr, 0), com::S_OK);
}

TEST_F(ContextMenuTest, InvokeCommand) {
    std::string a = File("my lib.ocx");
    std::string b = File("Other.DLL");
    TQZUtilities h;
    RecordingRunner runner;
    h.Runner = &runner;
    h.Initialize({a, b});
    struct Case {
        uintptr_t verb;
        com::HRESULT result;
    } cases[] = {{5, com::S_OK}, {6, com::S_OK}, {0, com::S_OK}, {7, com::S_OK}, {8, com::S_OK},
                 {9, com::E_INVALIDARG}, {0xFFFF, com::E_INVALIDARG},
                 {reinterpret_cast<uintptr_t>("QZEncrypt"), com::E_FAIL}};
    // Offsets 5 and 6 start qzregsvr once per selected file, with unregistering adding /u. Offsets
    // 0, 7 and 8 open dialogs, and 9 and 0xFFFF fall outside the commands. A string pointer given
    // as the verb is refused with E_FAIL.
    for (const auto& c : cases) EXPECT_EQ(h.InvokeCommand({nullptr, c.verb}), c.result) << c.verb;
    // Register runs before unregister, and within each the files come in selection order. The path
    // with a space stays a single argument, with no quoting.
    EXPECT_EQ(runner.Started, (std::vector<std::vector<std::string>>{
                                  {"qzregsvr", a}, {"qzregsvr", b}, {"qzregsvr", "/u", a}, {"qzregsvr", "/u", b}}));
    EXPECT_EQ(runner.Dialogs, (std::vector<TQZCommand>{cmdSetDateTime, cmdEncrypt, cmdDecrypt}));

    // Upper case needs no runner: it renames the files in place, extensions included.
    EXPECT_EQ(h.InvokeCommand({nullptr, cmdUpperCase}), com::S_OK);
    EXPECT_TRUE(fs::exists(dir.file("MY LIB.OCX")));
    EXPECT_TRUE(fs::exists(dir.file("OTHER.DLL")));
}

TEST_F(ContextMenuTest, NoExceptionLeavesInvokeCommand) {
    struct Throwing : TQZCommandRunner {
        void StartProgram(const std::vector<std::string>&) override { throw rtl::Exception("boom"); }
        bool RunDialog(TQZCommand, const rtl::TStringList&) override { throw std::runtime_error("x"); }
    } runner;
    TQZUtilities h;
    h.Runner = &runner;
    h.Initialize({File("a.dll")});
    // Both an rtl::Exception and a std::exception thrown by the runner come back as E_FAIL. An
    // empty selection is refused by Initialize.
    EXPECT_EQ(h.InvokeCommand({nullptr, cmdRegister}), com::E_FAIL);
    EXPECT_EQ(h.InvokeCommand({nullptr, cmdEncrypt}), com::E_FAIL);
    EXPECT_EQ(TQZUtilities().Initialize({}), com::E_INVALIDARG);
}

TEST(QZUtilitiesRegistration, KeysAddedAndRemoved) {
    win::SetRegistryMode(win::RegistryMode::InMemory);
    win::ClearMemoryRegistry();
    com::TComServer server("/lib/QZUtils.so");
    // The factory's creation function returns nullptr, because this test only registers and
    // unregisters.
    TQZUtilitiesFactory factory(server, [] { return nullptr; });
    ASSERT_EQ(server.RegisterServer(), com::S_OK) << server.LastError();

    const std::string clsid = "{FE5B9106-389C-11D3-80B0-00C04F681584}";
    struct Key {
        const char* path;
        std::string value;
    } keys[] = {{"\\*\\shellex", ""},
                {"\\*\\shellex\\ContextMenuHandlers", ""},
                {"\\*\\shellex\\ContextMenuHandlers\\QZUtilities", clsid},
                {"\\Folder\\shellex", ""},
                {"\\Folder\\shellex\\ContextMenuHandlers", ""},
                {"\\Folder\\shellex\\ContextMenuHandlers\\QZUtilities", clsid},
                {"\\CLSID\\{FE5B9106-389C-11D3-80B0-00C04F681584}\\InprocServer32", "/lib/QZUtils.so"}};
    // The handler is listed under both * (every file) and Folder, and InprocServer32's default
    // value is the server's path.
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CLASSES_ROOT);
    for (const auto& k : keys) {
        ASSERT_TRUE(reg.OpenKeyReadOnly(k.path)) << k.path;
        EXPECT_EQ(reg.ReadString(""), k.value) << k.path;
    }
    win::TRegistry lm;
    lm.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(lm.OpenKeyReadOnly("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved"));
    EXPECT_EQ(lm.ReadString(clsid), "Set file date/time context menu");

    // Unregistering removes the handler's own keys and its CLSID. The ContextMenuHandlers parents
    // and the Approved value remain.
    ASSERT_EQ(server.UnregisterServer(), com::S_OK) << server.LastError();
    EXPECT_FALSE(reg.KeyExists("\\*\\shellex\\ContextMenuHandlers\\QZUtilities"));
    EXPECT_FALSE(reg.KeyExists("\\Folder\\shellex\\ContextMenuHandlers\\QZUtilities"));
    EXPECT_TRUE(reg.KeyExists("\\*\\shellex\\ContextMenuHandlers"));
    EXPECT_TRUE(reg.KeyExists("\\Folder\\shellex\\ContextMenuHandlers"));
    EXPECT_FALSE(reg.KeyExists("\\CLSID\\" + clsid));
    ASSERT_TRUE(lm.OpenKeyReadOnly("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved"));
    EXPECT_TRUE(lm.ValueExists(clsid));
    // Unregistering twice is harmless.
    EXPECT_EQ(server.UnregisterServer(), com::S_OK);
}

TEST(QZUtilitiesLibrary, RegistersCreatesAndUnregisters) {
    win::SetRegistryMode(win::RegistryMode::InMemory);
    win::ClearMemoryRegistry();
    // RTLD_LOCAL keeps the library's symbols out of the global namespace, so the lookups below see
    // only what it exports.
    void* lib = dlopen(QZUTILS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto reg = reinterpret_cast<com::HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
    auto unreg = reinterpret_cast<com::HRESULT (*)()>(dlsym(lib, "DllUnregisterServer"));
    auto canUnload = reinterpret_cast<com::HRESULT (*)()>(dlsym(lib, "DllCanUnloadNow"));
    auto getClass = reinterpret_cast<com::HRESULT (*)(const com::CLSID&, const com::IID&, void**)>(
        dlsym(lib, "DllGetClassObject"));
    ASSERT_TRUE(reg && unreg && canUnload && getClass);
    // A C++ symbol of the handler class, its constructor, is not visible from outside.
    EXPECT_EQ(dlsym(lib, "_ZN9utilities12TQZUtilitiesC1Ev"), nullptr);  // nothing else exported

    ASSERT_EQ(reg(), com::S_OK);
    win::TRegistry r;
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    const std::string clsid = "{FE5B9106-389C-11D3-80B0-00C04F681584}";
    ASSERT_TRUE(r.OpenKeyReadOnly("\\CLSID\\" + clsid + "\\ProgID"));
    EXPECT_EQ(r.ReadString(""), "QZUtils.QZUtilities");
    ASSERT_TRUE(r.OpenKeyReadOnly("\\CLSID\\" + clsid + "\\InprocServer32"));
    EXPECT_NE(r.ReadString("").find("QZUtils.so"), std::string::npos);
    EXPECT_EQ(r.ReadString("ThreadingModel"), "Apartment");
    ASSERT_TRUE(r.OpenKeyReadOnly("\\QZUtils.QZUtilities\\CLSID"));
    EXPECT_EQ(r.ReadString(""), clsid);
    ASSERT_TRUE(r.OpenKeyReadOnly("\\*\\shellex\\ContextMenuHandlers\\QZUtilities"));
    EXPECT_EQ(r.ReadString(""), clsid);

    com::IClassFactory* factory = nullptr;
    ASSERT_EQ(getClass(utilities::CLSID_QZUtilities, com::IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              com::S_OK);
    com::IUnknown* obj = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, com::IID_IUnknown, reinterpret_cast<void**>(&obj)), com::S_OK);
    // While the object and the factory are held, the library reports it cannot unload. Once both
    // are released, it can.
    EXPECT_EQ(canUnload(), com::S_FALSE);
    obj->Release();
    factory->Release();
    EXPECT_EQ(canUnload(), com::S_OK);

    ASSERT_EQ(unreg(), com::S_OK);
    EXPECT_FALSE(r.KeyExists("\\CLSID\\" + clsid));
    EXPECT_FALSE(r.KeyExists("\\QZUtils.QZUtilities"));
    EXPECT_FALSE(r.KeyExists("\\Folder\\shellex\\ContextMenuHandlers\\QZUtilities"));
    dlclose(lib);
}

// The shell's way in: the class created through COM, the selection handed over in a data
// object as a dropped-file list, the menu, verbs and a command through the interfaces.
TEST(QZUtilitiesLibrary, ShellInterfacesThroughComAndADataObject) {
    win::SetRegistryMode(win::RegistryMode::InMemory);
    win::ClearMemoryRegistry();
    qztest::TempDir dir;
    // A path longer than the shell's fixed buffers is read whole.
    const std::string longDir = dir.file(std::string(200, 'd'));
    fs::create_directories(longDir + "/" + std::string(100, 'e'));
    const std::string longFile = longDir + "/" + std::string(100, 'e') + "/name.txt";
    std::ofstream(longFile) << "x";
    void* lib = dlopen(QZUTILS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    ASSERT_EQ(reinterpret_cast<com::HRESULT (*)()>(dlsym(lib, "DllRegisterServer"))(), com::S_OK);
    {
        com::ComPtr<winshell::IShellExtInit> init;
        ASSERT_EQ(com::CoCreateInstance(utilities::CLSID_QZUtilities, nullptr, winshell::IID_IShellExtInit,
                                        init.putVoid()),
                  com::S_OK);
        // A null data object is refused.
        EXPECT_EQ(init->Initialize(nullptr, nullptr, 0), com::E_INVALIDARG);
        // A data object without a file list: its failure comes back unchanged.
        struct TNoFiles final : com::TRefCounted, com::IDataObject {
            com::HRESULT QueryInterface(const com::IID&, void** ppv) override {
                *ppv = nullptr;
                return com::E_NOINTERFACE;
            }
            com::ULONG AddRef() override { return DoAddRef(); }
            com::ULONG Release() override { return DoRelease(); }
            com::HRESULT GetData(const com::FORMATETC*, com::STGMEDIUM*) override { return com::DV_E_FORMATETC; }
            com::HRESULT GetDataHere(const com::FORMATETC*, com::STGMEDIUM*) override { return com::E_NOTIMPL; }
            com::HRESULT QueryGetData(const com::FORMATETC*) override { return com::DV_E_FORMATETC; }
            com::HRESULT GetCanonicalFormatEtc(const com::FORMATETC*, com::FORMATETC*) override { return com::E_NOTIMPL; }
            com::HRESULT SetData(const com::FORMATETC*, com::STGMEDIUM*, com::BOOL) override { return com::E_NOTIMPL; }
            com::HRESULT EnumFormatEtc(uint32_t, void**) override { return com::E_NOTIMPL; }
            com::HRESULT DAdvise(const com::FORMATETC*, uint32_t, void*, com::DWORD*) override { return com::E_NOTIMPL; }
            com::HRESULT DUnadvise(com::DWORD) override { return com::E_NOTIMPL; }
            com::HRESULT EnumDAdvise(void**) override { return com::E_NOTIMPL; }
        };
        // TNoFiles answers every GetData with DV_E_FORMATETC, and Initialize returns that code as
        // it is.
        com::ComPtr<TNoFiles> none(new TNoFiles);
        EXPECT_EQ(init->Initialize(nullptr, none.get(), 0), com::DV_E_FORMATETC);

        com::ComPtr<com::IDataObject> data;
        // The file list is wrapped as a dropped-file list, in the same way the shell hands over a
        // selection.
        ASSERT_EQ(winshell::CreateFileDataObject({longFile}, data.put()), com::S_OK);
        ASSERT_EQ(init->Initialize(nullptr, data.get(), 0), com::S_OK);
        auto menu2 = init.query<winshell::IContextMenu2>(winshell::IID_IContextMenu2);
        auto menu = init.query<winshell::IContextMenu>(winshell::IID_IContextMenu);
        ASSERT_TRUE(menu && menu2);
        // HandleMenuMsg accepts even an empty message with S_OK.
        EXPECT_EQ(menu2->HandleMenuMsg(0, 0, 0), com::S_OK);
        HMENU m = winshell::CreatePopupMenu();
        // With idCmdFirst at 1, every id is the fixture's id minus 99: the submenu is 1 + 16 = 17,
        // and Decrypt is 1 + 8 = 9, grayed because the file is not .qzx.
        EXPECT_EQ(menu->QueryContextMenu(m, 0, 1, 0x7FFF, CMF_NORMAL), 18);
        const std::string text = winshell::DescribeMenu(m);
        winshell::DestroyMenu(m);
        EXPECT_NE(text.find("[17] QZ Utilities\n"), std::string::npos) << text;
        EXPECT_NE(text.find("    [9] Decrypt... (grayed)\n"), std::string::npos) << text;
        char verb[32];
        EXPECT_EQ(menu->GetCommandString(cmdUpperCase, GCS_VERBA, nullptr, verb, sizeof verb), com::S_OK);
        EXPECT_STREQ(verb, "QZSetUppercase");

        winshell::CMINVOKECOMMANDINFO info;
        info.lpVerb = "QZSetUppercase";  // a verb as text is refused
        EXPECT_EQ(menu->InvokeCommand(&info), com::E_FAIL);
        EXPECT_EQ(menu->InvokeCommand(nullptr), com::E_INVALIDARG);
        // MAKEINTRESOURCE carries the command offset in the verb pointer. Only the file's name is
        // upper-cased; the folders in its path keep their lowercase names.
        info.lpVerb = winshell::MAKEINTRESOURCE(cmdUpperCase);
        EXPECT_EQ(menu->InvokeCommand(&info), com::S_OK);
        EXPECT_TRUE(fs::exists(longDir + "/" + std::string(100, 'e') + "/NAME.TXT"));
    }
    // Called after the block has closed, so every ComPtr has released its object before dlclose
    // unloads their code.
    ASSERT_EQ(reinterpret_cast<com::HRESULT (*)()>(dlsym(lib, "DllUnregisterServer"))(), com::S_OK);
    dlclose(lib);
}

}  // namespace
