// The window back end: its key and menu tables, and a form shown on a private Xvfb display
// while xdotool drives the mouse and keyboard.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/dialogs.h"
#include "platform/vcl/menus.h"
#include "platform/vcl/stdctrls.h"
#include "platform/vcl/window/key_text.h"
#include "platform/vcl/window/screen.h"
#include "test_support/env_var.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"
#include "test_support/wait.h"
#include "test_support/x_display.h"

// The message bus library that SDL loads for the desktop keeps a buffer to the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using vcl::TMouseButton;

TEST(WindowKeys, SdlKeysGiveTheClassLibrarysVirtualKeys) {
    struct Case {
        int32_t sdl;
        uint16_t vk;
    } cases[] = {{SDLK_a, 'A'},         {SDLK_z, 'Z'},        {SDLK_0, '0'},        {SDLK_9, '9'},
                 {SDLK_F1, 0x70},       {SDLK_F12, 0x7B},     {SDLK_BACKSPACE, 0x08}, {SDLK_TAB, 0x09},
                 {SDLK_RETURN, 0x0D},   {SDLK_KP_ENTER, 0x0D}, {SDLK_ESCAPE, 0x1B},  {SDLK_SPACE, 0x20},
                 {SDLK_PAGEUP, 0x21},   {SDLK_PAGEDOWN, 0x22}, {SDLK_END, 0x23},     {SDLK_HOME, 0x24},
                 {SDLK_LEFT, 0x25},     {SDLK_UP, 0x26},      {SDLK_RIGHT, 0x27},   {SDLK_DOWN, 0x28},
                 {SDLK_INSERT, 0x2D},   {SDLK_DELETE, 0x2E},  {SDLK_LSHIFT, 0x10},  {SDLK_RCTRL, 0x11},
                 {SDLK_LALT, 0x12},     {SDLK_KP_5, 0x65},    {SDLK_COMMA, 0xBC},   {SDLK_SLASH, 0xBF}};
    for (const auto& c : cases) {
        uint16_t vk = 0;
        EXPECT_TRUE(vcl::screen::VirtualKeyOf(c.sdl, vk)) << c.sdl;
        EXPECT_EQ(vk, c.vk) << c.sdl;
    }
    uint16_t vk = 0x1234;
    EXPECT_FALSE(vcl::screen::VirtualKeyOf(SDLK_UNKNOWN, vk));
    EXPECT_FALSE(vcl::screen::VirtualKeyOf(SDLK_AUDIOPLAY, vk));
    EXPECT_EQ(vk, 0x1234);
}

TEST(WindowKeys, ModifiersGiveShiftStates) {
    struct Case {
        uint16_t mod;
        uint8_t shift;
    } cases[] = {{KMOD_NONE, 0}, {KMOD_LSHIFT, 1}, {KMOD_RSHIFT, 1}, {KMOD_LALT, 2}, {KMOD_RCTRL, 4},
                 {KMOD_LSHIFT | KMOD_LCTRL, 5}, {KMOD_SHIFT | KMOD_ALT | KMOD_CTRL, 7}, {KMOD_NUM | KMOD_CAPS, 0}};
    for (const auto& c : cases) EXPECT_EQ(vcl::screen::ShiftStateOf(c.mod), c.shift) << c.mod;
}

