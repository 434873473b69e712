// The Script Control stand-in: VBScript code is checked for syntax and its procedures listed.
// Nothing is ever executed; a syntax error is kept as the last error and raised from AddCode.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/sysutils.h"

namespace script {

RTL_EXCEPTION(EScriptError, rtl::Exception);

struct TScriptError {
    int Number = 0;  // the compiler's error number, 0 when there is none
    int Line = 0;    // 1-based
    int Column = 0;  // 0-based, as the control reports it
    std::string Description;
    std::string Text;  // the offending line
    void Clear() { *this = TScriptError(); }
};

struct TProcedure {
    std::string Name;
    int NumArgs = 0;
    bool HasReturnValue = false;  // a Function rather than a Sub
};

class TScriptControl {
public:
    std::string Language = "VBScript";
    // Drops all code, procedures and the last error.
    void Reset();
    // Checks the code and adds its global procedures; a syntax error is stored in Error and
    // raised as EScriptError with its description, and then adds nothing.
    void AddCode(const std::string& Code);
    const TScriptError& Error() const { return FError; }
    const std::vector<TProcedure>& Procedures() const { return FProcedures; }

private:
    TScriptError FError;
    std::vector<TProcedure> FProcedures;
};

// The syntax check alone: true when the code is valid VBScript; else the error.
bool CheckVBScript(const std::string& Code, TScriptError& Error, std::vector<TProcedure>* Procedures = nullptr);

}  // namespace script
