// A non-visual component that copies, moves, deletes or renames files and folders
// through the shell's file operation, with its confirmations, progress and undo.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/classes.h"

namespace shell {

enum class TQZOperation { foCopy, foDelete, foMove, foRename };
enum TQZOpFlag : unsigned {
    ofAllowUndo = 1u << 0,
    ofFilesOnly = 1u << 1,
    ofMultipleDests = 1u << 2,
    ofNoConfirmation = 1u << 3,
    ofNoConfirmNewDir = 1u << 4,
    ofRenameOnCollision = 1u << 5,
    ofSilent = 1u << 6,
    ofSimpleProgress = 1u << 7,
};
using TQZOpFlags = unsigned;  // a set of TQZOpFlag

class TQZFileOperation : public rtl::TComponent {
public:
    explicit TQZFileOperation(rtl::TComponent* owner = nullptr);

    rtl::TStringList& SourceFiles() { return FSourceFiles; }
    void SetSourceFiles(const rtl::TStringList& value) { FSourceFiles.Assign(value); }
    rtl::TStringList& Destination() { return FDestination; }
    void SetDestination(const rtl::TStringList& value) { FDestination.Assign(value); }
    TQZOperation FileOperation = TQZOperation::foCopy;
    TQZOpFlags OpFlags = ofAllowUndo;
    std::string ProgressTitle;

    void ResetOperation();
    bool Execute();
    // The lines, each ended by a zero byte, and one more zero byte.
    static std::vector<char> BuildDoubleNullList(const rtl::TStringList& strings);
    // The shell's flag word of a set.
    static unsigned ShellFlags(TQZOpFlags flags);

private:
    rtl::TStringList FSourceFiles;
    rtl::TStringList FDestination;
};

}  // namespace shell
