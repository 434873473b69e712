// The editor window's scenarios with the dialogs answered by script: a new script, typing,
// opening and saving, unsaved changes, failed opens and saves, and the syntax check.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "platform/vcl/dialogs.h"
#include "platform/win/registry.h"
#include "script_editor/main.h"
#include "test_support/olefile.h"
#include "script_editor/options.h"
#include "script_editor/properties.h"
#include "test_support/temp_dir.h"

namespace {

using script_editor::TfmScript;
using namespace editor;

// Dialogs answers each dialog from replies queued by Push, PushInput and PushModal, and records
// each one in Transcript. Scope installs it for the fixture's lifetime. Members are destroyed in
// reverse order, so the window W is destroyed before Scope and Dialogs.
struct Window : ::testing::Test {
    vcl::TScriptedDialogService Dialogs;
    vcl::TDialogServiceScope Scope{Dialogs};
    qztest::TempDir Dir;
    std::unique_ptr<TfmScript> W;
    void SetUp() override {
        // The registry lives in memory and is cleared before the window is built, so colours saved
        // by one test never reach the next, and every window starts from the form defaults.
        win::SetRegistryMode(win::RegistryMode::InMemory);
        win::ClearMemoryRegistry();
        W = std::make_unique<TfmScript>();
    }
    // After the keys, AppIdle runs the idle update that the tests rely on to refresh the actions'
    // Enabled state and the status panel.
    void Type(std::string_view text) {
        for (char c : text) {
            // A copy is handed to KeyPress, so the loop's own character stays as it is whatever
            // KeyPress does with its argument.
            char k = c;
            W->teEditor->KeyPress(k);
        }
        W->AppIdle();
    }
    // Writes a script named "Saved" straight through TScript, without the window. It uses EXPECT
    // because it returns the path.
    std::string SaveScript(const std::vector<std::string>& lines, const std::string& name) {
        script_editor::TScript s;
        for (auto& l : lines) s.Lines.Add(l);
        s.Name = "Saved";
        std::string path = Dir.file(name);
        EXPECT_TRUE(s.SaveToFile(path));
        return path;
    }
};

TEST_F(Window, NewScript) {
    EXPECT_EQ(W->Caption, "QZExplorer Script Editor");
    ASSERT_EQ(W->teEditor->LineCount(), 3);
    EXPECT_EQ(W->teEditor->Lines(0), "Sub Main");
    EXPECT_EQ(W->teEditor->Lines(2), "End Sub");
    EXPECT_EQ(W->teEditor->CaretXY(), (TPosition{1, 1}));
    // The status panel reads (column,line), counted from one.
    EXPECT_EQ(W->StatusBar1->Panels[0].Text, "(2,2)");
    EXPECT_FALSE(W->Action("acSave").Enabled);
    EXPECT_FALSE(W->Action("acCut").Enabled);
    EXPECT_FALSE(W->Action("acExit").Enabled);  // no handler
    Type("x");
    EXPECT_TRUE(W->Action("acSave").Enabled);
    EXPECT_EQ(W->teEditor->Lines(1), " x");
    // "x" typed after the line's leading space puts the caret at column 3 of the second line.
    EXPECT_EQ(W->StatusBar1->Panels[0].Text, "(3,2)");
    W->teEditor->KeyDown(VK_HOME, ssCtrl);
    EXPECT_EQ(W->StatusBar1->Panels[0].Text, "(1,1)");
    // Ctrl+Home, then Shift+End, selects the first line, and only after AppIdle do Cut and Copy
    // enable to follow the selection.
    W->teEditor->KeyDown(VK_END, ssShift);
    W->AppIdle();
    EXPECT_TRUE(W->Action("acCut").Enabled);
    EXPECT_TRUE(W->Action("acCopy").Enabled);
}

TEST_F(Window, UnsavedChangesAreAskedAbout) {
    Type("y");
    // No to the unsaved-changes warning cancels New and keeps the typed text.
    Dialogs.Push(vcl::mrNo);
    W->Action("acNew").Execute();
    EXPECT_EQ(W->teEditor->Lines(1), " y");  // kept
    ASSERT_EQ(Dialogs.Transcript.size(), 1u);
    EXPECT_NE(Dialogs.Transcript[0].find("Warning, you will lose any changes you have made, continue?"), std::string::npos);
    Dialogs.Push(vcl::mrNo);
    // Closing asks the same question, and No makes CloseQuery return false.
    EXPECT_FALSE(W->CloseQuery());  // closing asks too
    EXPECT_EQ(Dialogs.Transcript.size(), 2u);
    Dialogs.Push(vcl::mrYes);
    // Yes replaces the text and leaves nothing modified, so Save is disabled again.
    W->Action("acNew").Execute();
    EXPECT_EQ(W->teEditor->Lines(1), "");
    EXPECT_FALSE(W->Action("acSave").Enabled);
    EXPECT_TRUE(W->CloseQuery());  // nothing to lose: no question
    // The count stays at 3: the last CloseQuery raised no dialog.
    EXPECT_EQ(Dialogs.Transcript.size(), 3u);
}

TEST_F(Window, SaveAsOpenAndLeadingEmptyLine) {
    Type("MsgBox 1");
    // The path is given without an extension. The window adds ".qzs", as the next lines check.
    Dialogs.PushInput(vcl::mrOk, Dir.file("first"));
    W->Action("acSave").Execute();  // no name yet: Save as
    std::string path = Dir.file("first.qzs");
    EXPECT_EQ(W->FileName(), path);
    EXPECT_EQ(W->Caption, "QZExplorer Script Editor - first.qzs");
    EXPECT_FALSE(W->teEditor->Modified);
    // The saved text is the template with the typed line, each line ending in CRLF.
    EXPECT_NE(qztest::OlefileDump(path).find("Script=" + qztest::Hex("Sub Main\r\n MsgBox 1\r\nEnd Sub\r\n")),
              std::string::npos);

    std::string leading = SaveScript({"", "' starts empty", "Sub Main", "End Sub"}, "leading.qzs");
    Dialogs.PushInput(vcl::mrOk, leading);
    W->Action("acOpen").Execute();
    EXPECT_EQ(W->FileName(), leading);
    EXPECT_EQ(W->Script().Name, "Saved");
    ASSERT_EQ(W->teEditor->LineCount(), 4);
    EXPECT_EQ(W->teEditor->Lines(0), "");  // the script's own first line is kept
    EXPECT_FALSE(W->Action("acSave").Enabled);
}

TEST_F(Window, FailedOpenAndSaveChangeNothingAndSaySo) {
    std::string text = Dir.file("plain.qzs");
    qztest::WriteWholeFile(text, "not a compound file");
    Type("z");
    // The queue is answered in order: Yes to the unsaved-changes warning, then the path to the
    // open dialog. The third Transcript entry is the error.
    Dialogs.Push(vcl::mrYes);
    Dialogs.PushInput(vcl::mrOk, text);
    W->Action("acOpen").Execute();
    EXPECT_EQ(W->teEditor->Lines(1), " z");
    EXPECT_EQ(W->FileName(), "");
    ASSERT_EQ(Dialogs.Transcript.size(), 3u);
    EXPECT_NE(Dialogs.Transcript[2].find("Could not open script as an error occurred"), std::string::npos);

    // Save as onto the plain file asks to replace it. The answer is Yes, yet the save fails, the
    // file keeps its bytes, and Modified and FileName are unchanged.
    Dialogs.PushInput(vcl::mrOk, text);
    Dialogs.Push(vcl::mrYes);  // replace it
    W->Action("acSaveAs").Execute();
    EXPECT_EQ(qztest::ReadWholeFile(text), "not a compound file");
    EXPECT_TRUE(W->teEditor->Modified);
    EXPECT_EQ(W->FileName(), "");
    EXPECT_NE(Dialogs.Transcript.back().find("Could not save script as an error occurred"), std::string::npos);
}

// A failed open or save names the file and why, after the system's own text.
TEST_F(Window, FailuresNameTheFileAndTheReason) {
    const std::string text = Dir.file("plain.qzs");
    qztest::WriteWholeFile(text, "not a compound file");
    const std::string folder = Dir.file("folder.qzs");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // Each case holds the action, the path that answers its file dialog, and the whole error text
    // after the dialog's "MessageDlg Error [OK]: " prefix: a fixed first line, then "path:
    // reason". The reason is the system's text, or "not a QZExplorer script" for a file that is
    // not a compound file.
    const struct {
        const char* action;
        std::string file;
        std::string message;
    } cases[] = {
        {"acOpen", Dir.file("missing.qzs"), "Could not open script as an error occurred\n" + Dir.file("missing.qzs") +
                                                ": No such file or directory"},
        {"acOpen", text, "Could not open script as an error occurred\n" + text + ": not a QZExplorer script"},
        {"acOpen", folder, "Could not open script as an error occurred\n" + folder + ": Is a directory"},
        {"acSaveAs", Dir.file("no/folder.qzs"),
         "Could not save script as an error occurred\n" + Dir.file("no/folder.qzs") + ": No such file or directory"},
        {"acSaveAs", text, "Could not save script as an error occurred\n" + text + ": not a QZExplorer script"},
    };
    for (const auto& c : cases) {
        // Clearing Transcript before each case makes back() that case's own error.
        Dialogs.Transcript.clear();
        Dialogs.PushInput(vcl::mrOk, c.file);
        // Only saving over a file that exists raises the replace prompt, so only that case queues
        // a Yes.
        if (c.file == text && std::string(c.action) == "acSaveAs") Dialogs.Push(vcl::mrYes);  // replace it
        W->Action(c.action).Execute();
        ASSERT_FALSE(Dialogs.Transcript.empty()) << c.file;
        EXPECT_EQ(Dialogs.Transcript.back(), "MessageDlg Error [OK]: " + c.message);
        // Remaining() at 0 shows that every queued answer was used, so no expected prompt was
        // skipped and no answer carries into the next case.
        EXPECT_EQ(Dialogs.Remaining(), 0u) << c.file;
    }
    EXPECT_EQ(qztest::ReadWholeFile(text), "not a compound file");
}

TEST_F(Window, SyntaxCheck) {
    W->Action("acSyntaxCheck").Execute();
    ASSERT_EQ(Dialogs.Transcript.size(), 1u);
    EXPECT_NE(Dialogs.Transcript[0].find("Syntax check completed with no errors"), std::string::npos);
    W->teEditor->KeyDown(VK_END, ssCtrl | ssShift);
    W->teEditor->KeyDown(VK_DELETE, 0);  // "Sub Main" without "End Sub"
    W->Action("acSyntaxCheck").Execute();
    ASSERT_EQ(Dialogs.Transcript.size(), 2u);
    EXPECT_NE(Dialogs.Transcript[1].find("An error occurred at line 3\r\nExpected 'End'"), std::string::npos)
        << Dialogs.Transcript[1];
}

// A script this editor saved with one-line Ifs nested far past the checker's limit: the check
// says so, and the window keeps its unsaved text.
TEST_F(Window, SyntaxCheckOfDeepOneLineIfsKeepsTheText) {
    std::string deep;
    // 26000 nested one-line Ifs on a single line.
    for (int i = 0; i < 26000; ++i) deep += "If x Then ";
    deep += "y = 1";
    // OpenFile loads the file without any dialog, so Transcript holds only the check's result.
    ASSERT_TRUE(W->OpenFile(SaveScript({"Sub Main", deep, "End Sub"}, "deep.qzs")));
    W->teEditor->SetCaretXY({2, 7});
    Type("' changed");
    W->Action("acSyntaxCheck").Execute();
    ASSERT_EQ(Dialogs.Transcript.size(), 1u);
    EXPECT_NE(Dialogs.Transcript[0].find("An error occurred at line 2\r\nSyntax error"), std::string::npos)
        << Dialogs.Transcript[0];
    // The failed check keeps the text exactly, the deep line included, and does not clear
    // Modified.
    EXPECT_TRUE(W->teEditor->Modified);
    ASSERT_EQ(W->teEditor->LineCount(), 3);
    EXPECT_EQ(W->teEditor->Lines(1), deep);
    EXPECT_EQ(W->teEditor->Lines(2), "End Sub' changed");
}

}  // namespace

