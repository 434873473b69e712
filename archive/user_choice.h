// The dialogs the reader opens for a name given as "?": the archive to open and the
// folder to extract into; and the message loop it lets through during a long run.
#pragma once

#include <string>

#include "zip/unzip.h"

namespace archive {

// The archive file the user picks in the file-open dialog, starting in the folder of hint
// when that exists; empty when the dialog is cancelled.
std::string AskForZipFile(const std::string& hint);
// The folder the user picks in the folder selection dialog (new folders allowed), starting
// in start when that exists, else in the current folder; empty when cancelled.
std::string AskForFolder(const std::string& start);
// Lends the engine the class library's user interface: the two dialogs above for names given
// as "?", and the UI thread's message loop between files.
void LendUserInterface(zip::TQZUnZip& z);

}  // namespace archive