// The keyboard events as they come, with what each text event types: the text right after
// a key-down that ran a command is dropped, any other text is typed, also one that comes
// with no key-down of its own after a command key (a key with no scan code).
TEST(WindowKeys, OnlyTheCommandKeysOwnTextIsDropped) {
    enum Kind { Down, Command, Up, Text };
    struct Case {
        const char* what;
        std::vector<Kind> events;
        std::vector<bool> typed;  // for each text event, in order
    } cases[] = {
        {"a key that types", {Down, Text, Up}, {true}},
        {"a command key's own text", {Command, Text, Up}, {false}},
        {"text with no key-down after a command key's release", {Command, Up, Text, Text}, {true, true}},
        {"F2, Ctrl+A, BackSpace, then three keys with no scan code",
         {Command, Up, Down, Command, Up, Up, Command, Up, Text, Text, Text}, {true, true, true}},
        {"text with no key-down while a command key is held", {Command, Text, Text}, {false, true}},
        {"a command key repeating", {Command, Text, Command, Text, Up, Down, Text}, {false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vcl::screen::TCommandKeyText rule;
        std::vector<bool> typed;
        for (Kind k : c.events) {
            rule.Arrived();
            if (k == Command) rule.TookCommand(rule.Current());
            if (k == Text) typed.push_back(rule.Typed());
        }
        EXPECT_EQ(typed, c.typed);
    }
}

// A command that runs a loop of its own (a dialog) takes the keys that come meanwhile; the
// first text after it returns is not its own.
TEST(WindowKeys, TextAfterACommandsOwnLoopIsTyped) {
    vcl::screen::TCommandKeyText rule;
    rule.Arrived();  // the key-down that opens the dialog
    const uint64_t press = rule.Current();
    for (int i = 0; i < 3; ++i) rule.Arrived();  // typed into the dialog and left with Enter
    rule.TookCommand(press);
    rule.Arrived();
    EXPECT_TRUE(rule.Typed());
}

TEST(WindowMenus, CaptionsLoseTheirAccelerators) {
    const std::pair<std::string, std::string> cases[] = {
        {"&Convert...", "Convert..."}, {"Save &As", "Save As"}, {"Fish && Chips", "Fish & Chips"},
        {"&&&Both", "&Both"},          {"End&", "End"},         {"-", "-"},
        {"", ""}};
    for (const auto& [caption, shown] : cases) EXPECT_EQ(vcl::screen::MenuText(caption), shown) << caption;
}

// Drives the windows of a form on the test display by xdotool, from a thread of its own,
// and waits for what each step brings about: a window shown or hidden, the keyboard's focus,
// a line of the form's trace. A wait that is given up is a failure that says what never came.
class TDriver {
public:
    TDriver(const qztest::XDisplay& display, std::string tracePath)
        : FOn("DISPLAY=" + display.Name() + " "), FTracePath(std::move(tracePath)) {}

    void x(const std::string& cmd) { qztest::run(FOn + "xdotool " + cmd); }
    template <typename Pred>
    bool until(const std::string& what, const Pred& done) {
        if (qztest::waitFor(done)) return true;
        ADD_FAILURE() << "never came: " << what << "\nxdotool: " << FLast << "\n"
                      << qztest::run("cat " + qztest::q(FTracePath)).out;
        return false;
    }
    // The trace holds n lines that start so.
    bool traces(const std::string& start, int n) {
        return until(start + "(" + std::to_string(n) + ")", [&] { return traced(start) >= n; });
    }
    // The one shown window of that title.
    std::string window(const std::string& title) {
        std::vector<std::string> ids;
        until("window " + title, [&] { return shown(title, ids) && ids.size() == 1; });
        return ids.empty() ? std::string() : ids[0];
    }
    bool hidden(const std::string& title) {
        std::vector<std::string> ids;
        return until(title + " hidden", [&] { return shown(title, ids) && ids.empty(); });
    }
    bool focused(const std::string& id) {
        return until("focus on " + id, [&] {
            FLast = qztest::run(FOn + "xdotool getwindowfocus -f").out;
            return FLast == id + "\n";
        });
    }

private:
    int traced(const std::string& start) const {
        std::ifstream in(FTracePath);
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l.rfind(start, 0) == 0;
        return n;
    }
    // The shown windows of that title; false when xdotool could not tell (a window went while
    // it looked at it).
    bool shown(const std::string& title, std::vector<std::string>& ids) {
        auto r = qztest::run(FOn + "xdotool search --onlyvisible --name '^" + title + "$'");
        FLast = r.out;
        ids.clear();
        std::istringstream in(r.out);
        for (std::string id; in >> id;) {
            if (id.find_first_not_of("0123456789") != std::string::npos) return false;
            ids.push_back(id);
        }
        return r.code == 0 || (r.code == 1 && ids.empty());
    }
    std::string FOn, FTracePath;
    std::string FLast;  // what xdotool said last, for a step that never came
};

// Records what reaches it.
class TRecorder : public vcl::TWinControl {
public:
    using vcl::TWinControl::TWinControl;
    bool TakeWheel = true;
    std::vector<std::string> Log;
    bool MouseDown(TMouseButton b, uint8_t, int X, int Y) override {
        Log.push_back("down " + std::to_string(int(b)) + " " + std::to_string(X) + "," + std::to_string(Y));
        return true;
    }
    bool MouseMove(uint8_t, int X, int Y) override {
        if (!Log.empty() && Log.back().rfind("move", 0) == 0) Log.pop_back();  // the last of a run of moves
        Log.push_back("move " + std::to_string(X) + "," + std::to_string(Y));
        return true;
    }
    bool MouseUp(TMouseButton b, uint8_t, int X, int Y) override {
        Log.push_back("up " + std::to_string(int(b)) + " " + std::to_string(X) + "," + std::to_string(Y));
        return true;
    }
    bool MouseWheel(int delta, uint8_t, int, int) override {
        if (TakeWheel) Log.push_back("wheel " + std::to_string(delta));
        return TakeWheel;
    }
    void Click() override { Log.push_back("click"); }
    void DblClick() override { Log.push_back("dblclick"); }
    bool KeyDown(uint16_t key, uint8_t shift) override {
        Log.push_back("keydown " + std::to_string(key) + " " + std::to_string(shift));
        return key == 0x27;  // Right is bound; Return is not
    }
    void KeyPress(char& key) override { Log.push_back("keypress " + std::to_string(int(static_cast<unsigned char>(key)))); }
};

TEST(WindowForm, MouseKeysAndResizeReachTheControls) {
    qztest::XDisplay display;
    ASSERT_TRUE(display.Open()) << "Xvfb did not start (package xvfb)";
    const qztest::EnvVar displayVar("DISPLAY", display.Name());
    ASSERT_EQ(vcl::screen::OpenDisplay(), "");

    vcl::TForm form(nullptr);
    form.Caption = "window test form";
    form.SetBounds(0, 0, 300, 200);
    auto* panel = new TRecorder(&form);  // the right half; does not take the wheel
    panel->SetParent(&form);
    panel->SetBounds(150, 0, 150, 200);
    panel->TakeWheel = false;
    auto* rec = new TRecorder(&form);  // a child of the panel, 100x100 at (160,10) of the form
    rec->SetParent(panel);
    rec->SetBounds(10, 10, 100, 100);
    form.ActiveControl = rec;
    auto* left = new TRecorder(&form);  // the left half
    left->SetParent(&form);
    left->SetBounds(0, 0, 150, 200);

    std::thread driver([&] {
        const std::string id = TDriver(display, "").window("window test form");
        // Every step goes to this one window, and xdotool has the server take it in before
        // it ends: the window receives the steps, and the closing, in their order.
        auto x = [&](const std::string& cmd) { qztest::run("DISPLAY=" + display.Name() + " xdotool " + cmd); };
        x("windowfocus --sync " + id);
        x("mousemove --window " + id + " 170 20 click --repeat 2 --delay 80 1");  // a double click
        x("mousemove --window " + id + " 20 20 mousedown 1 mousemove --window " + id + " 60 30 sleep 0.1 mousemove --window " +
          id + " 200 150 sleep 0.1 mouseup 1");  // a drag from the left half across the right
        x("mousemove --window " + id + " 180 50 click 4 click 5");  // the wheel over rec
        x("mousemove --window " + id + " 280 180 click 4");         // over the panel, passed to the form
        x("key --window " + id + " ctrl+shift+Right Return a");
        x("windowsize " + id + " 400 260");
        display.CloseWindow(std::stoul(id.empty() ? "0" : id));
    });
    vcl::screen::RunForm(form);
    driver.join();
    vcl::screen::CloseDisplay();

    // moves and the modifier keys' own presses aside
    auto plain = [](std::vector<std::string> log, bool moves) {
        std::erase_if(log, [moves](const std::string& e) {
            return (!moves && e.rfind("move", 0) == 0) || e.rfind("keydown 16 ", 0) == 0 || e.rfind("keydown 17 ", 0) == 0 ||
                   e.rfind("keydown 18 ", 0) == 0;
        });
        return log;
    };
    // the first press of the double click is a click; the second is the double click; keys
    // that ran nothing type their character
    const std::vector<std::string> recWant{
        "down 0 10,10", "up 0 10,10", "click", "dblclick", "down 0 10,10", "up 0 10,10", "wheel 120", "wheel -120",
        "keydown 39 5", "keydown 13 0", "keypress 13", "keydown 65 0", "keypress 97"};
    EXPECT_EQ(plain(rec->Log, false), recWant);
    EXPECT_EQ(plain(panel->Log, false), std::vector<std::string>{});
    // the drag stays with the control that took the press, in its own coordinates
    const std::vector<std::string> leftWant{"move 20,20", "down 0 20,20", "move 200,150", "up 0 200,150"};
    EXPECT_EQ(plain(left->Log, true), leftWant);
    EXPECT_EQ(form.Width, 400);
    EXPECT_EQ(form.Height, 260);
}

// The wheel goes to the deepest control under the point, in its own coordinates, and up
// its parents while none takes it; a disabled control is passed over.
TEST(WindowForm, TheWheelGoesUpToTheFirstControlThatTakesIt) {
    vcl::TForm form(nullptr);
    form.SetBounds(0, 0, 300, 200);
    auto* panel = new TRecorder(&form);
    panel->SetParent(&form);
    panel->SetBounds(150, 0, 150, 200);
    auto* rec = new TRecorder(&form);
    rec->SetParent(panel);
    rec->SetBounds(10, 10, 100, 100);
    EXPECT_TRUE(vcl::screen::WheelAt(form, 170, 30, -120, 1));
    EXPECT_EQ(rec->Log, std::vector<std::string>{"wheel -120"});
    EXPECT_TRUE(panel->Log.empty());
    rec->TakeWheel = false;
    EXPECT_TRUE(vcl::screen::WheelAt(form, 170, 30, 240, 0));
    EXPECT_EQ(panel->Log, std::vector<std::string>{"wheel 240"});
    rec->TakeWheel = true;
    rec->SetEnabled(false);
    EXPECT_TRUE(vcl::screen::WheelAt(form, 170, 30, 120, 0));
    EXPECT_EQ(rec->Log.size(), 1u);
    EXPECT_EQ(panel->Log.size(), 2u);
    panel->TakeWheel = false;
    EXPECT_FALSE(vcl::screen::WheelAt(form, 170, 30, 120, 0));  // the form takes nothing
    EXPECT_FALSE(vcl::screen::WheelAt(form, 20, 20, 120, 0));
}

// Over a scroll box the bars are the box's own, the children are found where the view put
// them, and the wheel passes from a child that leaves it to the box.
TEST(WindowForm, ScrollBoxBarsAndScrolledChildrenAreFoundUnderThePointer) {
    vcl::TForm form(nullptr);
    form.SetBounds(0, 0, 300, 200);
    auto* box = new vcl::TScrollBox(&form);
    box->SetParent(&form);
    box->Align = vcl::TAlign::alClient;
    auto* rec = new TRecorder(&form);
    rec->SetParent(box);
    rec->SetBounds(0, 0, 1000, 800);
    rec->TakeWheel = false;
    struct Case {
        int x, y;
        vcl::TControl* want;
        int wantX, wantY;
    } cases[] = {{50, 50, rec, 50, 50}, {290, 50, box, 290, 50}, {50, 190, box, 50, 190}, {290, 190, box, 290, 190},
                 {283, 183, rec, 283, 183}};
    for (const Case& c : cases) {
        int x = c.x, y = c.y;
        EXPECT_EQ(vcl::screen::ControlAt(form, x, y), c.want) << c.x << "," << c.y;
        EXPECT_EQ(x, c.wantX);
        EXPECT_EQ(y, c.wantY);
    }
    EXPECT_TRUE(vcl::screen::WheelAt(form, 50, 50, -120, 0));
    EXPECT_TRUE(vcl::screen::WheelAt(form, 50, 50, -120, 1));
    EXPECT_EQ(box->VertScrollBar.Position(), 24);
    EXPECT_EQ(box->HorzScrollBar.Position(), 24);
    int x = 50, y = 50;
    EXPECT_EQ(vcl::screen::ControlAt(form, x, y), rec);
    EXPECT_EQ(x, 74);
    EXPECT_EQ(y, 74);
    // a picture that fits leaves the wheel to the form
    box->HorzScrollBar.SetPosition(0);
    box->VertScrollBar.SetPosition(0);
    rec->SetBounds(0, 0, 100, 100);
    EXPECT_FALSE(vcl::screen::WheelAt(form, 50, 50, -120, 0));
}

vcl::TMenuItem* addItem(vcl::TComponent* owner, vcl::TMenuItem* parent, const std::string& name, const std::string& caption,
                        std::vector<std::string>* log = nullptr, std::atomic<int>* ran = nullptr) {
    auto* item = new vcl::TMenuItem(owner);
    item->SetName(name);
    item->Caption = caption;
    if (log)
        item->OnClick = [log, ran, name](rtl::TObject*) {
            log->push_back(name);
            if (ran) ++*ran;
        };
    parent->Add(item);
    return item;
}

// A form shown on a private Xvfb display with the window trace on, driven from a thread of
// its own by xdotool; the display closes again at the end.
class WindowOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FDisplay.Open()) << "Xvfb did not start (package xvfb)";
        FTracePath = FDir.path() + "/trace.txt";
        FDisplayVar.emplace("DISPLAY", FDisplay.Name());
        FTraceVar.emplace("QZ_WINDOW_TRACE", FTracePath);
        ASSERT_EQ(vcl::screen::OpenDisplay(), "");
    }
    void TearDown() override {
        vcl::screen::CloseDisplay();
    }
    std::optional<qztest::EnvVar> FDisplayVar, FTraceVar;
    // Runs the form in its window while steps drive it, given the window's id; the window
    // closes when the steps end (or give up).
    void Run(vcl::TForm& form, const std::function<void(TDriver&, const std::string&)>& steps) {
        std::thread driver([&] {
            TDriver d(FDisplay, FTracePath);
            const std::string id = d.window(form.Caption);
            if (id.empty()) return;
            steps(d, id);
            FDisplay.CloseWindow(std::stoul(id));
        });
        vcl::screen::RunForm(form);
        driver.join();
    }
    const std::string& TracePath() const { return FTracePath; }

