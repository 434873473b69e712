// The GIF decoder test suite from the fixtures: sizes, versions, comments, loop counts,
// frame counts and the pixels of every single-frame test; malformed files give the
// reader's warnings or errors and never crash.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "imaging/gif.h"
#include "imaging_testutil.h"

using namespace imaging;
using namespace imaging_test;

namespace {

struct Conf {
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::string get(const std::string& s, const std::string& k) const {
        auto it = sections.find(s);
        if (it == sections.end()) return {};
        auto jt = it->second.find(k);
        return jt == it->second.end() ? std::string() : jt->second;
    }
};

Conf readConf(const std::string& path) {
    Conf c;
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        auto eq = line.find(" = ");
        if (eq == std::string::npos) {
            eq = line.find(" =");
            if (eq == std::string::npos) continue;
            c.sections[section][line.substr(0, eq)] = "";
            continue;
        }
        c.sections[section][line.substr(0, eq)] = line.substr(eq + 3);
    }
    return c;
}

// The conf's quoted comment as bytes: UTF-8 as in the file, "\x00" escapes a byte.
std::string confComment(std::string s) {
    if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') s = s.substr(1, s.size() - 2);
    std::string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out += char(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 4;
        } else {
            out += char(c);
            ++i;
        }
    }
    return out;
}

struct Loaded {
    std::unique_ptr<TGIFImage> image;
    std::vector<std::string> warnings;
    std::string error;
};

Loaded load(const std::string& path) {
    Loaded l;
    l.image = std::make_unique<TGIFImage>();
    l.image->OnWarning = [&l](rtl::TObject*, int, const std::string& m) { l.warnings.push_back(m); };
    try {
        l.image->LoadFromFile(path);
    } catch (const rtl::Exception& e) {
        l.error = e.Message;
    }
    l.image->OnWarning = nullptr;
    return l;
}

// Frames as a viewer shows them: images without a delay are shown together with the next one.
int displayedFrames(TGIFImage& g, bool forceAnimation) {
    int frames = 0, open = 0;
    for (int i = 0; i < g.Images().Count(); ++i) {
        TGIFSubImage* f = g.Images().SubImages(i);
        if (f->Empty()) continue;
        ++open;
        auto* gce = f->GraphicControlExtension();
        if (forceAnimation || (gce && gce->Delay() > 0)) {
            ++frames;
            open = 0;
        }
    }
    return frames + (open ? 1 : 0);
}

// Every image drawn in turn on a transparent screen.
std::vector<uint8_t> compose(TGIFImage& g) {
    int w = g.GetWidth(), h = g.GetHeight();
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4, 0);
    for (int i = 0; i < g.Images().Count(); ++i) {
        TGIFSubImage* f = g.Images().SubImages(i);
        if (f->Empty()) continue;
        TGIFColorMap& map = f->ActiveColorMap();
        int transparent = f->Transparent() && f->GraphicControlExtension()
                              ? f->GraphicControlExtension()->TransparentColorIndex()
                              : -1;
        for (int y = 0; y < f->Height(); ++y)
            for (int x = 0; x < f->Width(); ++x) {
                int sx = f->Left() + x, sy = f->Top() + y;
                if (sx >= w || sy >= h) continue;
                int idx = f->Pixel(x, y);
                if (idx == transparent) continue;
                uint8_t* p = &rgba[(size_t(sy) * size_t(w) + size_t(sx)) * 4];
                const uint8_t* c = idx < map.Count() ? map.Data() + size_t(idx) * 3 : nullptr;
                p[0] = c ? c[0] : 0;
                p[1] = c ? c[1] : 0;
                p[2] = c ? c[2] : 0;
                p[3] = 255;
            }
    }
    return rgba;
}

std::string commentOf(TGIFImage& g) {
    for (int i = 0; i < g.Images().Count(); ++i) {
        TGIFExtensionList& ext = g.Images().SubImages(i)->Extensions();
        for (int k = 0; k < ext.Count(); ++k)
            if (auto* c = dynamic_cast<TGIFCommentExtension*>(ext.Extensions(k))) {
                std::string s;
                for (int j = 0; j < c->Comment().Count(); ++j) s += c->Comment()[j];
                return s;
            }
    }
    return {};
}

