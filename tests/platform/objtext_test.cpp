// Binary component streams to their text form, checked against forms that Free Pascal's
// class library wrote (testdata/dfm, made by make.sh there) and against hostile streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/objtext.h"
#include "platform/rtl/sysutils.h"

namespace {

// The whole file is read in binary, so CRLF line ends in the fixtures reach the comparison
// unchanged.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string fixture(const std::string& name) { return slurp(std::string(QZ_FIXTURES_DIR) + "/dfm/" + name); }

// Writing leaves the position at the end, so the input is rewound before conversion and the output
// before it is read back; ReadBuffer is skipped when nothing was written.
std::string convert(const std::string& resource) {
    rtl::TMemoryStream in, out;
    in.WriteBuffer(resource.data(), int64_t(resource.size()));
    in.Seek(0, rtl::TSeekOrigin::soBeginning);
    rtl::ObjectResourceToText(in, out);
    std::string text(size_t(out.GetSize()), '\0');
    out.Seek(0, rtl::TSeekOrigin::soBeginning);
    if (!text.empty()) out.ReadBuffer(text.data(), int64_t(text.size()));
    return text;
}

// Splits on '\n' and drops every '\r', so CRLF and LF texts give the same lines; a last line
// without a newline is kept, but no empty entry follows a final newline.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> r;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            r.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    if (!cur.empty()) r.push_back(cur);
    return r;
}

// Free Pascal lays some things out its own way: closing brackets on a line of their own,
// trailing blanks, and floats with every digit. Brought to the class library's layout here.
std::vector<std::string> fromFreePascal(const std::string& text) {
    std::vector<std::string> r;
    for (std::string l : lines(text)) {
        while (!l.empty() && l.back() == ' ') l.pop_back();
        std::string t = rtl::Trim(l);
        // A line holding only ")" or "}" after trimming is joined to the line before, e.g. "
        // item" then "  )" becomes "    item)".
        if ((t == ")" || t == "}") && !r.empty()) {
            r.back() += t;
            continue;
        }
        size_t eq = l.find(" = ");
        std::string value = eq == std::string::npos ? std::string() : rtl::Trim(l.substr(eq + 3));
        char* end = nullptr;
        long double number = value.empty() ? 0 : std::strtold(value.c_str(), &end);
        // A value with an 'E' that is not a quoted string and that strtold reads to its end is
        // taken as a float: it is printed with 15 significant digits and its exponent rewritten
        // with an explicit sign and no leading zeros, so "1.5000000000000000E-0020" becomes
        // "1.5E-20".
        if (value.find('E') != std::string::npos && value[0] != '\'' && end && *end == 0) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.15Lg", number);
            std::string v = buf;
            size_t e = v.find('e');
            if (e != std::string::npos) {
                int n = std::atoi(v.c_str() + e + 1);
                v = v.substr(0, e) + "E" + (n < 0 ? "-" : "+") + std::to_string(std::abs(n));
            }
            l = l.substr(0, eq + 3) + v;
        }
        r.push_back(l);
    }
    return r;
}

TEST(ObjectText, FreePascalFormsConvertBackToTheirText) {
    for (const char* name : {"simple", "kinds"}) {
        std::string ours = convert(fixture(std::string(name) + ".dfm"));
        // The output must use CRLF line ends; lines() then removes the '\r' before comparing.
        EXPECT_NE(ours.find("\r\n"), std::string::npos) << name;
        // the text the form was made from, float notation aside
        std::vector<std::string> source = lines(fixture(std::string(name) + ".txt"));
        std::vector<std::string> got = lines(ours);
        ASSERT_EQ(got.size(), source.size()) << name << "\n" << ours;
        for (size_t i = 0; i < got.size(); ++i) {
            // Lines with 1.5 or 0.25 values are skipped against the source text because their
            // float notation can differ; the comparison with Free Pascal's output below still
            // covers them once fromFreePascal has rewritten its exponent form.
            if (source[i].find(" = 1.5") == std::string::npos && source[i].find(" = 0.25") == std::string::npos) {
                EXPECT_EQ(got[i], source[i]) << name << " line " << i + 1;
            }
        }
        // and what Free Pascal's own conversion gives, in the class library's layout
        EXPECT_EQ(got, fromFreePascal(fixture(std::string(name) + ".fpc.txt"))) << name;
    }
}