private:
    qztest::XDisplay FDisplay;
    qztest::TempDir FDir;
    std::string FTracePath;
};

// Submenus of a popup menu and of the menu bar's menus open as windows of their own to the
// right of their item: by the pointer resting on the item, or by Right (or Enter) on it;
// Left and Esc close them again, and a command chosen in a submenu runs.
TEST_F(WindowOnScreen, SubmenusOpenByPointerAndKeysAndRunTheirCommands) {
    std::vector<std::string> log;  // read once the form is closed
    std::atomic<int> ran{0};       // the commands run so far, for the driver to wait on
    vcl::TForm form(nullptr);
    form.Caption = "menu test form";
    form.SetBounds(0, 0, 300, 200);
    auto* pm = new vcl::TPopupMenu(&form);
    pm->SetName("pmTest");
    addItem(&form, pm->Items(), "miOpen", "&Open", &log, &ran);
    addItem(&form, pm->Items(), "miLine", "-");
    vcl::TMenuItem* more = addItem(&form, pm->Items(), "miMore", "&More");
    addItem(&form, more, "miFirst", "&First", &log, &ran);
    addItem(&form, more, "miSecond", "&Second", &log, &ran);
    addItem(&form, pm->Items(), "miOff", "Off", &log, &ran)->Enabled = false;
    auto* menu = new vcl::TMainMenu(&form);
    vcl::TMenuItem* file = menu->AddMenu("mnuFile", "&File");
    vcl::TMenuItem* recent = addItem(&form, file, "miRecent", "&Recent");
    addItem(&form, recent, "miOne", "&One", &log, &ran);
    auto* bar = new vcl::TMainMenuBar(&form, menu);
    bar->SetParent(&form);
    auto* panel = new vcl::TPanel(&form);
    panel->SetParent(&form);
    panel->Align = vcl::TAlign::alClient;
    panel->PopupMenu = pm;

    // Each step waits for what the one before it did (a menu level shown, hidden or given
    // the keyboard, a command run) before it goes on: a loaded machine takes its time.
    Run(form, [&](TDriver& d, const std::string& id) {
        auto commands = [&](int n) { return d.until(std::to_string(n) + " commands run", [&] { return ran >= n; }); };
        d.x("windowfocus --sync " + id);
        // the pointer: right click, rest on More, click Second
        d.x("mousemove --window " + id + " 150 100 click 3");
        if (!d.traces("popup pmTest ", 1)) return;
        std::string popup = d.window("pmTest");
        d.x("mousemove --window " + popup + " 30 35 sleep 0.1 mousemove --window " + popup + " 30 40");
        if (!d.traces("popup miMore ", 1)) return;
        std::string sub = d.window("miMore");
        d.x("mousemove --window " + sub + " 30 30 click 1");
        if (!commands(1)) return;
        // the keys: Down Down skips the line to More, Right opens it with First selected,
        // Left closes it, Right again and Enter runs First
        d.x("mousemove --window " + id + " 150 100 click 3");
        if (!d.traces("popup pmTest ", 2)) return;
        popup = d.window("pmTest");
        d.x("windowfocus --sync " + popup + " key Down Down Right");
        if (!d.traces("popup miMore ", 2) || !d.focused(d.window("miMore"))) return;
        d.x("key Left");
        if (!d.hidden("miMore")) return;
        d.x("windowfocus --sync " + popup + " key Right");
        if (!d.traces("popup miMore ", 3)) return;
        sub = d.window("miMore");
        d.x("windowfocus --sync " + sub + " key Return");
        if (!commands(2)) return;
        // Esc closes the submenu, then the menu; nothing runs
        d.x("mousemove --window " + id + " 150 100 click 3");
        if (!d.traces("popup pmTest ", 3)) return;
        popup = d.window("pmTest");
        d.x("mousemove --window " + popup + " 30 35 sleep 0.1 mousemove --window " + popup + " 30 40");
        if (!d.traces("popup miMore ", 4)) return;
        sub = d.window("miMore");
        d.x("windowfocus --sync " + sub + " key Escape");
        if (!d.hidden("miMore")) return;
        d.x("windowfocus --sync " + popup + " key Escape");
        if (!d.traces("close pmTest", 3)) return;
        // the menu bar drops File down; its submenu's command runs
        d.x("mousemove --window " + id + " 12 10 click 1");
        if (!d.traces("popup mnuFile ", 1)) return;
        const std::string drop = d.window("mnuFile");
        d.x("mousemove --window " + drop + " 30 8 sleep 0.1 mousemove --window " + drop + " 30 10");
        if (!d.traces("popup miRecent ", 1)) return;
        d.x("mousemove --window " + d.window("miRecent") + " 30 10 click 1");
        commands(3);
    });

    EXPECT_EQ(log, (std::vector<std::string>{"miSecond", "miFirst", "miOne"}));
    std::ifstream in(TracePath());
    std::vector<std::string> popups;
    int subCloses = 0;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("popup ", 0) == 0) popups.push_back(l);
        subCloses += l == "close miMore";
    }
    const std::vector<std::string> want{
        "popup pmTest Open|-|More|Off (disabled)", "popup miMore First|Second",  // the pointer
        "popup pmTest Open|-|More|Off (disabled)", "popup miMore First|Second",  // the keys
        "popup miMore First|Second",
        "popup pmTest Open|-|More|Off (disabled)", "popup miMore First|Second",  // Esc
        "popup mnuFile Recent",                    "popup miRecent One"};
    EXPECT_EQ(popups, want);
    EXPECT_EQ(subCloses, 4);
}

