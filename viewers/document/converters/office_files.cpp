#include "viewers/document/converters/office_files.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/rtl/endian.h"
#include "platform/rtl/text.h"
#include "platform/win/process.h"

namespace officeconv {

namespace {

std::string Head(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), std::streamsize(n));
    s.resize(size_t(std::max<std::streamsize>(0, in.gcount())));
    return s;
}

// Twips a column takes: its widest cell at about 120 twips a character, and a gap.
constexpr int kTwipsPerChar = 120;
constexpr int kColumnGap = 240;
constexpr int kMaxColumnTwips = 6000;

constexpr const char* kOffice = "soffice";
constexpr const char* kNoIsolation =
    "LibreOffice cannot be kept off the network here (no network namespace can be made: unshare --net is refused)";
// A first start sets up its profile, which takes a while on a slow machine.
constexpr int kOfficeTimeoutMs = 180000;

std::string FileUrl(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') url += char(c);
        else url += '%', url += hex[c >> 4], url += hex[c & 15];
    }
    return url;
}

}  // namespace

std::string LibreOfficeMissing() {
    return win::FindProgram(kOffice).empty() ? "LibreOffice (soffice) is not installed" : "";
}

namespace {

// A network namespace of its own leaves LibreOffice only a loopback that is down, so no link
// in a document reaches a server, whatever the settings miss (a linked picture's address is
// still probed before the picture is refused). It takes unprivileged user namespaces, which
// some systems turn off: there LibreOffice is not started at all.
const std::vector<std::string>& NoNetworkPrefix() {
    static const std::vector<std::string> prefix = [] {
        std::string unshare = win::FindProgram("unshare");
        if (unshare.empty()) return std::vector<std::string>();
        win::TProcessResult r = win::RunProgram({unshare, "--map-root-user", "--net", "true"}, 10000, 0);
        if (!r.Started || r.TimedOut || r.ExitCode != 0) return std::vector<std::string>();
        return std::vector<std::string>{unshare, "--map-root-user", "--net"};
    }();
    return prefix;
}

// The folder of the program started as soffice; empty when there is none.
std::filesystem::path ProgramFolder() {
    std::string office = win::FindProgram(kOffice);
    std::error_code ec;
    auto program = office.empty() ? std::filesystem::path() : std::filesystem::canonical(office, ec);
    return ec ? std::filesystem::path() : program.parent_path();
}

// LibreOffice's program folder holds a library for each of its applications.
std::string ComponentMissing(const char* library, const char* what) {
    std::string missing = LibreOfficeMissing();
    if (!missing.empty()) return missing;
    std::error_code ec;
    auto folder = ProgramFolder();
    if (folder.empty() || !std::filesystem::exists(folder / library, ec)) return std::string(what) + " is not installed";
    if (NoNetworkPrefix().empty()) return kNoIsolation;
    return {};
}

}  // namespace

std::string WriterMissing() { return ComponentMissing("libswlo.so", "LibreOffice Writer (libreoffice-writer-nogui)"); }
std::string CalcMissing() { return ComponentMissing("libsclo.so", "LibreOffice Calc (libreoffice-calc-nogui)"); }

const std::vector<TOfficeSetting>& SafeOfficeSettings() {
    static const std::vector<TOfficeSetting> settings = {
        // Very high: macros only from trusted locations, of which the fresh profile has none;
        // and none at all, whatever a document's events ask for.
        {"/org.openoffice.Office.Common/Security/Scripting", "MacroSecurityLevel", "3"},
        {"/org.openoffice.Office.Common/Security/Scripting", "DisableMacrosExecution", "true"},
        // Linked pictures and files are not loaded for a document from an untrusted place.
        {"/org.openoffice.Office.Common/Security/Scripting", "BlockUntrustedRefererLinks", "true"},
        // Links are never updated on load: 0 is "never" for the word processor, 1 for the spreadsheet.
        {"/org.openoffice.Office.Writer/Content/Update", "Link", "0"},
        {"/org.openoffice.Office.Calc/Content/Update", "Link", "1"},
        // Formulas keep the results stored with them (1: never recalculate on load), so web
        // services and external references are not asked again.
        {"/org.openoffice.Office.Calc/Formula/Load", "ODFRecalcMode", "1"},
        {"/org.openoffice.Office.Calc/Formula/Load", "OOXMLRecalcMode", "1"},
    };
    return settings;
}

std::string OfficeVersion() {
    auto folder = ProgramFolder();
    if (folder.empty()) return {};
    std::ifstream in(folder / "bootstraprc");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("ProductKey=", 0) != 0) continue;
        // "ProductKey=LibreOffice 7.4": the major and minor version, digits apart by one dot
        std::string version = line.substr(line.rfind(' ') + 1);
        size_t dot = version.find('.');
        bool valid = dot != std::string::npos && dot > 0 && dot + 1 < version.size() &&
                     version.find_first_not_of("0123456789.") == std::string::npos &&
                     version.find('.', dot + 1) == std::string::npos;
        return valid ? version : std::string();
    }
    return {};
}