namespace {

using script_editor::TfmProperties;

TEST_F(Window, PropertiesOkEnablesSaveAndStoresWhatWasTyped) {
    // "MAIN" differs from the procedure Main only in case. The dialog still selects it, and OK
    // stores the text's own spelling.
    W->Script().Main = "MAIN";
    std::string longName(300, 'n');
    // The lambda runs on the shown form before mrOk answers it. A dynamic_cast to a reference
    // throws std::bad_cast if the form is of another type.
    Dialogs.PushModal(vcl::mrOk, [&](vcl::TCustomForm& f) {
        auto& p = dynamic_cast<TfmProperties&>(f);
        ASSERT_EQ(p.cbProcedures->Items, std::vector<std::string>{"Main"});
        EXPECT_EQ(p.cbProcedures->ItemIndex, 0);  // "MAIN" selects Main
        p.edScriptID->SetText("an id with spaces");
        p.edScriptName->SetText(longName);
    });
    W->Action("acProperties").Execute();
    EXPECT_TRUE(W->teEditor->Modified);
    EXPECT_TRUE(W->Action("acSave").Enabled);
    EXPECT_EQ(W->Script().ID, "an id with spaces");
    EXPECT_EQ(W->Script().Main, "Main");
    // Limited to what the file keeps, so that it comes back whole.
    EXPECT_EQ(W->Script().Name, std::string(260, 'n'));
    std::string path = Dir.file("p.qzs");
    ASSERT_TRUE(W->Script().SaveToFile(path));
    script_editor::TScript back;
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(back.Name, W->Script().Name);
}

TEST_F(Window, PropertiesMainNotInTheTextAndCancel) {
    W->Script().Main = "Other";
    // A Main that is not a procedure of the text selects nothing (index -1), and OK then stores an
    // empty Main.
    Dialogs.PushModal(vcl::mrOk, [&](vcl::TCustomForm& f) { EXPECT_EQ(dynamic_cast<TfmProperties&>(f).cbProcedures->ItemIndex, -1); });
    W->Action("acProperties").Execute();
    EXPECT_EQ(W->Script().Main, "");

    Dialogs.PushModal(vcl::mrCancel, [&](vcl::TCustomForm& f) { dynamic_cast<TfmProperties&>(f).edScriptName->SetText("x"); });
    // Modified is cleared first, so that the check after Cancel shows the dialog set nothing.
    W->teEditor->Modified = false;
    W->Action("acProperties").Execute();
    EXPECT_EQ(W->Script().Name, "");
    EXPECT_FALSE(W->teEditor->Modified);
}

TEST_F(Window, PropertiesOfTextWithASyntaxErrorAreNotShown) {
    W->teEditor->KeyDown(VK_END, ssCtrl | ssShift);
    W->teEditor->KeyDown(VK_DELETE, 0);
    W->teEditor->Modified = false;
    // Text with a syntax error gets only the error dialog: one Transcript entry, and no form
    // shown.
    W->Action("acProperties").Execute();
    ASSERT_EQ(Dialogs.Transcript.size(), 1u);
    EXPECT_NE(Dialogs.Transcript[0].find("Expected 'End'"), std::string::npos) << Dialogs.Transcript[0];
    EXPECT_FALSE(W->teEditor->Modified);
}

TEST_F(Window, PropertiesIconFromAnIconFileOnlyAndUnicodeCut) {
    // The form is built straight from a text of two subs, and lists their names in order.
    TfmProperties p(nullptr, "Sub A\r\nEnd Sub\r\nSub B\r\nEnd Sub\r\n");
    script_editor::TScript s;
    p.LoadFromScript(s);
    EXPECT_EQ(p.cbProcedures->Items, (std::vector<std::string>{"A", "B"}));
    Dialogs.PushInput(vcl::mrOk, std::string(QZ_FIXTURES_DIR) + "/images/ico/basn2c08.ico");
    p.btnLoadClick();
    ASSERT_NE(p.Image1->Picture()->Graphic(), nullptr);
    // A bitmap file is rejected with a message, and the icon loaded before it stays.
    Dialogs.PushInput(vcl::mrOk, std::string(QZ_FIXTURES_DIR) + "/images/bmp/simple_v4.bmp");
    p.btnLoadClick();
    EXPECT_NE(Dialogs.Transcript.back().find("The picture is not an icon"), std::string::npos);
    // "b" selects B regardless of case, and SaveToScript stores the listed spelling, "B".
    p.SelectProcedure("b");
    p.SaveToScript(s);
    EXPECT_FALSE(s.Icon->GetEmpty());  // the icon loaded first stays
    EXPECT_EQ(s.Icon->GetWidth(), 32);
    EXPECT_EQ(s.Main, "B");

    // A cut never splits a character.
    std::string e(130, 'x');
    // 130 x's plus 100 two-byte characters make 330 bytes. A cut at 260 lands just after the 65th
    // "é". With one more x it would split a character at byte 260, so the text stops at 259.
    for (int i = 0; i < 100; ++i) e += "\xC3\xA9";
    p.edScriptHint->SetText(e);
    EXPECT_EQ(p.edScriptHint->Text().size(), 260u);
    p.edScriptHint->SetText("x" + e);
    EXPECT_EQ(p.edScriptHint->Text().size(), 259u);
}

}  // namespace