// In a window as headless, Alt with a caption's accelerator works the control (the button's
// command runs) and Alt with a menu's opens it from the bar, dropped down to take the keys.
TEST_F(WindowOnScreen, AltWithAnAcceleratorPressesAButtonAndDropsAMenuDown) {
    std::vector<std::string> log;
    std::atomic<int> ran{0};
    vcl::TForm form(nullptr);
    form.Caption = "accelerator test form";
    form.SetBounds(0, 0, 300, 200);
    auto* menu = new vcl::TMainMenu(&form);
    vcl::TMenuItem* file = menu->AddMenu("mnuFile", "&File");
    addItem(&form, file, "miQuit", "&Quit", &log, &ran);
    auto* bar = new vcl::TMainMenuBar(&form, menu);
    bar->SetParent(&form);
    auto* go = vcl::MakeControl<vcl::TButton>(&form, &form, "go", "&Go", 20, 60, 75, 25);
    go->OnClick = [&](rtl::TObject*) {
        log.push_back("go");
        ++ran;
    };

    Run(form, [&](TDriver& d, const std::string& id) {
        d.x("windowfocus --sync " + id + " key alt+g");
        if (!d.until("Alt+G pressing Go", [&] { return ran >= 1; })) return;
        d.x("windowfocus --sync " + id + " key alt+f");
        if (!d.traces("popup mnuFile ", 1)) return;
        d.x("windowfocus --sync " + d.window("mnuFile") + " key Down Return");
        d.until("the menu's command run", [&] { return ran >= 2; });
    });
    EXPECT_EQ(log, (std::vector<std::string>{"go", "miQuit"}));
    EXPECT_EQ(bar->DroppedIndex(), -1) << "the bar shows no menu open once it closed";
}

