/*
 * Supplies the archive and folder dialogs and a message pump to a TQZUnZip through its callbacks.
 * Each dialog starts in a folder that exists, falling back to the current folder or "/", and
 * yields an empty string when cancelled.
 */
#include "archive/user_choice.h"

#include <filesystem>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/forms.h"
#include "platform/rtl/threads.h"
#include "explorer/shelldialogs.h"

namespace archive {

namespace {

std::string currentFolder() {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    // When the working directory cannot be read, the error code is set instead of an exception
    // being thrown, and "/" is used.
    return ec ? std::string("/") : cwd;
}

}  // namespace

std::string AskForZipFile(const std::string& hint) {
    vcl::TSaveDialog dialog(nullptr);
    dialog.Title = "Open a Zip File";
    dialog.Filter = "Zip Files (*.ZIP)|*.zip|SFX Files (*.EXE)|*.exe|Jar Files (*.JAR)|*.jar|All Files (*.*)|*.*";
    const std::string folder = rtl::ExtractFilePath(hint);
    dialog.InitialDir = !folder.empty() && rtl::DirectoryExists(folder) ? folder : std::string("/");
    return dialog.Execute() ? dialog.FileName : std::string();
}

std::string AskForFolder(const std::string& start) {
    shell::TQZSelectDirectory dialog;
    dialog.AllowDirectoryCreate = true;
    dialog.Directory = !start.empty() && rtl::DirectoryExists(start) ? start : currentFolder();
    if (!dialog.Execute() || dialog.Directory.empty()) return {};
    return dialog.Directory;
}

void LendUserInterface(zip::TQZUnZip& z) {
    z.OnAskForZipFile = AskForZipFile;
    z.OnAskForFolder = AskForFolder;
    // only the UI thread has windows
    z.OnProcessMessages = [] {
        if (vcl::IsMainThread()) vcl::Application().ProcessMessages();
    };
}

}  // namespace archive
