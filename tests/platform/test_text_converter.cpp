// A text converter for the bridge's tests. What it does is written in the file it is given:
// "<tag>:accept" makes it take the file, "<tag>:fail"
// makes the conversion fail after some output, "<tag>:lie" reports more bytes than the buffer
// holds. QZ_CONVERTER_NOINIT=<tag> makes it refuse to start. Each call is appended to the file named by QZ_CONVERTER_LOG.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/textconv/converter_support.h"

namespace {

std::string Tag() { return QZ_CONVERTER_TAG; }

void Log(const std::string& what) {
    if (const char* log = std::getenv("QZ_CONVERTER_LOG")) std::ofstream(log, std::ios::app) << Tag() << ":" << what << "\n";
}

std::string FileText(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool Says(const std::string& file, const char* what) { return FileText(file).find(Tag() + ":" + what) != std::string::npos; }

int32_t Emit(win::HGLOBAL buffer, PFN_RTF out, const std::string& text, int32_t count) {
    char* p = static_cast<char*>(win::GlobalLock(buffer));
    std::memcpy(p, text.data(), text.size());
    win::GlobalUnlock(buffer);
    return out(count, 50);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t InitConverter32(void*, const char* module) {
    Log(std::string("init ") + module);
    const char* noInit = std::getenv("QZ_CONVERTER_NOINIT");
    return noInit && Tag() == noInit ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) int32_t IsFormatCorrect32(win::HGLOBAL file, win::HGLOBAL cls) {
    Log("ask class=[" + textconv::GlobalText(cls) + "]");
    return Says(textconv::GlobalText(file), "accept") ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) int32_t ForeignToRtf32(win::HGLOBAL file, void*, win::HGLOBAL buffer,
                                                                         win::HGLOBAL cls, win::HGLOBAL subset, PFN_RTF out) {
    std::string name = textconv::GlobalText(file);
    Log("convert class=[" + textconv::GlobalText(cls) + "] subset=[" + textconv::GlobalText(subset) + "] buffer=" +
        std::to_string(win::GlobalSize(buffer)));
    if (Says(name, "fail")) {
        Emit(buffer, out, "{\\rtf1 partial", 14);
        return -3;
    }
    if (Says(name, "lie")) {
        std::string text(win::GlobalSize(buffer), 'x');
        Emit(buffer, out, text, 0x7fffffff);
        return 0;
    }
    std::string head = "{\\rtf1 converted by ";
    if (Emit(buffer, out, head, int32_t(head.size())) != 0) return -1;
    std::string tail = Tag() + "}";
    return Emit(buffer, out, tail, int32_t(tail.size()));
}
