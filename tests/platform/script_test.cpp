// The VBScript checker: a table of snippets with the compiler's verdicts, procedure lists,
// and code that would act on the world when run, which is checked and never run.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/script/scriptcontrol.h"
#include "test_support/temp_dir.h"

namespace {

using script::TScriptControl;

// One snippet for the checker together with the compile error it must raise: Line is the 1-based
// line of the error and Description its exact text.
struct Case {
    const char* Code;
    int Line;  // 0: valid
    const char* Description;
};

// Grouped by what they exercise. Each snippet is checked alone in a fresh control, so names
// declared in one cannot clash with another's.
const Case Cases[] = {
    // valid statements
    {"", 0, ""},
    {"' only a comment\r\nRem another\r\n", 0, ""},
    {"Option Explicit\r\nDim a, b(3), c()\r\na = 1 : b(0) = \"x\"", 0, ""},
    {"Const Pi = 3.14, Name = \"n\"\r\nx = &HFF + &O17 + 1.5E3 + .5", 0, ""},
    {"Sub Main\r\n  MsgBox \"Hello\", 0, \"Title\"\r\nEnd Sub", 0, ""},
    {"Function F(ByVal a, ByRef b, c())\r\n  F = a + b\r\nEnd Function", 0, ""},
    {"If a = 1 Then\r\n  b = 2\r\nElseIf a = 2 Then\r\n  b = 3\r\nElse\r\n  b = 4\r\nEnd If", 0, ""},
    {"If a Then b = 1 Else b = 2", 0, ""},
    {"If a Then b = 1 : c = 2", 0, ""},
    {"For i = 1 To 10 Step 2\r\n  s = s & i\r\nNext", 0, ""},
    {"For Each f In fso.GetFolder(\".\").Files\r\n  n = n + 1\r\nNext", 0, ""},
    {"Do While i < 3\r\n  i = i + 1\r\nLoop\r\nDo\r\n  i = i - 1\r\nLoop Until i = 0", 0, ""},
    {"While x\r\n  x = False\r\nWend", 0, ""},
    {"Select Case x\r\n  Case 1, 2\r\n    y = 1\r\n  Case Else\r\n    y = 2\r\nEnd Select", 0, ""},
    {"With obj\r\n  .Name = \"a\"\r\n  .Go 1, 2\r\nEnd With", 0, ""},
    {"On Error Resume Next\r\nOn Error GoTo 0\r\nErr.Clear", 0, ""},
    {"Set o = New Thing\r\nSet o = Nothing\r\nCall o.Run(1, 2)", 0, ""},
    {"Class Thing\r\n  Private m\r\n  Public Default Property Get Value()\r\n    Value = m\r\n  End Property\r\n"
     "  Property Let Value(v)\r\n    m = v\r\n  End Property\r\n  Sub Class_Initialize\r\n  End Sub\r\nEnd Class", 0, ""},
    {"x = a And Not b Or c Xor d Eqv e Imp f\r\ny = -2 ^ 2 Mod 3 \\ 4 * 5 / 6\r\nz = a Is Nothing", 0, ""},
    {"x = \"say \"\"hi\"\"\" & #1/2/2000#", 0, ""},
    {"MsgBox \"a\" & _\r\n  \"b\", _\r\n  vbOK", 0, ""},
    {"Foo (1), 2\r\nFoo (1) + 2\r\nFoo(1)", 0, ""},
    {"ReDim Preserve a(n + 1)\r\nErase a", 0, ""},
    {"Sub S\r\n  Exit Sub\r\nEnd Sub\r\nFunction G()\r\n  Exit Function\r\nEnd Function", 0, ""},
    {"x = a(1)(2).b.c(3)\r\n[my var] = 1", 0, ""},
    {"Do\r\n  Exit Do\r\nLoop While True", 0, ""},
    // "_" glued to the token before it still continues the line
    {"x = \"a\" &_\r\n  \"b\"", 0, ""},
    {"Set s = GetObject(\"winmgmts:\")._\r\n  ExecQuery(\"Select * From Win32_Process\")", 0, ""},
    {"MsgBox \"a\",_\r\n  0", 0, ""},
    {"x = Foo(1)_ \t\r\n  + 2", 0, ""},
    {"x = \"a\"_\r\n  & \"b\"", 0, ""},
    {"x = Foo(_\r\n  1, 2)", 0, ""},
    {"x = Foo(1,_\r\n2)_\r\n", 0, ""},
    {"my_var_ = 1", 0, ""},
    // the value of a bracketed expression called
    {"Set p = (New P)(\"Bob\")", 0, ""},
    {"x = (a)(1)\r\ny = (a)(1)(2).b(3)\r\nz = ((a))(1).c", 0, ""},
    // a leading byte-order mark is not part of the text
    {"\xEF\xBB\xBFOption Explicit\r\nDim a", 0, ""},
    {"\xEF\xBB\xBFx = ", 1, "Expected expression"},
    {"x = 1\r\n\xEF\xBB\xBFy = 2", 0, ""},  // further on, identifier characters as before
    // constants from literals; Exit from what encloses it
    {"Const A = -1, B = \"s\", C = #1/2/2000#, D = True, E = (2), F = +1.5, G = Null, H = &HFF\r\nPrivate Const I = 1", 0, ""},
    {"Sub S\r\n  Const K = 1\r\n  For Each f In c\r\n    Do\r\n      If f Then Exit For Else Exit Do\r\n    Loop\r\n"
     "    Exit Sub\r\n  Next\r\nEnd Sub", 0, ""},
    {"Class C\r\n  Property Get P\r\n    Exit Property\r\n  End Property\r\nEnd Class\r\nFor i = 1 To 2 : Exit For : Next", 0, ""},
    // nesting errors
    {"Sub Main", 1, "Expected 'End'"},
    {"Sub Main\r\n  x = 1\r\n", 3, "Expected 'End'"},
    {"Sub Main\r\nEnd Function", 2, "Expected 'Sub'"},
    {"Function F\r\nEnd Sub", 2, "Expected 'Function'"},
    {"If a Then\r\n  b = 1\r\n", 3, "Expected 'End'"},
    {"Sub A\r\n  If x Then\r\nEnd Sub", 3, "Expected 'If'"},
    {"For i = 1 To 3\r\n  x = i\r\n", 3, "Expected 'Next'"},
    {"Do\r\n  x = 1\r\n", 3, "Expected 'Loop'"},
    {"While x\r\n", 2, "Expected 'Wend'"},
    {"Select Case x\r\nCase 1\r\nEnd If", 3, "Expected 'Select'"},
    {"With o\r\nEnd Sub", 2, "Expected 'With'"},
    {"Next", 1, "Unexpected 'Next'"},
    {"Loop", 1, "'loop' without 'do'"},
    {"End Sub", 1, "Expected statement"},
    {"Sub A\r\n  Sub B\r\n  End Sub\r\nEnd Sub", 2, "Expected statement"},
    {"Class C\r\n  x = 1\r\nEnd Class", 2, "Expected statement"},
    {"Property Get P\r\nEnd Property", 1, "Must be defined inside a Class"},
    // statement and expression errors
    {"x = ", 1, "Expected expression"},
    {"x = (1 + 2", 1, "Expected ')'"},
    {"If x Then\r\nElse\r\nIf y\r\nEnd If", 3, "Expected 'Then'"},
    {"For i = 1 10\r\nNext", 1, "Expected 'To'"},
    {"For Each f Of c\r\nNext", 1, "Expected 'In'"},
    {"Dim 1x", 1, "Expected identifier"},
    {"Dim a(n)", 1, "Expected integer constant"},
    {"Const C 5", 1, "Expected '='"},
    {"x = 1 2", 1, "Expected end of statement"},
    {"x = \"open", 1, "Unterminated string constant"},
    {"x = 1 ? 2", 1, "Invalid character"},
    {"x = &H", 1, "Invalid number"},
    {"Foo(1, 2)", 1, "Cannot use parentheses when calling a Sub"},
    {"Exit Select", 1, "Invalid 'exit' statement"},
    {"Set = 5", 1, "Expected identifier"},
    {"x = _\r\n  \r\ny = 1 +", 2, "Expected expression"},  // the continued line is empty
    {"x = 1 + _\r\n  2\r\ny = 1 +", 3, "Expected expression"},
    {"' comment with \"quote\r\nx = 1 ' trailing\r\ny = = 2", 3, "Expected expression"},
    {"Do While x Until y\r\nLoop", 1, "Expected 'While', 'Until' or end of statement"},
    {"Public Default Sub S\r\nEnd Sub", 1, ""},
    {"Private Default Function F\r\nEnd Function", 1, "'Default' specification must also specify 'Public'"},
    // refused as VBScript refuses them
    {"x = 1\r\nExit Sub", 2, "Invalid 'exit' statement"},
    {"If x Then Exit Function", 1, "Invalid 'exit' statement"},
    {"Sub S\r\n  Exit Function\r\nEnd Sub", 2, "Invalid 'exit' statement"},
    {"Function F\r\n  Exit Sub\r\nEnd Function", 2, "Invalid 'exit' statement"},
    {"Sub S\r\n  Exit Do\r\nEnd Sub", 2, "Invalid 'exit' statement"},
    {"Do\r\n  Exit For\r\nLoop", 2, "Invalid 'exit' statement"},
    {"Class C\r\n  Private Const A = 1\r\nEnd Class", 2, "Expected identifier"},
    {"Class C\r\n  Public Const A = 1\r\nEnd Class", 2, "Expected identifier"},
    {"Const A = Chr(13)", 1, "Expected literal constant"},
    {"Const A = 1, B = 1 + 2", 1, "Expected literal constant"},
    {"Const A = vbCrLf", 1, "Expected literal constant"},
    {"Const A = -x", 1, "Expected literal constant"},
    {"Sub S\r\n  Private Sub T\r\n  End Sub\r\nEnd Sub", 2, "Expected statement"},
    {"Sub S\r\n  Private Const A = 1\r\nEnd Sub", 2, "Expected statement"},
    {"x = 1 _ 2", 1, "Invalid character"},
    // one declaration of a name per scope; locals may take the names of globals
    {"Dim x\r\nDim x", 2, "Name redefined"},
    {"Dim a, b, A", 1, "Name redefined"},
    {"Function F\r\nEnd Function\r\nSub f\r\nEnd Sub", 3, "Name redefined"},
    {"Const C = 1\r\nDim c", 2, "Name redefined"},
    {"Dim S\r\nSub S\r\nEnd Sub", 2, "Name redefined"},
    {"Sub S(a, b)\r\n  Dim b\r\nEnd Sub", 2, "Name redefined"},
    {"Sub S(a, A)\r\nEnd Sub", 1, "Name redefined"},
    {"Class C\r\nEnd Class\r\nClass c\r\nEnd Class", 3, "Name redefined"},
    {"Class C\r\n  Private m\r\n  Public M\r\nEnd Class", 3, "Name redefined"},
    {"Class C\r\n  Property Get P\r\n  End Property\r\n  Property Get P\r\n  End Property\r\nEnd Class", 4,
     "Name redefined"},
    {"Class C\r\n  Dim P\r\n  Property Let P(v)\r\n  End Property\r\nEnd Class", 3, "Name redefined"},
    {"Dim x\r\nSub S(x)\r\n  Dim y\r\nEnd Sub\r\nSub T\r\n  Dim x, y\r\nEnd Sub\r\nReDim x(2)", 0, ""},
    {"Class C\r\n  Private v\r\n  Property Get V2\r\n  End Property\r\n  Property Let V2(a)\r\n  End Property\r\n"
     "  Property Set V2(a)\r\n  End Property\r\nEnd Class\r\nDim v, V2", 0, ""},
    // Option Explicit comes before every other statement
    {"x = 1\r\nOption Explicit", 2, "Expected statement"},
    {"' note\r\n\r\nOption Explicit\r\nDim a", 0, ""},
    {"Option Explicit\r\nOption Explicit", 2, "Expected statement"},
    {"Dim a : Option Explicit", 1, "Expected statement"},
    {"Sub S\r\n  Option Explicit\r\nEnd Sub", 2, "Expected statement"},
};

TEST(ScriptControl, SnippetTable) {
    for (const Case& c : Cases) {
        // A new control for each snippet keeps declarations and procedures from earlier snippets
        // out of the check.
        TScriptControl sc;
        sc.Reset();
        bool raised = false;
        try {
            sc.AddCode(c.Code);
        } catch (const script::EScriptError& e) {
            raised = true;
            // The exception's message must be the same text the control records as its error.
            EXPECT_EQ(e.Message, sc.Error().Description) << c.Code;
        }
        if (c.Line == 0 || c.Description[0] == 0) {
            EXPECT_FALSE(raised) << c.Code << " -> " << sc.Error().Line << ": " << sc.Error().Description;
            // A clean check leaves error number 0, and a refused one leaves a nonzero number.
            EXPECT_EQ(sc.Error().Number, 0);
        } else {
            EXPECT_TRUE(raised) << c.Code;
            EXPECT_EQ(sc.Error().Line, c.Line) << c.Code;
            EXPECT_EQ(sc.Error().Description, c.Description) << c.Code;
            EXPECT_NE(sc.Error().Number, 0);
        }
    }
}

// A script written with glued continuations, and the ways it is usually broken: each is
// caught on the line where it is.
TEST(ScriptControl, BrokenVariantsOfAScriptAreCaughtOnTheirLine) {
    // Eleven lines, three of them ending in a '_' glued to the token before it; the trailing
    // numbers are the lines that errors are reported on.
    const std::string good = "Option Explicit\r\n"                                 // 1
                             "Dim svc, msg\r\n"                                     // 2
                             "Set svc = GetObject(\"winmgmts:\")._\r\n"             // 3
                             "    ExecQuery(\"Select * From Win32_Process\")\r\n"  // 4
                             "msg = \"Found: \" &_\r\n"                             // 5
                             "    svc.Count\r\n"                                    // 6
                             "If msg <> \"\" Then\r\n"                              // 7
                             "    WScript.Echo Left(msg,_\r\n"                      // 8
                             "        10)\r\n"                                      // 9
                             "End If\r\n"                                           // 10
                             "x = 1\r\n";                                           // 11
    // Replaces the first occurrence of from. If from is absent, the expectation fails and the
    // script comes back unchanged, so a stale pattern cannot pass unnoticed.
    auto without = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    struct Variant {
        std::string Code;
        int Line;
        const char* Description;
    } const variants[] = {
        {good, 0, ""},
        {without("End If\r\n", ""), 11, "Expected 'End'"},
        {without("10)", "10"), 9, "Expected ')'"},
        {without("Win32_Process\")", "Win32_Process\""), 4, "Expected ')'"},
        {without("\"\" Then", "\"\" Than"), 7, "Expected 'Then'"},
        {without("\"Found: \"", "\"Found: "), 5, "Unterminated string constant"},
    };
    for (const Variant& v : variants) {
        // Each variant starts from a new control, so no error or declaration carries over from the
        // one before.
        TScriptControl sc;
        // The good script must pass; its error fields reach the failure message only if it does
        // not.
        if (v.Line == 0) {
            EXPECT_NO_THROW(sc.AddCode(v.Code)) << sc.Error().Line << ": " << sc.Error().Description;
            continue;
        }
        EXPECT_THROW(sc.AddCode(v.Code), script::EScriptError) << v.Code;
        EXPECT_EQ(sc.Error().Line, v.Line) << v.Code;
        EXPECT_EQ(sc.Error().Description, v.Description) << v.Code;
    }
}

// The numbers of VBScript's own table of compile errors, and the place of the second name.
TEST(ScriptControl, DeclarationErrorsCarryVBScriptsNumbers) {
    // Column is the zero-based offset within the line. The second x comes after two spaces and
    // 'Dim ', at 6, and Go after 'Sub ', at 4. The same snippet shapes appear in the table with
    // 'Name redefined' and 'Expected statement'.
    const struct {
        const char* Code;
        int Number, Line, Column;
    } cases[] = {
        {"Dim x\r\n  Dim x", 1041, 2, 6},
        {"Function Go\r\nEnd Function\r\nSub Go\r\nEnd Sub", 1041, 3, 4},
        {"x = 1\r\nOption Explicit", 1024, 2, 0},
    };
    for (const auto& c : cases) {
        TScriptControl sc;
        EXPECT_THROW(sc.AddCode(c.Code), script::EScriptError) << c.Code;
        EXPECT_EQ(sc.Error().Number, c.Number) << c.Code;
        EXPECT_EQ(sc.Error().Line, c.Line) << c.Code;
        EXPECT_EQ(sc.Error().Column, c.Column) << c.Code;
    }
}

// The error is found where ')' should be, at the end of 'b = (2', so the column is 6, that line's
// length. Text holds the source line without its line break.
TEST(ScriptControl, ErrorPositionAndText) {
    TScriptControl sc;
    EXPECT_THROW(sc.AddCode("a = 1\r\nb = (2\r\n"), script::EScriptError);
    EXPECT_EQ(sc.Error().Line, 2);
    EXPECT_EQ(sc.Error().Column, 6);
    EXPECT_EQ(sc.Error().Text, "b = (2");
    EXPECT_EQ(sc.Error().Number, 1006);
    // Reset clears the recorded error as well as the code.
    sc.Reset();
    EXPECT_EQ(sc.Error().Line, 0);
    EXPECT_EQ(sc.Error().Description, "");
}

// Only top-level procedures are listed. Inner belongs to class K and is left out, while the
// private Mid is kept, and the order is the order of declaration.
TEST(ScriptControl, ProceduresInDeclarationOrder) {
    TScriptControl sc;
    sc.AddCode("Function Zeta(a, b)\r\nEnd Function\r\nSub Alpha\r\nEnd Sub\r\n"
               "Class K\r\n  Sub Inner\r\n  End Sub\r\nEnd Class\r\nPrivate Sub Mid()\r\nEnd Sub\r\n");
    ASSERT_EQ(sc.Procedures().size(), 3u);
    EXPECT_EQ(sc.Procedures()[0].Name, "Zeta");
    EXPECT_EQ(sc.Procedures()[0].NumArgs, 2);
    // A Function returns a value and a Sub does not.
    EXPECT_TRUE(sc.Procedures()[0].HasReturnValue);
    EXPECT_EQ(sc.Procedures()[1].Name, "Alpha");
    EXPECT_FALSE(sc.Procedures()[1].HasReturnValue);
    EXPECT_EQ(sc.Procedures()[2].Name, "Mid");
    // More code adds to the list; code with an error adds nothing; Reset empties it.
    sc.AddCode("Sub Later\r\nEnd Sub");
    EXPECT_EQ(sc.Procedures().size(), 4u);
    // A failed AddCode leaves the list as it was, so checking is all or nothing.
    EXPECT_THROW(sc.AddCode("Sub Broken\r\n"), script::EScriptError);
    EXPECT_EQ(sc.Procedures().size(), 4u);
    sc.Reset();
    EXPECT_TRUE(sc.Procedures().empty());
}

// Code that would create objects, write files or start programs is only checked.
TEST(ScriptControl, NothingIsExecuted) {
    // The target sits in a temporary folder, so whether the file exists afterwards shows whether
    // any write happened.
    qztest::TempDir dir;
    std::string target = dir.file("written.txt");
    // Each line would create an object, write a file or start a program if it were run; AddCode
    // only checks it.
    std::string code = "Set fso = CreateObject(\"Scripting.FileSystemObject\")\r\n"
                       "Set f = fso.CreateTextFile(\"" + target + "\", True)\r\n"
                       "f.WriteLine \"hello\"\r\nf.Close\r\n"
                       "CreateObject(\"WScript.Shell\").Run \"touch " + target + "\"\r\n"
                       "Sub Main\r\n  Execute \"x = 1\"\r\nEnd Sub\r\n";
    TScriptControl sc;
    EXPECT_NO_THROW(sc.AddCode(code));
    // The file must still be missing, because the script was never run.
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    // Main is the only procedure: the statements outside it are not procedures, and the Execute
    // string is never compiled as code.
    ASSERT_EQ(sc.Procedures().size(), 1u);
    EXPECT_EQ(sc.Procedures()[0].Name, "Main");
}

// Parentheses 100000 deep and 5000 unclosed Ifs must each be refused with an error instead of
// exhausting the stack.
TEST(ScriptControl, HostileInputIsRefusedNotCrashed) {
    TScriptControl sc;
    std::string deep = "x = " + std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_THROW(sc.AddCode(deep), script::EScriptError);
    std::string nested;
    for (int i = 0; i < 5000; ++i) nested += "If a Then\r\n";
    EXPECT_THROW(sc.AddCode(nested), script::EScriptError);
    // A 300-character name is over the identifier length limit and gets its own description.
    EXPECT_THROW(sc.AddCode(std::string(300, 'a') + " = 1"), script::EScriptError);
    EXPECT_EQ(sc.Error().Description, "Identifier too long");
    // The explicit length keeps the NUL byte inside the string; a NUL in the code is accepted.
    EXPECT_NO_THROW(sc.AddCode(std::string("x = 1\0\r\n", 8)));
}

// One-line Ifs nest as blocks do: tens of thousands of them on one line are refused with the
// nesting limit's error (on the sanitizers' smaller stack too), a few are checked as usual.
TEST(ScriptControl, DeepOneLineIfsAreRefusedAtTheNestingLimit) {
    auto nested = [](int depth, const std::string& each, const std::string& last) {
        std::string s = "Sub Main\r\n";
        for (int i = 0; i < depth; ++i) s += each;
        return s + last + "\r\nEnd Sub\r\n";
    };
    // The cases are a chain of plain one-line Ifs, and a chain where each If sits in the Else of
    // the one before.
    for (const std::string& each : {std::string("If x Then "), std::string("If x Then y = 1 Else ")}) {
        // One control serves every call here; each AddCode records its own error over the last
        // one.
        TScriptControl sc;
        EXPECT_NO_THROW(sc.AddCode(nested(20, each, "y = 2"))) << each << sc.Error().Description;
        // At 26000 levels the nesting limit is exceeded, giving error 1002, 'Syntax error', rather
        // than a stack overflow.
        EXPECT_THROW(sc.AddCode(nested(26000, each, "y = 2")), script::EScriptError) << each;
        EXPECT_EQ(sc.Error().Number, 1002) << each;
        EXPECT_EQ(sc.Error().Description, "Syntax error") << each;
        EXPECT_EQ(sc.Error().Line, 2) << each;
        // the limit is the one blocks obey
        std::string blocks = "Sub Main\r\n";
        // 26000 block Ifs, one per line, reach the same limit and give the same number.
        for (int i = 0; i < 26000; ++i) blocks += "If x Then\r\n";
        EXPECT_THROW(sc.AddCode(blocks), script::EScriptError);
        EXPECT_EQ(sc.Error().Number, 1002);
    }
}

}  // namespace
