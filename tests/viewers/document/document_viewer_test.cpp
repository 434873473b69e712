// The document viewer library through COM as the host uses it: documents converted to rich
// text, files no converter takes, failures that keep what was shown.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/richedit/rtfreader.h"
#include "platform/rtl/endian.h"
#include "platform/textconv/rtf_import.h"
#include "platform/rtl/temp_dir.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "viewers/document/converters/office_files.h"
#include "test_support/env_var.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"
#include "test_support/viewer_com.h"

using namespace com;

namespace {

const vf::ViewerInfo& info() { return vf::GetViewerInfo(vf::ViewerKind::MSCnv); }

// The Word documents and other files LibreOffice writes for the tests, made once per test run
// (a CTest fixture runs OfficeSamples.Make first), in a folder of the build.
const std::string& OfficeSamples() {
    static const std::string folder = std::string(QZ_BINARY_DIR) + "/tests/viewers/document/office-samples";
    return folder;
}

// LibreOffice as this binary's tests start it, for as long as the object lives: first on the
// path is soffice_once.sh, which runs the real program once for each input (name, content,
// target, options and profile settings alike) and hands later conversions of the same input
// what it wrote then. Its cache is emptied by the samples fixture, so every run of the tests
// converts each input afresh, once. Where LibreOffice is not installed nothing changes.
class TOfficeOnce {
public:
    TOfficeOnce() {
        const char* path = std::getenv("PATH");
        FPath = path ? path : "";
        if (!std::getenv("QZ_OFFICE_REAL")) install();  // else already in place
    }
    TOfficeOnce(const TOfficeOnce&) = delete;
    TOfficeOnce& operator=(const TOfficeOnce&) = delete;

private:
    void install() {
        namespace fs = std::filesystem;
        std::error_code ec;
        const std::string office = win::FindProgram("soffice");
        const fs::path real = office.empty() ? fs::path() : fs::canonical(office, ec);
        if (office.empty() || ec) return;
        // The converters look for LibreOffice's applications and version beside the program
        // they start.
        const std::string bin = OfficeSamples() + "/bin", unique = "." + std::to_string(::getpid());
        fs::create_directories(bin, ec);
        ASSERT_FALSE(ec) << bin << ": " << ec.message();
        for (const char* library : {"libswlo.so", "libsclo.so", "bootstraprc"}) {
            fs::create_symlink(real.parent_path() / library, bin + "/" + library + unique, ec);
            if (!ec) fs::rename(bin + "/" + library + unique, bin + "/" + library, ec);
            ASSERT_FALSE(ec) << library << ": " << ec.message();
        }
        fs::copy_file(std::string(QZ_SOURCE_DIR) + "/tests/viewers/document/soffice_once.sh", bin + "/soffice" + unique,
                      fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::permissions(bin + "/soffice" + unique, fs::perms::owner_all, ec);
        if (!ec) fs::rename(bin + "/soffice" + unique, bin + "/soffice", ec);
        ASSERT_FALSE(ec) << "soffice: " << ec.message();
        FReal.emplace("QZ_OFFICE_REAL", real.string());
        FCache.emplace("QZ_OFFICE_CACHE", OfficeSamples() + "/converted");
        FPathVar.emplace("PATH", bin + ":" + FPath);
    }

    std::string FPath;
    std::optional<qztest::EnvVar> FReal, FCache, FPathVar;
};

class DocumentViewer : public qztest::ViewerComTest {
protected:
    // Each input converted once for the binary's tests, unless SAME_INPUT_ONCE is false.
    explicit DocumentViewer(bool sameInputOnce = true) : qztest::ViewerComTest(QZ_DOCUMENT_VIEWER, info()) {
        if (sameInputOnce) office.emplace();
    }
    void TearDown() override {
        textconv::FreeImportFilters();
        qztest::ViewerComTest::TearDown();
    }
    // The rich-edit control's line of the form dump.
    std::string editState() {
        std::string d = describe();
        size_t p = d.find("TRichEditPack RichEditPack1");
        if (p == std::string::npos) return d;
        return d.substr(p, d.find('\n', p) - p);
    }
    void registerConverter(const std::string& name, const std::string& extensions, const std::string& path) {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(std::string(textconv::kImportKey) + "\\" + name, true));
        reg.WriteString("Name", name);
        reg.WriteString("Extensions", extensions);
        reg.WriteString("Path", path);
        textconv::FreeImportFilters();
    }
    std::string write(const std::string& name, const std::string& content) {
        std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::optional<TOfficeOnce> office;
    qztest::TempDir dir;
};

}  // namespace

TEST_F(DocumentViewer, RegistersItsThreeExtensions) {
    EXPECT_EQ(info().extensions, (std::vector<std::string>{".DOC", ".WRI", ".XLS"}));
    EXPECT_EQ(info().name, "Microsoft Converter Viewer");
}

TEST_F(DocumentViewer, FileNoConverterTakesShowsAnEmptyDocument) {
    EXPECT_EQ(load(write("letter.wri", std::string("\x31\xbe\0\0", 4))), S_OK);
    EXPECT_NE(editState().find("paragraphs=0 read-only"), std::string::npos) << editState();
}

TEST_F(DocumentViewer, SecondDocumentReplacesTheFirstAndFailuresKeepIt) {
    ASSERT_EQ(load(write("a.rtf", "{\\rtf1 one\\par two\\par three}")), S_OK);
    EXPECT_NE(editState().find("paragraphs=3"), std::string::npos) << editState();
    ASSERT_EQ(load(write("b.rtf", "{\\rtf1 {\\b only}}")), S_OK);
    EXPECT_NE(editState().find("paragraphs=1"), std::string::npos) << editState();
    // Text the control cannot read.
    EXPECT_EQ(load(write("bad.rtf", "{\\rtf1 unterminated")), E_UNEXPECTED);
    EXPECT_NE(editState().find("paragraphs=1"), std::string::npos) << editState();
    // A converter that cannot start.
    {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(std::string(textconv::kImportKey) + "\\Test", true));
        reg.WriteString("Name", "Test converter");
        reg.WriteString("Extensions", "doc");
        reg.WriteString("Path", QZ_TEST_CONVERTER_A);
    }
    textconv::FreeImportFilters();
    {
        const qztest::EnvVar noInit("QZ_CONVERTER_NOINIT", "A");
        EXPECT_EQ(load(write("x.doc", "A:accept")), E_UNEXPECTED);
        EXPECT_NE(editState().find("paragraphs=1"), std::string::npos) << editState();
    }
    ASSERT_EQ(load(dir.file("x.doc")), S_OK);
    EXPECT_NE(editState().find("paragraphs=1"), std::string::npos) << editState();
    textconv::FreeImportFilters();
}