// Alt alone (pressed and released) and F10 put the bar in use: Down or Enter drops the
// selected menu down, Left and Right in a dropped menu go on to the menu beside it, and an
// item's letter runs it.
TEST_F(WindowOnScreen, AltAloneAndF10WorkTheMenuBarByKeys) {
    std::vector<std::string> log;
    std::atomic<int> ran{0};
    vcl::TForm form(nullptr);
    form.Caption = "menu keys test form";
    form.SetBounds(0, 0, 300, 200);
    auto* menu = new vcl::TMainMenu(&form);
    addItem(&form, menu->AddMenu("mnuFile", "&File"), "miQuit", "&Quit", &log, &ran);
    vcl::TMenuItem* view = menu->AddMenu("mnuView", "&View");
    addItem(&form, view, "miZoom", "&Zoom", &log, &ran);
    addItem(&form, view, "miWide", "&Wide", &log, &ran);
    auto* bar = new vcl::TMainMenuBar(&form, menu);
    bar->SetParent(&form);

    Run(form, [&](TDriver& d, const std::string& id) {
        d.x("windowfocus --sync " + id + " key alt Down");
        if (!d.traces("popup mnuFile ", 1)) return;
        d.x("windowfocus --sync " + d.window("mnuFile") + " key Right");
        if (!d.traces("popup mnuView ", 1)) return;
        d.x("windowfocus --sync " + d.window("mnuView") + " key w");
        if (!d.until("Wide run by its letter", [&] { return ran >= 1; })) return;
        d.x("windowfocus --sync " + id + " key F10 Left Return");
        if (!d.traces("popup mnuView ", 2)) return;
        d.x("windowfocus --sync " + d.window("mnuView") + " key z");
        d.until("Zoom run by its letter", [&] { return ran >= 2; });
    });
    EXPECT_EQ(log, (std::vector<std::string>{"miWide", "miZoom"}));
    EXPECT_FALSE(bar->InUse()) << "the bar is left once a command ran";
}