namespace {

using script_editor::TfmOptions;

// The tests look elements up by their shown name, not by a fixed position; -1 means the name is
// absent.
int IndexOf(const TfmOptions& o, const std::string& name) {
    for (size_t i = 0; i < o.cbElements->Items.size(); ++i)
        if (o.cbElements->Items[i] == name) return int(i);
    return -1;
}

TEST_F(Window, OptionsDefaultsSwitchingAndCancel) {
    TfmOptions o;
    int comment = IndexOf(o, "comment"), key = IndexOf(o, "reserved word");
    ASSERT_GE(comment, 0);
    ASSERT_GE(key, 0);
    EXPECT_EQ(o.cbElements->ItemIndex, 0);
    o.SelectElement(comment);
    EXPECT_TRUE(o.cbItalic->Checked);
    EXPECT_FALSE(o.cbBold->Checked);
    EXPECT_EQ(o.ccbForeground->SelectionColor, editor::clWindowText);
    o.SelectElement(key);
    EXPECT_TRUE(o.cbBold->Checked);
    // The state is snapshotted, then every element is selected in turn, to show that switching
    // alone writes nothing from the controls into the elements.
    std::string before = o.DescribeState();
    for (int i = 0; i < int(o.cbElements->Items.size()); ++i) o.SelectElement(i);
    o.SelectElement(key);
    EXPECT_EQ(o.DescribeState(), before);  // switching changes nothing

    // Cancel: neither the editor nor the registry changes.
    int editorColour = W->lbVbsSyn1->CommentAttri()->Foreground();
    // The comment colour is set to red, then the dialog is cancelled. Because SetUp cleared the
    // in-memory registry, ColoursKey can exist afterwards only if this dialog wrote it.
    Dialogs.PushModal(vcl::mrCancel, [&](vcl::TCustomForm& f) {
        auto& d = dynamic_cast<TfmOptions&>(f);
        d.SelectElement(comment);
        d.SetForeground(0x0000FF);
    });
    W->Action("acOptions").Execute();
    EXPECT_EQ(W->lbVbsSyn1->CommentAttri()->Foreground(), editorColour);
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    EXPECT_FALSE(reg.KeyExists(script_editor::ColoursKey));
}

TEST_F(Window, OptionsOkSavesAndCopiesToTheEditor) {
    Dialogs.PushModal(vcl::mrOk, [&](vcl::TCustomForm& f) {
        auto& d = dynamic_cast<TfmOptions&>(f);
        d.SelectElement(IndexOf(d, "comment"));
        d.SetForeground(0x00FF00);
        d.cbUnderline->Click();
    });
    W->Action("acOptions").Execute();
    EXPECT_EQ(W->lbVbsSyn1->CommentAttri()->Foreground(), 0x00FF00);
    // The comment's default italic (2) gains underline (4), while reserved words keep only bold
    // (1).
    EXPECT_EQ(W->lbVbsSyn1->CommentAttri()->IntegerStyle(), 2 | 4);
    EXPECT_EQ(W->lbVbsSyn1->KeyAttri()->IntegerStyle(), 1);
    // A new dialog reads the saved values back from the registry.
    TfmOptions again;  // reads what was saved
    again.SelectElement(IndexOf(again, "comment"));
    EXPECT_EQ(again.ccbForeground->SelectionColor, 0x00FF00);
    EXPECT_TRUE(again.cbUnderline->Checked);
    // A new window starts with the saved colours.
    TfmScript other;
    EXPECT_EQ(other.lbVbsSyn1->CommentAttri()->Foreground(), 0x00FF00);
}

}  // namespace