namespace {

// A Windows Write document: header page, text, one page of character runs and one of
// paragraph properties, as Write lays them out.
std::string WriteDocument() {
    const std::string text = "Title\r\nHello {bold} w\xf6rld\r\n";
    const uint32_t fcMac = 128 + uint32_t(text.size());
    std::string file(128 * 4, '\0');
    auto* d = reinterpret_cast<uint8_t*>(file.data());
    rtl::StoreLE16(d, 0xBE31);
    rtl::StoreLE16(d + 4, 0xAB00);
    rtl::StoreLE32(d + 14, fcMac);
    rtl::StoreLE16(d + 18, 3);  // paragraph page
    rtl::StoreLE16(d + 20, 4);  // font table page: none follows
    rtl::StoreLE16(d + 96, 4);
    file.replace(128, text.size(), text);
    // A page of two runs: [128, limit) with the property bytes, the rest with none.
    auto page = [&](uint8_t* pg, uint32_t limit, std::initializer_list<uint8_t> prop) {
        rtl::StoreLE32(pg, 128);
        rtl::StoreLE32(pg + 4, limit);
        rtl::StoreLE16(pg + 8, 20);
        rtl::StoreLE32(pg + 10, fcMac);
        rtl::StoreLE16(pg + 14, 0xFFFF);
        pg[24] = uint8_t(prop.size());
        std::copy(prop.begin(), prop.end(), pg + 25);
        pg[127] = 2;
    };
    page(d + 256, 133, {1, 1, 32});  // "Title" bold at 16 points
    page(d + 384, 135, {0x3D, 1});   // the first paragraph centred
    return file;
}

// A Write document of plain paragraphs (CR LF ended), in the default formats throughout.
std::string PlainWriteDocument(const std::string& text) {
    const uint32_t fcMac = 128 + uint32_t(text.size()), pnChar = (fcMac + 127) / 128;
    std::string file = std::string(128, '\0') + text;
    file.resize((pnChar + 2) * 128, '\0');
    auto* d = reinterpret_cast<uint8_t*>(file.data());
    rtl::StoreLE16(d, 0xBE31);
    rtl::StoreLE16(d + 4, 0xAB00);
    rtl::StoreLE32(d + 14, fcMac);
    rtl::StoreLE16(d + 18, uint16_t(pnChar + 1));  // paragraph page
    rtl::StoreLE16(d + 20, uint16_t(pnChar + 2));  // font table page: none follows
    rtl::StoreLE16(d + 96, uint16_t(pnChar + 2));
    for (uint32_t pn : {pnChar, pnChar + 1}) {  // one run of no properties on each page
        uint8_t* pg = d + pn * 128;
        rtl::StoreLE32(pg, 128);
        rtl::StoreLE32(pg + 4, fcMac);
        rtl::StoreLE16(pg + 8, 0xFFFF);
        pg[127] = 1;
    }
    return file;
}

}  // namespace

TEST_F(DocumentViewer, WriteDocumentThroughOurConverter) {
    registerConverter("Write", "wri", QZ_WRITE_CONVERTER);
    std::string file = write("Letter.WRI", WriteDocument());
    rtl::TMemoryStream rtf;
    textconv::ImportFileAsRtf(file, rtf);
    richedit::TRtfDocument doc = richedit::ReadRtf(std::string(rtf.Bytes().begin(), rtf.Bytes().end()));
    EXPECT_EQ(doc.PlainText(), "Title\nHello {bold} w\u00f6rld\n");
    ASSERT_EQ(doc.Paragraphs.size(), 2u);
    EXPECT_EQ(doc.Paragraphs[0].Format.Alignment, richedit::TRtfAlignment::Center);
    EXPECT_EQ(doc.Paragraphs[1].Format.Alignment, richedit::TRtfAlignment::Left);
    EXPECT_TRUE(doc.Paragraphs[0].Runs[0].Format.Bold);
    EXPECT_EQ(doc.Paragraphs[0].Runs[0].Format.SizeHalfPoints, 32);
    EXPECT_FALSE(doc.Paragraphs[1].Runs[0].Format.Bold);
    ASSERT_EQ(load(file), S_OK);
    EXPECT_NE(editState().find("paragraphs=2"), std::string::npos) << editState();
    // Not a Write file: refused, so nothing is shown.
    EXPECT_EQ(load(write("other.wri", std::string(300, 'x'))), S_OK);
    EXPECT_NE(editState().find("paragraphs=0"), std::string::npos) << editState();
    // Pages that lie about their runs are cut to the page.
    std::string bad = WriteDocument();
    bad[256 + 127] = char(0xFF);
    bad[256 + 8] = char(0xF0);
    EXPECT_EQ(load(write("bad.wri", bad)), S_OK);
}

namespace {

// A web server on the loopback that answers every request with a few bytes of text and keeps
// each request's first line.
class TLoopbackServer {
public:
    // At ADDRESS:PORT, any free port for 0; port() is 0 when it could not listen there.
    explicit TLoopbackServer(const std::string& address = "127.0.0.1", int port = 0) {
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        socklen_t len = sizeof a;
        int reuse = 1;  // a fixed address again in the next run, whatever an earlier one left
        if (FSocket < 0 || ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
            ::setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
            ::bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FSocket, 16) != 0 ||
            ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] { serve(); });
    }
    ~TLoopbackServer() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        if (FSocket >= 0) ::close(FSocket);
    }
    int port() const { return FPort; }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FRequests;
    }