// A message box in a window takes the letters of its buttons' accelerators, as its buttons
// have the focus.
TEST_F(WindowOnScreen, AMessageBoxAnswersTheLettersOfItsButtons) {
    std::vector<int> answers;
    std::atomic<int> answered{0};
    vcl::TForm form(nullptr);
    form.Caption = "message test form";
    form.SetBounds(0, 0, 300, 200);
    auto* ask = vcl::MakeControl<vcl::TButton>(&form, &form, "ask", "&Ask", 20, 60, 75, 25);
    ask->OnClick = [&](rtl::TObject*) {
        answers.push_back(vcl::MessageDlg("Replace it?", vcl::TMsgDlgType::mtConfirmation, vcl::mbYesNoCancel));
        ++answered;
        answers.push_back(vcl::MessageBox("The disk is busy.", "Question", vcl::MB_ABORTRETRYIGNORE));
        ++answered;
    };

    // a box the letter left up is answered by Enter, so that the form can close
    Run(form, [&](TDriver& d, const std::string& id) {
        d.x("windowfocus --sync " + id + " key alt+a");
        const std::string confirm = d.window("Confirm");
        d.x("windowfocus --sync " + confirm + " key n");
        if (!d.until("No answered by its letter", [&] { return answered >= 1; }))
            d.x("windowfocus --sync " + confirm + " key Return");
        const std::string question = d.window("Question");
        d.x("windowfocus --sync " + question + " key r");
        if (!d.until("Retry answered by its letter", [&] { return answered >= 2; }))
            d.x("windowfocus --sync " + question + " key Return");
        d.until("both boxes answered", [&] { return answered >= 2; });
    });
    EXPECT_EQ(answers, (std::vector<int>{vcl::mrNo, vcl::IDRETRY}));
}

}  // namespace