// The settings go into the profile before its first start, which reads them as the user's own.
bool SeedProfile(const std::string& profile) {
    std::error_code ec;
    std::filesystem::create_directories(profile + "/user", ec);
    if (ec) return false;
    std::string xcu =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    for (const TOfficeSetting& s : SafeOfficeSettings())
        xcu += std::string("<item oor:path=\"") + s.Path + "\"><prop oor:name=\"" + s.Name + "\" oor:op=\"fuse\"><value>" +
               s.Value + "</value></prop></item>\n";
    std::string version = OfficeVersion();
    if (!version.empty())
        xcu += "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\"><value>" +
               version + "</value></prop></item>\n";
    xcu += "</oor:items>\n";
    std::ofstream out(profile + "/user/registrymodifications.xcu", std::ios::binary | std::ios::trunc);
    out << xcu;
    return bool(out.flush());
}

bool OfficeWithoutNetwork() { return !NoNetworkPrefix().empty(); }

std::string RunLibreOffice(const std::string& path, const std::string& convertTo, const std::string& workDir) {
    std::string outDir = workDir + "/out", profile = workDir + "/profile";
    std::error_code ec;
    std::filesystem::create_directory(outDir, ec);
    if (ec || !SeedProfile(profile)) return {};
    // Never started where it could reach the network.
    std::vector<std::string> args = NoNetworkPrefix();
    if (args.empty()) return {};
    args.insert(args.end(), {kOffice, "-env:UserInstallation=" + FileUrl(profile), "--headless", "--norestore",
                             "--nolockcheck", "--convert-to", convertTo, "--outdir", outDir, path});
    win::TProcessResult r = win::RunProgram(args, kOfficeTimeoutMs, 1 << 16);
    return r.Started && !r.TimedOut && r.ExitCode == 0 ? outDir : std::string();
}

bool IsCompoundFile(const std::string& path) { return Head(path, 8) == "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"; }

bool IsExcelFile(const std::string& path) {
    if (IsCompoundFile(path)) return true;
    std::string h = Head(path, 4);
    if (h.size() < 4) return false;
    uint16_t type = rtl::LoadLE16(reinterpret_cast<const uint8_t*>(h.data()));
    return type == 0x0009 || type == 0x0209 || type == 0x0409 || type == 0x0809;
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty()) return {};
    char* full = ::realpath(path.c_str(), nullptr);
    if (!full) return {};
    std::string s(full);
    std::free(full);
    return s;
}

std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c != '"') cell += c;
            else if (i + 1 < text.size() && text[i + 1] == '"') cell += text[++i];
            else quoted = false;
            continue;
        }
        any = true;
        if (c == '"') quoted = true;
        else if (c == ',') row.push_back(std::move(cell)), cell.clear();
        else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            row.push_back(std::move(cell));
            cell.clear();
            rows.push_back(std::move(row));
            row.clear();
            any = false;
        } else cell += c;
    }
    if (any || quoted) {
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string RtfEscape(const std::string& text) {
    std::string out;
    for (char16_t u : rtl::Utf8ToWide(text)) {
        if (u == '\\' || u == '{' || u == '}') out += '\\', out += char(u);
        else if (u == '\n') out += "\\line ";
        else if (u == '\t') out += "\\tab ";
        else if (u < 0x20) continue;
        else if (u < 0x80) out += char(u);
        else out += "\\u" + std::to_string(int16_t(u)) + "?";
    }
    return out;
}

std::string SheetsToRtf(const std::vector<TSheet>& sheets) {
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\fs20\n";
    for (const TSheet& sheet : sheets) {
        rtf += "\\pard\\b " + RtfEscape(sheet.Name) + "\\b0\\par\n";
        std::vector<int> widths;
        for (const auto& row : sheet.Rows)
            for (size_t c = 0; c < row.size(); ++c) {
                if (widths.size() <= c) widths.resize(c + 1, 0);
                int chars = int(std::min<size_t>(rtl::Utf8ToWide(row[c]).size(), size_t(kMaxColumnTwips)));
                widths[c] = std::min(kMaxColumnTwips, std::max(widths[c], chars * kTwipsPerChar + kColumnGap));
            }
        std::string tabs;
        int at = 0;
        for (size_t c = 0; c + 1 < widths.size(); ++c) tabs += "\\tx" + std::to_string(at += widths[c]);
        // The rows' paragraphs share the stops: they are set once, as a paragraph keeps the
        // last one's format. Repeated in every row they took rows times columns of space.
        rtf += "\\pard" + tabs + " ";
        for (const auto& row : sheet.Rows) {
            for (size_t c = 0; c < row.size(); ++c) rtf += (c ? "\\tab " : "") + RtfEscape(row[c]);
            rtf += "\\par\n";
        }
    }
    return rtf + "}";
}

}  // namespace officeconv