private:
    void serve() {
        while (!FStop) {
            pollfd p{FSocket, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            timeval wait{2, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char buf[4096];
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            std::string request = n > 0 ? std::string(buf, size_t(n)) : std::string("(nothing sent)");
            {
                std::lock_guard<std::mutex> lock(FMutex);
                FRequests.push_back(request.substr(0, request.find('\r')));
            }
            static const char reply[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 8\r\n\r\nFROM-NET";
            ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int FSocket = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::mutex FMutex;
    std::vector<std::string> FRequests;
    std::thread FThread;
};

// A flat OpenDocument file of the given type and body.
std::string FlatOdf(const std::string& mimeType, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
           "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
           "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "office:version=\"1.2\" office:mimetype=\"" +
           mimeType + "\"><office:body>" + body + "</office:body></office:document>\n";
}

// A picture frame showing the picture at URL, linked rather than stored.
std::string LinkedPicture(const std::string& name, const std::string& url, const std::string& anchor) {
    return "<draw:frame draw:name=\"" + name + "\" " + anchor +
           " svg:width=\"1cm\" svg:height=\"1cm\"><draw:image xlink:href=\"" + url +
           "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/></draw:frame>";
}

// A 2x2 PNG whose text chunk holds a marker ("PRIVATE-PHOTO-K7Q2"), made with Python's zlib.
const char kPrivatePhoto[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02"
    "\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x1a\x74\x45\x58\x74\x43\x6f\x6d\x6d\x65\x6e\x74"
    "\x00\x50\x52\x49\x56\x41\x54\x45\x2d\x50\x48\x4f\x54\x4f\x2d\x4b\x37\x51\x32\x66\xcd\x03\xb2\x00"
    "\x00\x00\x10\x49\x44\x41\x54\x78\xda\x63\xf8\xcf\xc0\x00\x44\x0c\x10\x0a\x00\x1f\xee\x03\xfd\x63"
    "\x5e\xbb\x5b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
const char kPhotoMarker[] = "PRIVATE-PHOTO-K7Q2";

// True when DATA holds TEXT as bytes, as UTF-16 or (picture data in RTF) as hex digits.
bool Holds(const std::string& data, const std::string& text) {
    std::string wide, hex;
    for (char c : text) {
        wide += c, wide += '\0';
        static const char digits[] = "0123456789abcdef";
        hex += digits[uint8_t(c) >> 4], hex += digits[uint8_t(c) & 15];
    }
    // Hex digits in RTF come in lines.
    std::string lower;
    for (char c : data)
        if (c != '\r' && c != '\n') lower += char(std::tolower(uint8_t(c)));
    return data.find(text) != std::string::npos || data.find(wide) != std::string::npos ||
           lower.find(hex) != std::string::npos;
}

// Where the shared samples' links point: a loopback address and port of their own for each
// test that reads them (WHICH), fixed for the build folder, so that the samples fixture and
// the tests agree on them and another build's tests run beside them. The ports are below
// those the system hands out for connections.
std::string SampleServerAddress(int which) {
    size_t h = std::hash<std::string>()(QZ_BINARY_DIR);
    return "127." + std::to_string(1 + h % 250) + "." + std::to_string((h >> 8) % 256) + "." + std::to_string(which);
}
int SampleServerPort() { return 20000 + int((std::hash<std::string>()(QZ_BINARY_DIR) >> 16) % 10000); }
std::string SampleServerUrl(int which) {
    return "http://" + SampleServerAddress(which) + ":" + std::to_string(SampleServerPort());
}
enum { kLinksServer = 1, kPixelServer = 2 };

// A Word document's source that shows a picture from the private folder and one from the
// server, both linked.
std::string LinkedPicturesText(const std::string& privateDir, const std::string& url) {
    const std::string asChar = "text:anchor-type=\"as-char\"";
    return FlatOdf("application/vnd.oasis.opendocument.text",
                   "<office:text><text:p>Visible words</text:p><text:p>" +
                       LinkedPicture("Photo", "file://" + privateDir + "/photo.png", asChar) +
                       LinkedPicture("Pixel", url + "/pixel.png", asChar) + "</text:p></office:text>");
}

// An RTF document that includes a text file from the private folder in a field.
std::string IncludedFileRtf(const std::string& privateDir) {
    return "{\\rtf1\\ansi Included: {\\field{\\*\\fldinst INCLUDETEXT \"" + privateDir +
           "/notes.txt\"}{\\fldrslt Stored words}}\\par}";
}

// A Word document's source that shows one picture from the server, linked.
std::string LinkedPixelText(const std::string& url) {
    return FlatOdf("application/vnd.oasis.opendocument.text",
                   "<office:text><text:p>Visible words</text:p><text:p>" +
                       LinkedPicture("Pixel", url + "/pixel.png", "text:anchor-type=\"as-char\"") +
                       "</text:p></office:text>");
}

using qztest::q;

// Runs the commands side by side, each a process of its own; their results in their order.
std::vector<qztest::ProcessResult> RunTogether(const std::vector<std::string>& commands) {
    std::vector<std::future<qztest::ProcessResult>> running;
    for (const auto& command : commands) running.push_back(std::async(std::launch::async, qztest::run, command));
    std::vector<qztest::ProcessResult> results;
    for (auto& r : running) results.push_back(r.get());
    return results;
}

// The words of a text, whatever its line breaks and spacing.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The RTF a converter hands back for the file.
std::string ImportedRtf(const std::string& file) {
    rtl::TMemoryStream rtf;
    textconv::ImportFileAsRtf(file, rtf);
    return std::string(rtf.Bytes().begin(), rtf.Bytes().end());
}

// Rich text the way the word processor's import sees it.
richedit::TRtfDocument Imported(const std::string& file) { return richedit::ReadRtf(ImportedRtf(file)); }

const char* kLetterRtf =
    "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}\\pard\\qc\\b\\fs32 Quarterly Report\\b0\\fs24\\par"
    "\\pard Sales rose in \\i every\\i0  region, {\\b North} most of all.\\par "
    "Costs {\\ul fell} by a tenth; the caf\\u233?s stayed open.\\par}";

// A report of forty paragraphs, long enough to scroll.
std::string LongRtf() {
    std::string rtf = "{\\rtf1\\ansi ";
    for (int i = 1; i <= 40; ++i) rtf += "Paragraph " + std::to_string(i) + " of a report that goes on and on.\\par ";
    return rtf + "}";
}

// The folder of the files the shared samples link to. The samples are made while it is empty;
// the tests that read them put the files in.
std::string OfficeSamplesPrivate() { return OfficeSamples() + "/private"; }

// Writes the sources and has LibreOffice convert them together; the files appear under their
// final names only once all are made, so a test never reads half a sample.
::testing::AssertionResult MakeOfficeSamples() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(OfficeSamples(), ec);
    fs::remove_all(OfficeSamplesPrivate(), ec);
    if (ec) return ::testing::AssertionFailure() << OfficeSamplesPrivate() << ": " << ec.message();
    rtl::TTempDir work("qzsamples");
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"letter.rtf", kLetterRtf},
        {"long.rtf", LongRtf()},
        {"links.fodt", LinkedPicturesText(OfficeSamplesPrivate(), SampleServerUrl(kLinksServer))},
        {"include.rtf", IncludedFileRtf(OfficeSamplesPrivate())},
        {"pixel.fodt", LinkedPixelText(SampleServerUrl(kPixelServer))},
    };
    // The profile the converters give LibreOffice, which starts it fastest.
    if (!officeconv::SeedProfile(work.path() + "/profile")) return ::testing::AssertionFailure() << "no profile";
    std::vector<std::string> args{"soffice", "-env:UserInstallation=file://" + work.path() + "/profile", "--headless",
                                  "--convert-to", "doc:MS Word 97", "--outdir", work.path() + "/out"};
    for (const auto& [name, content] : sources) {
        args.push_back(work.path() + "/" + name);
        std::ofstream(args.back(), std::ios::binary) << content;
    }
    auto made = win::RunProgram(args, 300000, 1 << 16);
    if (made.ExitCode != 0) return ::testing::AssertionFailure() << "soffice: " << made.Output;
    fs::create_directory(OfficeSamplesPrivate(), ec);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"letter.doc", "Letter.DOC"},
                                   {"long.doc", "long.doc"},
                                   {"links.doc", "links.doc"},
                                   {"include.doc", "include.doc"},
                                   {"pixel.doc", "pixel.doc"}}) {
        fs::copy_file(work.path() + "/out/" + from, OfficeSamples() + "/" + to + ".part", fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::rename(OfficeSamples() + "/" + to + ".part", OfficeSamples() + "/" + to, ec);
        if (ec) return ::testing::AssertionFailure() << to << ": " << ec.message();
    }
    return ::testing::AssertionSuccess();
}

