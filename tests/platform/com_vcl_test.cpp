/*
 * Tests the COM helpers and the dialog and form layer: GUID text parsing, BSTR and task-allocator
 * strings counted by live blocks, VARIANT copying and integer conversion, dialogs answered either
 * by a scripted service or by lines read on a pseudo-terminal, and forms that free their children
 * and route clicks. Each scripted test installs its service through a TDialogServiceScope, while
 * the terminal test calls SetDialogService(nullptr) and temporarily swaps file descriptor 0.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "platform/com/com.h"
#include "platform/vcl/dialogs.h"

using namespace com;

TEST(ComGuid, TextFormRoundTripsAndRejectsMalformed) {
    GUID g = StringToGUID("{fb124522-19dc-11d3-9153-00207814f6ed}");
    // The text always comes back upper-case inside braces, whatever case was parsed.
    EXPECT_EQ(GUIDToString(g), "{FB124522-19DC-11D3-9153-00207814F6ED}");
    EXPECT_EQ(g.Data1, 0xFB124522u);
    EXPECT_EQ(g.Data4[7], 0xED);
    GUID out;
    // The rejected forms are an empty string, missing braces, a short last group, a wrong
    // separator and a non-hex digit.
    for (const char* bad : {"", "FB124522-19DC-11D3-9153-00207814F6ED", "{FB124522-19DC-11D3-9153-00207814F6E}",
                            "{FB124522x19DC-11D3-9153-00207814F6ED}", "{FB124522-19DC-11D3-9153-00207814F6EG}"})
        EXPECT_FALSE(TryStringToGUID(bad, out)) << bad;
    EXPECT_THROW(StringToGUID("nope"), rtl::EConvertError);
}

TEST(ComStrings, BstrAndTaskAllocator) {
    // The length is 5 characters, although "Grüße" takes 7 UTF-8 bytes.
    BSTR b = SysAllocStringUtf8("Grüße");
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(BstrToUtf8(b), "Grüße");
    SysFreeString(b);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(BstrToUtf8(nullptr), "");
    // Live blocks are compared with a baseline, so blocks held elsewhere do not matter.
    long before = CoTaskMemLiveBlocks();
    LPOLESTR s = TaskAllocString(u"abc");
    EXPECT_EQ(OleStrLen(s), 3u);
    EXPECT_EQ(CoTaskMemLiveBlocks(), before + 1);
    CoTaskMemFree(s);
    EXPECT_EQ(CoTaskMemLiveBlocks(), before);
}

TEST(ComVariant, CopyClearAndIntegerConversion) {
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocStringUtf8("text");
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    // VariantCopy gives b its own string, so each variant is cleared on its own.
    EXPECT_NE(a.bstrVal, b.bstrVal);
    EXPECT_EQ(BstrToUtf8(b.bstrVal), "text");
    VariantClear(&a);
    VariantClear(&b);
    EXPECT_EQ(b.vt, VT_EMPTY);
    int16_t k = -7;
    VARIANT r;
    VariantInit(&r);
    // With VT_BYREF, VariantToInt reads through piVal and widens the int16 value −7.
    r.vt = VT_I2 | VT_BYREF;
    r.piVal = &k;
    int32_t n = 0;
    EXPECT_TRUE(VariantToInt(r, n));
    EXPECT_EQ(n, -7);
    r.vt = VT_BSTR;
    r.bstrVal = nullptr;
    EXPECT_FALSE(VariantToInt(r, n));
}

TEST(DialogService, ScriptedAnswersAndTranscript) {
    vcl::TScriptedDialogService script;
    vcl::TDialogServiceScope scope(script);
    // Answers are used in the order pushed: mrNo for MessageDlg, then mrOk with "secret" for
    // InputQuery.
    script.Push(vcl::mrNo);
    script.PushInput(vcl::mrOk, "secret");
    EXPECT_EQ(vcl::MessageDlg("Overwrite?", vcl::TMsgDlgType::mtConfirmation, vcl::mbYesNoCancel), vcl::mrNo);
    std::string value = "old";
    EXPECT_TRUE(vcl::InputQuery("Password", "Enter password", value));
    EXPECT_EQ(value, "secret");
    // Out of script: the default button.
    EXPECT_EQ(vcl::MessageBox("Gone", "Error", vcl::MB_RETRYCANCEL), vcl::IDRETRY);
    // ShowException appears as an "Error" box with OK only, and a full stop is added to the
    // message.
    vcl::ShowException(rtl::Exception("Disk full"));
    EXPECT_EQ(script.Transcript, (std::vector<std::string>{
                                     "MessageDlg Confirm [Yes,No,Cancel]: Overwrite?",
                                     "InputQuery \"Password\": Enter password",
                                     "MessageBox \"Error\" [Retry,Cancel]: Gone",
                                     "MessageBox \"Error\" [OK]: Disk full.",
                                 }));
}

// Without a service the boxes ask on the terminal: a line typed there answers, an empty
// line keeps the default, and the end of input cancels.
TEST(DialogService, TerminalAnswersFromTheLineTyped) {
    int master = -1, slave = -1;
    // The pty's slave end replaces standard input, so the text written to master is what the
    // dialogs read.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const int savedIn = ::dup(0);
    ASSERT_GE(savedIn, 0);
    ::dup2(slave, 0);
    ::close(slave);
    // This drops input that stdio buffered and any end-of-file flag left from the old standard
    // input.
    __fpurge(stdin);
    std::clearerr(stdin);
    vcl::SetDialogService(nullptr);
    const std::string typed = "typed value\n\n2\n";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), ssize_t(typed.size()));
    std::string value = "old";
    EXPECT_TRUE(vcl::InputQuery("Name", "Enter a name", value));
    EXPECT_EQ(value, "typed value");
    EXPECT_TRUE(vcl::InputQuery("Name", "Enter a name", value));
    EXPECT_EQ(value, "typed value") << "an empty line keeps the text";
    // The line "2" picks the second of [Yes,No,Cancel].
    EXPECT_EQ(vcl::MessageDlg("Overwrite?", vcl::TMsgDlgType::mtConfirmation, vcl::mbYesNoCancel), vcl::mrNo);
    ASSERT_EQ(::write(master, "\x04", 1), 1);  // the end of input, as Ctrl+D types it
    EXPECT_FALSE(vcl::InputQuery("Name", "Enter a name", value));
    ::close(master);
    ::dup2(savedIn, 0);
    ::close(savedIn);
    __fpurge(stdin);
    std::clearerr(stdin);
}

TEST(DialogService, ModalFormsRunThroughTheService) {
    vcl::TScriptedDialogService script;
    vcl::TDialogServiceScope scope(script);
    vcl::TForm form(nullptr);
    form.Caption = "Options";
    // The pushed callback changes the form while it is modal, as a user would.
    script.PushModal(vcl::mrOk, [](vcl::TCustomForm& f) { f.Caption = "changed by the user"; });
    EXPECT_EQ(form.ShowModal(), vcl::mrOk);
    EXPECT_EQ(form.Caption, "changed by the user");
    EXPECT_FALSE(form.Visible());
    EXPECT_EQ(form.ShowModal(), vcl::mrOk);  // no answer left: OK is the default
    EXPECT_EQ(script.Transcript.size(), 2u);
    // The transcript keeps the caption from the time of the call, before the callback changed it.
    EXPECT_EQ(script.Transcript[0], "ShowModal TForm \"Options\"");
}

TEST(Forms, ParentsFreeTheirControlsAndOwnersTheirComponents) {
    auto* form = new vcl::TForm(nullptr);
    auto* panel = new vcl::TPanel(form);
    // The form owns all three controls, but the label's parent is the panel, so the dump below
    // nests it one level deeper.
    panel->SetParent(form);
    auto* label = new vcl::TLabel(form);
    label->SetParent(panel);
    label->SetName("Label1");
    label->Caption = "hi";
    EXPECT_EQ(form->FindComponent("label1"), label);
    std::string dump;
    form->Describe(dump, 0);
    EXPECT_EQ(dump, "TForm (0,0,320,240) hidden\n  TPanel (0,0,0,0)\n    TLabel Label1 (0,0,0,0) \"hi\"\n");
    delete form;  // ASan checks that nothing is freed twice or left behind
}

// A click at a point goes to the topmost visible child under it, in that child's own
// coordinates; a disabled child swallows it; no child leaves it to the window itself.
TEST(Forms, ClickAtGoesToTheControlUnderThePoint) {
    // TRecorder logs its name and the click point in its own coordinates.
    struct TRecorder : vcl::TPanel {
        using vcl::TPanel::TPanel;
        std::vector<std::string>* Log = nullptr;
        void ClickAt(int X, int Y) override {
            Log->push_back(Name() + " " + std::to_string(X) + "," + std::to_string(Y));
        }
    };
    std::vector<std::string> log;
    vcl::TForm form(nullptr);
    form.OnClick = [&](rtl::TObject*) { log.push_back("form"); };
    auto* top = new TRecorder(&form);
    top->SetName("top");
    top->SetParent(&form);
    top->Align = vcl::TAlign::alTop;
    top->SetBounds(0, 0, 0, 30);
    auto* over = new TRecorder(&form);  // later children lie over earlier ones
    over->SetName("over");
    over->SetParent(&form);
    over->SetBounds(100, 10, 50, 50);
    auto* hidden = new TRecorder(&form);
    hidden->SetName("hidden");
    hidden->SetParent(&form);
    hidden->SetBounds(0, 100, 50, 50);
    hidden->SetVisible(false);
    auto* off = new TRecorder(&form);
    off->SetName("off");
    off->SetParent(&form);
    off->SetBounds(200, 100, 50, 50);
    off->SetEnabled(false);
    for (TRecorder* r : {top, over, hidden, off}) r->Log = &log;
    form.ClickAt(5, 5);      // top, stretched to the form's width by its alignment
    form.ClickAt(310, 29);   // top's far corner
    form.ClickAt(120, 20);   // over lies over top
    form.ClickAt(149, 59);   // over's last pixel
    form.ClickAt(150, 60);   // just outside it: the form
    form.ClickAt(10, 110);   // the hidden one: the form
    form.ClickAt(210, 110);  // the disabled one: nothing
    // Seven clicks give six entries: (120,20) reaches over as (20,10), and the click on the
    // disabled child logs nothing.
    EXPECT_EQ(log, (std::vector<std::string>{"top 5,5", "top 310,29", "over 20,10", "over 49,49", "form", "form"}));
}