namespace {

using script_editor::TfmOptions;

// Pixels of the editor's first three rows, as painted in the window, that pass a test of
// their red, green and blue.
int CountPixels(TfmScript& w, const std::function<bool(int r, int g, int b)>& test) {
    // Paints the whole window into a 24-bit bitmap, then scans three line heights down from the
    // editor's top, across the editor's width.
    vcl::TBitmap shot;
    shot.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    shot.SetSize(w.Width, w.Height);
    w.PaintTo(*shot.Canvas(), 0, 0);
    int n = 0;
    const int top = w.teEditor->Top;
    for (int y = top; y < top + 3 * w.teEditor->LineHeight(); ++y)
        for (int x = 0; x < w.teEditor->Width; ++x) {
            uint32_t p = uint32_t(shot.Canvas()->GetPixel(x, y));
            // The low byte is red and the third byte is blue, so 0x0000FF is red and 0x00FFFF is
            // yellow.
            n += test(int(p & 0xFF), int((p >> 8) & 0xFF), int((p >> 16) & 0xFF));
        }
    return n;
}

// Text is smoothed: red text on yellow runs from red to yellow, never with blue.
bool Reddish(int r, int g, int b) { return r > 200 && g < 160 && b < 60; }
// Only exact yellow counts, which is the background's flat fill and not the smoothed edges of
// text.
bool Yellow(int r, int g, int b) { return r == 255 && g == 255 && b == 0; }

TEST_F(Window, HighlighterStartsWithTheFormDefaultsAndTakesTheOptions) {
    // comments italic, reserved words bold, everything window text on window
    for (int i = 0; i < W->lbVbsSyn1->GetAttributeCount(); ++i) {
        auto* a = W->lbVbsSyn1->GetAttribute(i);
        SCOPED_TRACE(a->Name());
        EXPECT_EQ(a->Foreground(), editor::clWindowText);
        EXPECT_EQ(a->Background(), editor::clWindow);
        // Comments start italic (2), reserved words bold (1), and everything else plain (0).
        EXPECT_EQ(a->IntegerStyle(), a == W->lbVbsSyn1->CommentAttri() ? 2 : a == W->lbVbsSyn1->KeyAttri() ? 1 : 0);
    }
    W->teEditor->SetLines({"' a comment line", "Dim x", "x = 1"});
    W->teEditor->TextReplaced();
    // With the defaults, no pixel is reddish or yellow, so any counted later come from the
    // options.
    EXPECT_EQ(CountPixels(*W, Reddish), 0);
    EXPECT_EQ(CountPixels(*W, Yellow), 0);
    // Red comments on yellow, chosen in the options dialog, show at once.
    Dialogs.PushModal(vcl::mrOk, [&](vcl::TCustomForm& f) {
        auto& d = dynamic_cast<TfmOptions&>(f);
        // Element 0 is taken to be the comment, and the ASSERT confirms it by its text.
        d.SelectElement(0);
        ASSERT_EQ(d.cbElements->Text(), "comment");
        d.SetForeground(0x0000FF);
        d.SetBackground(0x00FFFF);
    });
    W->Action("acOptions").Execute();
    // More than 40 reddish pixels means the comment's text is drawn red, and more than 500 yellow
    // ones means its background is filled yellow.
    EXPECT_GT(CountPixels(*W, Reddish), 40) << "red comment text";
    EXPECT_GT(CountPixels(*W, Yellow), 500) << "on yellow";
    // and a window opened later starts with them
    TfmScript later;
    later.teEditor->SetLines({"' a comment line"});
    later.teEditor->TextReplaced();
    EXPECT_GT(CountPixels(later, Reddish), 40);
}

}  // namespace