// A shared sample's path, made first when the fixture did not run.
std::string OfficeSample(const std::string& name) {
    const std::string path = OfficeSamples() + "/" + name;
    if (!std::filesystem::exists(path)) {
        EXPECT_TRUE(MakeOfficeSamples());
    }
    return path;
}

}  // namespace

// The CTest fixture that makes the shared Word samples before the tests that read them, by one
// LibreOffice start with one profile, and empties the conversions kept from an earlier run
// (disabled for a plain run of every test: those make the samples when they are missing).
TEST(DISABLED_OfficeSamples, Make) {
    if (win::FindProgram("soffice").empty()) GTEST_SKIP() << "LibreOffice is not installed";
    std::error_code ec;
    std::filesystem::remove_all(OfficeSamples() + "/converted", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(MakeOfficeSamples());
}

// A Word document written by LibreOffice from our RTF: the text we show is the text unrtf
// reads from the same RTF, and the formats come through.
TEST_F(DocumentViewer, WordDocumentWrittenByLibreOffice) {
    if (!officeconv::WriterMissing().empty()) GTEST_SKIP() << officeconv::WriterMissing();
    std::string rtfFile = write("letter.rtf", kLetterRtf);
    std::string doc = OfficeSample("Letter.DOC");
    ASSERT_TRUE(std::filesystem::exists(doc));
    registerConverter("Word", "doc", QZ_WORD_CONVERTER);
    richedit::TRtfDocument shown = Imported(doc);
    ASSERT_EQ(shown.Paragraphs.size(), 3u) << shown.PlainText();
    EXPECT_EQ(shown.Paragraphs[0].Text(), "Quarterly Report");
    EXPECT_EQ(shown.Paragraphs[0].Format.Alignment, richedit::TRtfAlignment::Center);
    EXPECT_TRUE(shown.Paragraphs[0].Runs[0].Format.Bold);
    EXPECT_EQ(shown.Paragraphs[0].Runs[0].Format.SizeHalfPoints, 32);
    EXPECT_NE(shown.Paragraphs[2].Text().find("caf\u00e9s"), std::string::npos);
    bool italic = false, underline = false;
    for (const auto& p : shown.Paragraphs)
        for (const auto& r : p.Runs) {
            italic |= r.Format.Italic && r.Text == "every";
            underline |= r.Format.Underline && r.Text == "fell";
        }
    EXPECT_TRUE(italic && underline) << shown.PlainText();
    if (!win::FindProgram("unrtf").empty()) {
        auto peer = win::RunProgram({"unrtf", "--text", rtfFile}, 30000, 1 << 20);
        ASSERT_EQ(peer.ExitCode, 0);
        // unrtf's own header lines and its stand-in for characters beyond ASCII aside.
        std::string text;
        std::istringstream lines(peer.Output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("###", 0) != 0 && line.find("-----") == std::string::npos) text += line + "\n";
        std::string ours = shown.PlainText();
        std::vector<std::string> peerWords = Words(text), ourWords = Words(ours);
        ASSERT_EQ(ourWords.size(), peerWords.size()) << ours << "\n----\n" << text;
        for (size_t i = 0; i < ourWords.size(); ++i) {
            if (peerWords[i].find('?') != std::string::npos) continue;
            EXPECT_EQ(ourWords[i], peerWords[i]);
        }
    }
    ASSERT_EQ(load(doc), S_OK);
    EXPECT_NE(editState().find("paragraphs=3"), std::string::npos) << editState();
}

// A compound file that is no document: LibreOffice makes what it can of it (or nothing);
// either way the load ends without an error. Not a compound file at all: refused without
// starting anything.
TEST_F(DocumentViewer, WordConverterTakesOnlyCompoundFiles) {
    if (!officeconv::WriterMissing().empty()) GTEST_SKIP() << officeconv::WriterMissing();
    registerConverter("Word", "doc", QZ_WORD_CONVERTER);
    std::string junk = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(2000, '\x01');
    EXPECT_EQ(load(write("junk.doc", junk)), S_OK);
    ASSERT_EQ(load(write("shown.rtf", "{\\rtf1 one\\par two\\par}")), S_OK);
    EXPECT_NE(editState().find("paragraphs=2"), std::string::npos) << editState();
    EXPECT_EQ(load(write("plain.doc", "just text")), S_OK);
    EXPECT_NE(editState().find("paragraphs=0"), std::string::npos) << editState();
}

// A workbook of two sheets written by Python's xlwt: each sheet a heading and its rows, the
// cells apart by tabs, quotes, commas and characters beyond ASCII kept.
TEST_F(DocumentViewer, ExcelWorkbookWrittenByXlwt) {
    if (!officeconv::CalcMissing().empty()) GTEST_SKIP() << officeconv::CalcMissing();
    std::string xls = dir.file("Stock.XLS");
    std::string script = write("make.py",
                               "import sys, xlwt\n"
                               "b = xlwt.Workbook(encoding='utf-8')\n"
                               "s = b.add_sheet('Fruit')\n"
                               "for r, row in enumerate([('Name', 'Qty'), ('Apple', 3), ('Pear, green', 12), ('Say \"hi\"', 1.5)]):\n"
                               "    for c, v in enumerate(row): s.write(r, c, v)\n"
                               "t = b.add_sheet('Notes')\n"
                               "t.write(0, 0, 'Gr\\u00fc\\u00dfe')\n"
                               "import datetime\n"
                               "t.write(1, 0, datetime.date(2024, 3, 15), xlwt.easyxf(num_format_str='YYYY-MM-DD'))\n"
                               "t.write(1, 1, 2.5, xlwt.easyxf(num_format_str='0.00'))\n"
                               "b.save(sys.argv[1])\n");
    auto made = win::RunProgram({"/usr/bin/python3", script, xls}, 60000, 1 << 16);
    if (made.ExitCode != 0) GTEST_SKIP() << "python3-xlwt is not installed";
    registerConverter("Excel", "xls", QZ_EXCEL_CONVERTER);
    richedit::TRtfDocument shown = Imported(xls);
    EXPECT_EQ(shown.PlainText(),
              "Fruit\nName\tQty\nApple\t3\nPear, green\t12\nSay \"hi\"\t1.5\nNotes\nGr\u00fc\u00dfe\t\n2024-03-15\t2.50\n");
    ASSERT_FALSE(shown.Paragraphs.empty());
    EXPECT_TRUE(shown.Paragraphs[0].Runs[0].Format.Bold);
    // Tab stops after the widest cell of the first column.
    ASSERT_GT(shown.Paragraphs.size(), 2u);
    ASSERT_EQ(shown.Paragraphs[1].Format.Tabs.size(), 1u);
    EXPECT_GT(shown.Paragraphs[1].Format.Tabs[0], 11 * 120);
    ASSERT_EQ(load(xls), S_OK);
    EXPECT_NE(editState().find("paragraphs=8"), std::string::npos) << editState();
}

// The setup registers a converter through the registration program, and only when what it
// needs is installed; the host then shows a Write document through the viewer.
TEST(DocumentConverterSetup, RegisteredConvertersShowDocumentsInTheHost) {
    TOfficeOnce office;
    qztest::TempDir dir;
    std::string registry = dir.file("registry");
    std::string env = "QZ_REGISTRY_DIR=" + q(registry) + " ";
    for (const char* lib : {QZ_DOCUMENT_VIEWER, QZ_WRITE_CONVERTER})
        ASSERT_EQ(qztest::run(env + q(QZ_REGSVR_BIN) + " " + q(lib)).code, 0) << lib;
    // Without LibreOffice on the path the office converters refuse to register.
    for (const char* lib : {QZ_WORD_CONVERTER, QZ_EXCEL_CONVERTER}) {
        auto r = qztest::run(env + "PATH=" + q(dir.path()) + " " + q(QZ_REGSVR_BIN) + " " + q(lib));
        EXPECT_EQ(r.code, 5) << r.out;
        EXPECT_NE(r.out.find("LibreOffice (soffice) is not installed"), std::string::npos) << r.out;
    }
    // A LibreOffice without the application a converter needs does not do either.
    std::string fakeOffice = dir.file("bin");
    std::filesystem::create_directory(fakeOffice);
    std::ofstream(fakeOffice + "/soffice") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(fakeOffice + "/soffice", std::filesystem::perms::owner_all);
    struct Case {
        const char* lib;
        const char* message;
    } partial[] = {{QZ_WORD_CONVERTER, "LibreOffice Writer (libreoffice-writer-nogui) is not installed"},
                   {QZ_EXCEL_CONVERTER, "LibreOffice Calc (libreoffice-calc-nogui) is not installed"}};
    for (const auto& c : partial) {
        auto r = qztest::run(env + "PATH=" + q(fakeOffice) + " " + q(QZ_REGSVR_BIN) + " " + q(c.lib));
        EXPECT_EQ(r.code, 5) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    std::string hklm = Slurp(registry + "/HKEY_LOCAL_MACHINE.reg");
    EXPECT_NE(hklm.find("Import\\QZWrite]"), std::string::npos) << hklm;
    EXPECT_NE(hklm.find(std::string("\"Path\"=sz:\"") + QZ_WRITE_CONVERTER + "\""), std::string::npos) << hklm;
    EXPECT_EQ(hklm.find("QZWord"), std::string::npos) << hklm;
    EXPECT_EQ(hklm.find("QZExcel"), std::string::npos) << hklm;

    std::string file = dir.file("Letter.WRI");
    std::ofstream(file, std::ios::binary) << WriteDocument();
    auto shown = qztest::run(env + q(QZ_HOST_BIN) + " view " + q(file) + " --snapshot " + q(dir.file("letter.png")));
    EXPECT_EQ(shown.code, 0) << shown.out;
    EXPECT_NE(shown.out.find("Load: S_OK"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Load: S_OK"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("paragraphs=0"), std::string::npos) << shown.out;
    EXPECT_TRUE(std::filesystem::exists(dir.file("letter.png")));

    // A long document scrolls with the keys the host presses (Write's, converted at once).
    std::string longText;
    for (int i = 1; i <= 40; ++i) longText += "Paragraph " + std::to_string(i) + " of a report that goes on and on.\r\n";
    std::ofstream(dir.file("long.wri"), std::ios::binary) << PlainWriteDocument(longText);
    const std::string firstPage = "lines=40 top line 1 scroll bar \"Paragraph 1 of";
    struct KeyCase {
        std::string keys, state;
    } keyCases[] = {
        {"", firstPage},
        // the keys move the caret; the view follows it when it would leave the view
        {"--key Down*3", "lines=40 top line 1 scroll bar \"Paragraph 1 of a report that goes on and on.\" caret 4:1"},
        {"--key Ctrl+End --key Up", "top line 16 scroll bar \"Paragraph 16 of a report that goes on and on.\" caret 39:"},
        {"--key PgDn --key Ctrl+Home", "top line 1 scroll bar \"Paragraph 1 of a report that goes on and on.\" caret 1:1"},
    };
    std::vector<std::string> views;
    for (const auto& c : keyCases) views.push_back(env + q(QZ_HOST_BIN) + " view " + q(dir.file("long.wri")) + " " + c.keys);
    auto viewed = RunTogether(views);
    for (size_t i = 0; i < viewed.size(); ++i)
        EXPECT_NE(viewed[i].out.find(keyCases[i].state), std::string::npos) << keyCases[i].keys << "\n" << viewed[i].out;
    // A long Word document shows in the host as the same text does.
    if (officeconv::WriterMissing().empty()) {
        ASSERT_EQ(qztest::run(env + q(QZ_REGSVR_BIN) + " " + q(QZ_WORD_CONVERTER)).code, 0);
        auto r = qztest::run(env + q(QZ_HOST_BIN) + " view " + q(OfficeSample("long.doc")));
        EXPECT_NE(r.out.find(firstPage), std::string::npos) << r.out;
    }

    // Unregistered, the converter is gone and the document shows empty.
    ASSERT_EQ(qztest::run(env + q(QZ_REGSVR_BIN) + " /u " + q(QZ_WRITE_CONVERTER)).code, 0);
    shown = qztest::run(env + q(QZ_HOST_BIN) + " view " + q(file));
    EXPECT_NE(shown.out.find("Load: S_OK"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("paragraphs=0"), std::string::npos) << shown.out;
}

// The main job's Word sample: LibreOffice's file of report.rtf shows report.rtf's words.
TEST_F(DocumentViewer, StoredWordSampleShowsItsSourcesText) {
    if (!officeconv::WriterMissing().empty()) GTEST_SKIP() << officeconv::WriterMissing();
    const std::string folder = std::string(QZ_SOURCE_DIR) + "/testdata/documents/";
    registerConverter("Word", "doc", QZ_WORD_CONVERTER);
    richedit::TRtfDocument shown = Imported(folder + "report.doc");
    richedit::TRtfDocument source = richedit::ReadRtf(Slurp(folder + "report.rtf"));
    EXPECT_EQ(Words(shown.PlainText()), Words(source.PlainText()));
    ASSERT_EQ(shown.Paragraphs.size(), source.Paragraphs.size());
    for (size_t i = 0; i < shown.Paragraphs.size(); ++i) {
        EXPECT_EQ(shown.Paragraphs[i].Format.Alignment, source.Paragraphs[i].Format.Alignment) << i;
        EXPECT_EQ(shown.Paragraphs[i].Format.Tabs, source.Paragraphs[i].Format.Tabs) << i;
    }
}

// The main job's Write sample: what our script makes, shown through our own converter.
TEST_F(DocumentViewer, StoredWriteSampleIsItsScriptsOutputAndShowsItsText) {
    const std::string folder = std::string(QZ_SOURCE_DIR) + "/testdata/documents/";
    auto made = win::RunProgram({"/usr/bin/python3", folder + "make_letter_wri.py", dir.file("letter.wri")}, 60000, 1 << 16);
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    EXPECT_EQ(Slurp(dir.file("letter.wri")), Slurp(folder + "letter.wri"));
    registerConverter("Write", "wri", QZ_WRITE_CONVERTER);
    richedit::TRtfDocument shown = Imported(folder + "letter.wri");
    EXPECT_EQ(shown.PlainText(),
              "Quarterly Letter\nSales rose in every region, North most of all.\nCosts fell by a tenth; the caf\u00e9s "
              "stayed open.\nWritten by our own Write layout, shown by our own converter.\n");
    ASSERT_EQ(shown.Paragraphs.size(), 4u);
    EXPECT_EQ(shown.Paragraphs[0].Format.Alignment, richedit::TRtfAlignment::Center);
    EXPECT_EQ(shown.Paragraphs[1].Format.Alignment, richedit::TRtfAlignment::Left);
    EXPECT_EQ(shown.Paragraphs[3].Format.Alignment, richedit::TRtfAlignment::Right);
    EXPECT_TRUE(shown.Paragraphs[0].Runs[0].Format.Bold);
    EXPECT_EQ(shown.Paragraphs[0].Runs[0].Format.SizeHalfPoints, 32);
    ASSERT_EQ(load(folder + "letter.wri"), S_OK);
    EXPECT_NE(editState().find("paragraphs=4"), std::string::npos) << editState();
}

// A Word table through the host: each row on a line of its own with its cells in columns;
// the text selects by keys, the mouse and Ctrl+A, and what is selected is in the dump.
TEST(DocumentViewerHost, TablesSelectAndShowRowByRow) {
    if (win::FindProgram("soffice").empty()) GTEST_SKIP() << "LibreOffice is not installed";
    using qztest::q;
    TOfficeOnce office;
    qztest::TempDir dir;
    const std::string env = "QZ_REGISTRY_DIR=" + q(dir.file("registry")) + " ";
    for (const char* lib : {QZ_DOCUMENT_VIEWER, QZ_WORD_CONVERTER})
        ASSERT_EQ(qztest::run(env + q(QZ_REGSVR_BIN) + " " + q(lib)).code, 0) << lib;
    const std::string file = std::string(QZ_SOURCE_DIR) + "/testdata/documents/sales.doc";
    struct Case {
        std::string steps, state;
    } cases[] = {
        {"", "top line 1 \"Quarterly sales\""},
        {"--key Ctrl+A", "selection \"Quarterly sales\\nRegion\\tQ1\\tQ2\\tQ3\\nNorth\\t1,200\\t1,350\\t1,410\\nS...\""},
        {"--key Shift+Down*2 --key Shift+End", "selection \"Quarterly sales\\nRegion\\tQ1\\tQ2\\tQ3\\nNorth\\t1,200\\t1,350\\t1,410\""},
        {"--key Right*3 --key Shift+Right*4", "selection \"rter\""},
        {"--dblclick 20,10 --click Shift+200,10", "selection \"Quarterly sales\""},
        {"--drag 3,10 200,10", "selection \"Quarterly sales\""},
    };
    // side by side: the first to convert the document starts LibreOffice, the others take its result
    std::vector<std::string> views;
    for (const auto& c : cases) views.push_back(env + q(QZ_HOST_BIN) + " view " + q(file) + " " + c.steps);
    auto viewed = RunTogether(views);
    for (size_t i = 0; i < viewed.size(); ++i) {
        EXPECT_NE(viewed[i].out.find("Load: S_OK"), std::string::npos) << viewed[i].out;
        EXPECT_NE(viewed[i].out.find(cases[i].state), std::string::npos) << cases[i].steps << "\n" << viewed[i].out;
    }
}


// Documents that name files beside them and a server: LibreOffice writes them while the
// files are not there yet, so they hold the links alone. Converted with the files in place,
// nothing of the files shows and the server hears nothing (LibreOffice runs without a
// network, or not at all).
class OfficeLinks : public DocumentViewer {
protected:
    // LibreOffice itself for every conversion: what it makes of these documents depends on the
    // files they name, which no cache of conversions sees.
    OfficeLinks() : DocumentViewer(false) {}
    void SetUp() override {
        DocumentViewer::SetUp();
        listen("127.0.0.1", 0);
        privateDir = dir.file("private");
    }
    // The server the documents link to, at ADDRESS:PORT (any free port for 0).
    void listen(const std::string& address, int port) {
        server = std::make_unique<TLoopbackServer>(address, port);
        ASSERT_GT(server->port(), 0) << "nothing can listen at " << address << ":" << port;
        url = "http://" + address + ":" + std::to_string(server->port());
        heardBefore = 0;
    }
    // A shared sample that links to the server of WHICH and the samples' private folder; the
    // server listens once the sample is there.
    std::string sample(const std::string& name, int which) {
        std::string path = OfficeSample(name);
        listen(SampleServerAddress(which), SampleServerPort());
        privateDir = OfficeSamplesPrivate();
        return path;
    }
    void writePrivate(const std::string& name, const std::string& content) {
        std::filesystem::create_directories(privateDir);
        std::ofstream(privateDir + "/" + name, std::ios::binary) << content;
    }
    // LibreOffice's own files of the sources (name and content), written into the test's folder.
    void make(const std::string& convertTo, const std::vector<std::pair<std::string, std::string>>& sources) {
        rtl::TTempDir profile("qztest");
        ASSERT_TRUE(officeconv::SeedProfile(profile.path()));
        std::vector<std::string> args{"soffice", "-env:UserInstallation=file://" + profile.path(), "--headless",
                                      "--convert-to", convertTo, "--outdir", dir.path()};
        for (const auto& [name, content] : sources) args.push_back(write(name, content));
        ASSERT_EQ(win::RunProgram(args, 180000, 1 << 16).ExitCode, 0);
        std::filesystem::create_directory(privateDir);
        heardBefore = server->requests().size();
    }
    void expectServerHeardNothing() {
        std::vector<std::string> heard = server->requests();
        heard.erase(heard.begin(), heard.begin() + std::ptrdiff_t(heardBefore));
        std::string all;
        for (const auto& r : heard) all += r + "\n";
        EXPECT_TRUE(heard.empty()) << all;
    }

    std::unique_ptr<TLoopbackServer> server;
    std::string privateDir, url;
    size_t heardBefore = 0;
};

TEST_F(OfficeLinks, WordDocumentShowsNoLinkedFileAndReachesNoServer) {
    if (!officeconv::WriterMissing().empty()) GTEST_SKIP() << officeconv::WriterMissing();
    const std::string doc = sample("links.doc", kLinksServer);
    ASSERT_FALSE(HasFatalFailure());
    // What the document carries: the links, not what they point to.
    ASSERT_TRUE(Holds(Slurp(doc), "private/photo.png"));
    ASSERT_TRUE(Holds(Slurp(doc), url + "/pixel.png"));
    writePrivate("photo.png", std::string(kPrivatePhoto, sizeof kPrivatePhoto - 1));

    registerConverter("Word", "doc", QZ_WORD_CONVERTER);
    std::string links = ImportedRtf(doc);
    EXPECT_NE(richedit::ReadRtf(links).PlainText().find("Visible words"), std::string::npos) << links;
    EXPECT_FALSE(Holds(links, kPhotoMarker)) << "the linked picture was read into the document";
    expectServerHeardNothing();
}

// A field that includes a file beside the document shows the text stored with it.
TEST_F(OfficeLinks, WordDocumentShowsNoIncludedFile) {
    if (!officeconv::WriterMissing().empty()) GTEST_SKIP() << officeconv::WriterMissing();
    const std::string doc = OfficeSample("include.doc");
    privateDir = OfficeSamplesPrivate();
    ASSERT_TRUE(Holds(Slurp(doc), "notes.txt"));
    writePrivate("notes.txt", "PRIVATE-NOTES-Z4M8\n");

    registerConverter("Word", "doc", QZ_WORD_CONVERTER);
    std::string include = ImportedRtf(doc);
    EXPECT_NE(richedit::ReadRtf(include).PlainText().find("Stored words"), std::string::npos) << include;
    EXPECT_FALSE(Holds(include, "PRIVATE-NOTES-Z4M8")) << include;
}

TEST_F(OfficeLinks, ExcelWorkbookShowsNoLinkedFileAndReachesNoServer) {
    if (!officeconv::CalcMissing().empty()) GTEST_SKIP() << officeconv::CalcMissing();
    const std::string book = "file://" + privateDir + "/book.fods";
    auto cell = [](const std::string& formula, const std::string& shown) {
        return "<table:table-row><table:table-cell" + (formula.empty() ? "" : " table:formula=\"" + formula + "\"") +
               " office:value-type=\"string\" office:string-value=\"" + shown + "\"><text:p>" + shown +
               "</text:p></table:table-cell></table:table-row>";
    };
    // A linked picture, a reference into another workbook (with the values it had when
    // saved) and a DDE link to it.
    std::string sheets =
        FlatOdf("application/vnd.oasis.opendocument.spreadsheet",
                "<office:spreadsheet><table:table table:name=\"Sheet1\"><table:shapes>" +
                    LinkedPicture("Chart", url + "/chart.png", "svg:x=\"3cm\" svg:y=\"0cm\"") + "</table:shapes>" +
                    cell("", "Visible cell") + cell("of:=['" + book + "'#$Sheet1.A1]", "Stored cell") +
                    cell("of:=DDE(&quot;soffice&quot;;&quot;" + book + "&quot;;&quot;Sheet1.A1&quot;)", "Stored link") +
                    "</table:table><table:table table:name=\"&apos;" + book +
                    "&apos;#Sheet1\"><table:table-source xlink:type=\"simple\" xlink:href=\"" + book +
                    "\" table:table-name=\"Sheet1\" table:mode=\"copy-results-only\"/>" + cell("", "Stored cell") +
                    "</table:table></office:spreadsheet>");
    make("xls", {{"links.fods", sheets}});
    std::string xls = Slurp(dir.file("links.xls"));
    ASSERT_TRUE(Holds(xls, url + "/chart.png"));
    ASSERT_TRUE(Holds(xls, "book.fods"));
    write("private/book.fods",
          FlatOdf("application/vnd.oasis.opendocument.spreadsheet",
                  "<office:spreadsheet><table:table table:name=\"Sheet1\">" + cell("", "PRIVATE-CELL-R2D5") +
                      "</table:table></office:spreadsheet>"));

    registerConverter("Excel", "xls", QZ_EXCEL_CONVERTER);
    std::string rtf = ImportedRtf(dir.file("links.xls"));
    EXPECT_NE(richedit::ReadRtf(rtf).PlainText().find("Visible cell"), std::string::npos) << rtf;
    EXPECT_FALSE(Holds(rtf, "PRIVATE-CELL-R2D5")) << rtf;
    expectServerHeardNothing();
}

// Where no network namespace can be made (user namespaces turned off: unshare refused), the
// office converters never start LibreOffice, which would still ask the server about a linked
// picture whatever its settings: they refuse to register or to convert and say why.
TEST_F(OfficeLinks, WithoutANetworkNamespaceLibreOfficeIsNotStarted) {
    if (!officeconv::WriterMissing().empty()) GTEST_SKIP() << officeconv::WriterMissing();
    const std::string doc = sample("pixel.doc", kPixelServer);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Holds(Slurp(doc), url + "/pixel.png"));
    // an unshare that is refused, as where user namespaces are off
    const std::string bin = dir.file("bin");
    std::filesystem::create_directory(bin);
    write("bin/unshare", "#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n");
    std::filesystem::permissions(bin + "/unshare", std::filesystem::perms::owner_all);
    const std::string registry = dir.file("registry"), env = "QZ_REGISTRY_DIR=" + q(registry) + " ";
    const std::string refused = "PATH=" + q(bin) + ":\"$PATH\" " + env;
    const std::string message =
        "LibreOffice cannot be kept off the network here (no network namespace can be made: unshare --net is refused)";
    for (const char* lib : {QZ_WORD_CONVERTER, QZ_EXCEL_CONVERTER}) {
        auto r = qztest::run(refused + q(QZ_REGSVR_BIN) + " " + q(lib));
        EXPECT_EQ(r.code, 5) << r.out;
        EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
    }
    // Registered where it could start, the converter does not start here: the load fails as
    // for any converter that cannot start, and nothing is shown.
    for (const char* lib : {QZ_DOCUMENT_VIEWER, QZ_WORD_CONVERTER})
        ASSERT_EQ(qztest::run(env + q(QZ_REGSVR_BIN) + " " + q(lib)).code, 0) << lib;
    auto shown = qztest::run(refused + q(QZ_HOST_BIN) + " view " + q(doc));
    EXPECT_NE(shown.out.find("Load: E_UNEXPECTED"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("paragraphs=0"), std::string::npos) << shown.out;
    expectServerHeardNothing();
}
