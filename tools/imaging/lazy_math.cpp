// The math functions qzimage calls, forwarded to the C math library, which is loaded when
// one of them is first called: a JPEG turned into a PPM calls none, and loading the library
// at start would cost that small conversion a tenth of its time. The program defines them,
// so the linker finds no need of the library; each forwarder looks its function up once.
#include <cstdio>
#include <cstdlib>

#include "platform/rtl/late_library.h"

namespace {

template <class Function>
Function mathFunction(const char* name) {
    static const rtl::TLateLibrary library("libm.so.6");
    const auto f = library.Find<Function>(name);
    if (!f) {
        std::fprintf(stderr, "qzimage: cannot load %s from the math library\n", name);
        std::abort();
    }
    return f;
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
