// Renames selected files and folders to their names in another letter case, through the
// shell namespace so that the shell's views follow.
#pragma once

#include <string>

#include "platform/rtl/classes.h"
#include "platform/shell/shlobj.h"

namespace utilities {

enum TFileNameCase { fcUpperCase = 0, fcLowerCase = 1, fcTitleCase = 2, fcSentenceCase = 3 };

std::string ExtractLastName(const std::string& Path);
// Every letter of the UTF-8 name changes, one character for one.
std::string ConvertCase(const std::string& Name, TFileNameCase Mode);
void ChangeFileCase(winshell::HWND Owner, const rtl::TStringList& Files, TFileNameCase Mode);

}  // namespace utilities