namespace {

// A field whose text the driver can wait on: a copy of it at every change.
struct TWatchedEdit {
    std::mutex lock;
    std::string text;
    int changes = 0;
    std::string Text() {
        std::lock_guard<std::mutex> g(lock);
        return text;
    }
    int Changes() {
        std::lock_guard<std::mutex> g(lock);
        return changes;
    }
    void Watch(vcl::TEdit& edit) {
        edit.OnChange = [this, &edit](rtl::TObject*) {
            std::lock_guard<std::mutex> g(lock);
            text = edit.Text();
            ++changes;
        };
    }
};

}  // namespace

// Letters on keys mapped to spare key codes come as text alone, with no key press SDL knows
// (as input methods and on-screen keyboards send them): after Ctrl+A, BackSpace and Left,
// keys that type nothing, each of them is typed, the first one too.
TEST_F(WindowOnScreen, TextTypedAfterCommandKeysIsKeptWhole) {
    vcl::TForm form(nullptr);
    form.Caption = "typing test form";
    form.SetBounds(0, 0, 300, 120);
    auto* edit = vcl::MakeControl<vcl::TEdit>(&form, &form, "edName", "", 20, 20, 200, 21);
    TWatchedEdit watched;
    watched.Watch(*edit);
    form.ActiveControl = edit;
    ASSERT_TRUE(qztest::XMapSpareKeys(std::getenv("DISPLAY"), {"Cyrillic_a", "Cyrillic_zhe", "Cyrillic_u"}));

    Run(form, [&](TDriver& d, const std::string& id) {
        d.x("windowfocus --sync " + id + " type --delay 40 old");
        if (!d.until("old typed", [&] { return watched.Text() == "old"; })) return;
        d.x("windowfocus --sync " + id + " key --delay 40 ctrl+a BackSpace Left");
        if (!d.until("the field emptied", [&] { return watched.Text().empty(); })) return;
        d.x("windowfocus --sync " + id + " key --delay 40 Cyrillic_a Cyrillic_zhe Cyrillic_u");
        d.until("three letters typed", [&] { return watched.Text() == "ажу"; });
    });
    EXPECT_EQ(edit->Text(), "ажу");
}