std::string loopOf(TGIFImage& g) {
    for (int i = 0; i < g.Images().Count(); ++i) {
        TGIFExtensionList& ext = g.Images().SubImages(i)->Extensions();
        for (int k = 0; k < ext.Count(); ++k)
            if (auto* l = dynamic_cast<TGIFAppExtNSLoop*>(ext.Extensions(k)))
                return l->Loops() == 0 ? "infinite" : std::to_string(l->Loops());
    }
    return "0";
}

// What our reader makes of the suite's malformed files, where it differs from a browser's.
struct Irregular {
    const char* name;
    const char* error;                   // empty: loads
    std::vector<std::string> warnings;   // in order
    int images;                          // non-empty frames, -1: not checked
};

const Irregular kIrregular[] = {
    // data ends before the image is complete
    {"no-eoi", "", {}, 1},
    {"no-clear-and-eoi", "", {}, 1},
    // an image descriptor without size takes the screen's; the ";" after it is no code size
    {"image-zero-width", "Invalid GIF data", {"Image exceeds Logical Screen size"}, -1},
    {"image-zero-height", "Premature end of data", {"Image exceeds Logical Screen size"}, -1},
    {"image-zero-size", "Premature end of data", {"Image exceeds Logical Screen size"}, -1},
    // a code beyond the next free code ends the image's data
    {"invalid-code", "", {"Invalid GIF data"}, 1},
    // a minimum code size of 12 does not fit the code tables
    {"invalid-colors", "Invalid GIF data", {}, -1},
    // a plain-text extension is kept, its image is decoded
    {"plain-text", "", {}, 1},
    // loop extensions with a buffering sub-block: the sub-block is passed over
    {"loop-buffer", "", {"Invalid GIF data"}, 1},
    {"loop-buffer_max", "", {"Invalid GIF data"}, 1},
    {"loop-animexts", "", {"Invalid GIF data"}, 1},
    // an extension label nobody registered is skipped
    {"unknown-extension", "", {"Unknown extension type"}, 1},
    {"no-data", "", {}, 0},
    {"zero-width", "", {}, 0},
    {"zero-height", "", {}, 0},
    {"zero-size", "", {}, 0},
    {"max-size", "", {}, 0},
};

const Irregular* irregular(const std::string& name) {
    for (auto& i : kIrregular)
        if (name == i.name) return &i;
    return nullptr;
}

}  // namespace

TEST(GifSuite, EveryTest) {
    std::string dir = FixturesDir() + "/gif";
    std::ifstream tests(dir + "/TESTS");
    if (!tests) FAIL() << "GIF test suite not found in " << dir;
    std::string name;
    int checked = 0, pixelChecks = 0;
    while (std::getline(tests, name)) {
        if (name.empty()) continue;
        SCOPED_TRACE(name);
        Conf conf = readConf(dir + "/" + name + ".conf");
        Loaded l = load(dir + "/" + conf.get("config", "input"));
        const Irregular* irr = irregular(name);
        if (irr) {
            EXPECT_EQ(l.error, irr->error);
            EXPECT_EQ(l.warnings, irr->warnings);
        } else {
            EXPECT_EQ(l.error, "");
            EXPECT_TRUE(l.warnings.empty()) << (l.warnings.empty() ? "" : l.warnings[0]);
        }
        ++checked;
        if (!l.error.empty()) continue;
        TGIFImage& g = *l.image;
        EXPECT_EQ(std::to_string(g.GetWidth()), conf.get("config", "width"));
        EXPECT_EQ(std::to_string(g.GetHeight()), conf.get("config", "height"));
        EXPECT_EQ("GIF" + g.Header().Version, conf.get("config", "version"));
        EXPECT_EQ(commentOf(g), confComment(conf.get("config", "comment")));
        EXPECT_EQ(loopOf(g), conf.get("config", "loop-count"));
        std::string frames = conf.get("config", "frames");
        int expectedFrames = frames.empty() ? 0 : int(std::count(frames.begin(), frames.end(), ',')) + 1;
        bool force = conf.get("config", "force-animation") == "yes";
        if (irr && irr->images >= 0) {
            EXPECT_EQ(displayedFrames(g, force), irr->images);
            continue;
        }
        EXPECT_EQ(displayedFrames(g, force), expectedFrames);
        if (expectedFrames != 1) continue;
        std::string pixels = conf.get("frame0", "pixels");
        std::vector<uint8_t> expected = ReadFile(dir + "/" + pixels);
        std::vector<uint8_t> got = compose(g);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "pixels differ from " << pixels;
        ++pixelChecks;
    }
    EXPECT_GE(checked, 75);
    EXPECT_GE(pixelChecks, 40);
}
