// The math functions qzimage calls, forwarded to the C math library, which is loaded when
// one of them is first called: a JPEG turned into a PPM calls none, and loading the library
// at start would cost that small conversion a tenth of its time. The program defines them,
// so the linker finds no need of the library; each forwarder looks its function up once.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

void* mathLibrary() {
    static void* library = [] {
        void* l = ::dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!l) {
            std::fprintf(stderr, "qzimage: cannot load the math library: %s\n", ::dlerror());
            std::abort();
        }
        return l;
    }();
    return library;
}

template <class Function>
Function mathFunction(const char* name) {
    void* f = ::dlsym(mathLibrary(), name);
    if (!f) {
        std::fprintf(stderr, "qzimage: the math library has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(f);
}

}  // namespace

#define QZ_MATH_FORWARD(result, name, parameters, arguments)                      \
    extern "C" result name parameters {                                          \
        static const auto f = mathFunction<result(*) parameters>(#name);          \
        return f arguments;                                                       \
    }

QZ_MATH_FORWARD(double, atan2, (double y, double x), (y, x))
QZ_MATH_FORWARD(double, floor, (double x), (x))
QZ_MATH_FORWARD(double, frexp, (double x, int* exponent), (x, exponent))
QZ_MATH_FORWARD(double, hypot, (double x, double y), (x, y))
QZ_MATH_FORWARD(long, lround, (double x), (x))
QZ_MATH_FORWARD(long long, llround, (double x), (x))
QZ_MATH_FORWARD(double, modf, (double x, double* whole), (x, whole))
QZ_MATH_FORWARD(double, pow, (double x, double y), (x, y))
QZ_MATH_FORWARD(void, sincos, (double x, double* sine, double* cosine), (x, sine, cosine))