// A label as high as a line of the system's font, with an underscore in its text, shows the
// underscore on the screen: the progress window's file line.
TEST_F(WindowOnScreen, ALabelShowsTheUnderscoreBelowItsBounds) {
    vcl::TForm form(nullptr);
    form.Caption = "label test form";
    form.SetBounds(0, 0, 387, 60);
    form.Color = vcl::clWhite;
    auto* label = vcl::MakeControl<vcl::TLabel>(&form, &form, "lblProgress", "big_17.bin", 8, 8, 371, 13);
    vcl::TCanvas measure;
    measure.Font.Assign(label->Font);
    const int from = 8 + measure.TextWidth("big"), to = 8 + measure.TextWidth("big_");
    const std::string shot = TracePath() + ".png";
    // the dark pixels of the window's screenshot in a range of columns
    auto inkIn = [&](int left, int right) {
        const std::string rgb =
            qztest::run("convert " + qztest::q(shot) + " -crop 387x60+0+0 -depth 8 rgb:- 2>/dev/null").out;
        if (rgb.size() != size_t(387 * 60 * 3)) return -1;
        int n = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = left; x < right; ++x) {
                const size_t at = (size_t(y) * 387 + size_t(x)) * 3;
                n += int(uint8_t(rgb[at])) + uint8_t(rgb[at + 1]) + uint8_t(rgb[at + 2]) < 300;
            }
        return n;
    };
    Run(form, [&](TDriver& d, const std::string& id) {
        if (!d.traces("present ", 1)) return;
        const std::string take = "DISPLAY=" + std::string(std::getenv("DISPLAY")) + " import -window " + id + " " +
                                 qztest::q("png:" + shot);
        // until the text is on the screen
        d.until("the label's text on the screen", [&] {
            qztest::run(take);
            return inkIn(8, 8 + measure.TextWidth("big")) > 10;
        });
    });
    const int ink = inkIn(from, to);
    EXPECT_GE(ink, to - from - 2) << "the underscore's stroke, between \"big\" and \"17\"";
}