namespace {

// The bars are bound to the actions: a click on a tool button or a menu entry runs its
// action when the idle update left it enabled, and nothing otherwise.
TEST_F(Window, ToolButtonsAndMenuRunTheActions) {
    // Realign lays out the bars, so that the button positions used for the clicks are current.
    W->Realign();
    vcl::TToolBar* bar = W->ToolBar1;
    ASSERT_EQ(bar->ControlCount(), 7);
    auto clickButton = [&](int i) {
        vcl::TControl* b = bar->Controls(i);
        // window coordinates of the button's middle
        W->ClickAt(W->CoolBar1->Left + bar->Left + b->Left + b->Width / 2, W->CoolBar1->Top + bar->Top + b->Top + b->Height / 2);
    };
    std::string path = Dir.file("clicked.qzs");
    // Button 2 is Save. For an unchanged new script it is disabled, so the click raises no dialog.
    clickButton(2);  // Save: disabled for an unchanged new script
    EXPECT_TRUE(Dialogs.Transcript.empty());
    Type("x");
    Dialogs.PushInput(vcl::mrOk, path);
    // With no file name yet, Save opens the "Save script" dialog, which the queued path answers.
    clickButton(2);
    ASSERT_EQ(Dialogs.Transcript.size(), 1u);
    EXPECT_NE(Dialogs.Transcript[0].find("Save script"), std::string::npos) << Dialogs.Transcript[0];
    EXPECT_EQ(W->FileName(), path);
    EXPECT_FALSE(W->teEditor->Modified);
    W->AppIdle();
    EXPECT_FALSE(W->Action("acSave").Enabled);

    // Menu entries by caption; Exit has no handler and stays disabled.
    vcl::TMenuItem* exit = W->MainMenu1->Find("Exit");
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->Describe(), "\"E&xit\" disabled");
    exit->Click();
    W->teEditor->KeyDown(VK_HOME, ssCtrl);
    W->teEditor->KeyDown(VK_END, ssShift);
    W->AppIdle();
    // Copy is clicked through the menu after the first line was selected, and after AppIdle Paste
    // enables.
    W->MainMenu1->Find("Copy")->Click();
    W->AppIdle();
    EXPECT_TRUE(W->Action("acPaste").Enabled);
    W->teEditor->KeyDown(VK_END, ssCtrl);
    clickButton(6);  // Paste
    EXPECT_EQ(W->teEditor->Lines(2), "End SubSub Main");
    EXPECT_EQ(W->StatusBar1->Panels[0].Text, "(16,3)");
}

}  // namespace