TEST(ObjectText, ValueKindsAsText) {
    std::vector<std::string> got = lines(convert(fixture("kinds.dfm")));
    // An expected line must match a whole output line, indentation included: two spaces for a
    // property of the top object, four inside a nested value.
    auto has = [&](const std::string& l) { return std::find(got.begin(), got.end(), l) != got.end(); };
    EXPECT_TRUE(has("  Big = 12345678901"));
    EXPECT_TRUE(has("  Wide = 'caf'#233' '#8364"));
    EXPECT_TRUE(has("  Ctl = 'a'#13#10'b'"));
    EXPECT_TRUE(has("  Ratio = 1.5"));
    EXPECT_TRUE(has("  Tiny = 1.5E-20"));
    EXPECT_TRUE(has("  Font.Style = [fsBold, fsItalic]"));
    EXPECT_TRUE(has("  Empty = []"));
    EXPECT_TRUE(has("  Nothing = nil"));
    EXPECT_TRUE(has("    2122}"));
    EXPECT_TRUE(has("    end>"));
    EXPECT_TRUE(has("  inherited Edit1: TEdit"));
    EXPECT_TRUE(has("  inline Frame1: TFrame"));
}

TEST(ObjectText, TruncatedFormsFailWithAStreamError) {
    std::string full = fixture("kinds.dfm");
    ASSERT_GT(full.size(), 100u);
    // Every proper prefix, the empty one included, must throw EReadError with a message; a normal
    // return counts as a failure for that length.
    for (size_t n = 0; n < full.size(); ++n) {
        try {
            convert(full.substr(0, n));
            ADD_FAILURE() << "no error at " << n;
        } catch (const rtl::EReadError& e) {
            EXPECT_FALSE(e.Message.empty());
        }
    }
}

TEST(ObjectText, CorruptFormsFail) {
    std::string good = fixture("simple.dfm");
    size_t sig = good.find("TPF0");
    ASSERT_NE(sig, std::string::npos);
    struct Case {
        const char* name;
        std::string data;
        const char* message;
    };
    std::string badSig = good;
    // Turns the signature "TPF0" into "TPF1".
    badSig[sig + 3] = '1';
    std::string badType = good;
    badType[1] = 11;
    std::string badValue = good;
    // the first property's value type ("Left" = vaInt16 after the names)
    size_t left = good.find("Left");
    // The byte right after the name "Left" is its value type, and 0x7F there must be refused as an
    // invalid format.
    badValue[left + 4] = char(0x7F);
    // a length running past the end
    std::string longString = std::string(good, 0, sig) + std::string("TPF0\x06TForm1\x05" "Form1\x01" "A\x0C\xFF\xFF\xFF\x7F", 21);
    // nesting far beyond any form
    std::string deep = std::string(good, 0, sig) + "TPF0";
    // 5000 copies of the same four bytes, 20,000 in all, which must be refused as an invalid
    // format.
    for (int i = 0; i < 5000; ++i) deep += std::string("\x01" "A\x00\x00", 4);
    Case cases[] = {
        {"signature", badSig, "Invalid stream format"},
        {"resource type", badType, "Invalid stream format"},
        {"value type", badValue, "Invalid stream format"},
        {"string length", longString, "Stream read error"},
        {"nesting", deep, "Invalid stream format"},
    };
    for (const auto& c : cases) {
        try {
            convert(c.data);
            ADD_FAILURE() << c.name;
        } catch (const rtl::EReadError& e) {
            // Only EReadError is caught, so any other exception type fails the test, and its
            // message must match exactly.
            EXPECT_EQ(e.Message, c.message) << c.name;
        }
    }
}

}  // namespace
