// The window back end: its key and menu tables, and a form shown on a private Xvfb display
// while xdotool drives the mouse and keyboard.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/window/screen.h"
#include "test_support/process.h"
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

TEST(WindowMenus, CaptionsLoseTheirAccelerators) {
    const std::pair<std::string, std::string> cases[] = {
        {"&Convert...", "Convert..."}, {"Save &As", "Save As"}, {"Fish && Chips", "Fish & Chips"},
        {"&&&Both", "&Both"},          {"End&", "End"},         {"-", "-"},
        {"", ""}};
    for (const auto& [caption, shown] : cases) EXPECT_EQ(vcl::screen::MenuText(caption), shown) << caption;
}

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
    setenv("DISPLAY", display.Name().c_str(), 1);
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
        std::string id;
        for (int i = 0; i < 200 && id.empty(); ++i) {
            id = qztest::run("DISPLAY=" + display.Name() + " xdotool search --name '^window test form$'").out;
            if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        auto x = [&](const std::string& cmd) {
            qztest::run("DISPLAY=" + display.Name() + " xdotool " + cmd);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        };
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
    unsetenv("DISPLAY");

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

}  // namespace
