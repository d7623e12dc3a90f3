// fused_kernel.cpp -- the inner loops of the fused cross-product kernel
// (fused_products.cpp).  They live in a file of their own so that they are
// compiled once, as they stand: inlined into a larger caller, the compiler
// may pair the sums into vector registers differently (across candidates,
// with shuffles and spills), at half the speed.  The results are the same
// either way; only the speed depends on it.
//
// On x86-64 with GCC or clang the two loops are compiled twice: for the
// baseline instruction set (SSE2, two lanes per register) and for AVX2 (four
// lanes per register), the latter chosen at run time where the processor
// and the system support it.  FMA is not enabled in either, so every lane
// does the same IEEE multiply and add in both and the sums are bit for bit
// the same; the AVX2 form only does twice as many per instruction.
#include "search/fused_kernel.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NEMBRAL_KERNEL_AVX2 1
#define NEMBRAL_TARGET_AVX2 __attribute__((target("avx2")))
// the loops are compiled inside each form's own function
#define NEMBRAL_LOOP inline __attribute__((always_inline))
#else
#define NEMBRAL_LOOP inline
#endif

namespace nembral {
namespace search {
namespace {

// a[4c + l] += u_c[i] y[i] for the rows i of one chunk, l = i mod 4; len
// a multiple of 4 (the caller takes the rest).  The sums are named
// variables, read before the loop and written after it and used nowhere
// else, which is what lets the compiler pair them in vector registers.
NEMBRAL_LOOP void group_loop(const double* u0, const double* u1, const double* u2,
                             const double* u3, const double* y, std::size_t len, double* a) {
    double a00 = a[0], a01 = a[1], a02 = a[2], a03 = a[3];
    double a10 = a[4], a11 = a[5], a12 = a[6], a13 = a[7];
    double a20 = a[8], a21 = a[9], a22 = a[10], a23 = a[11];
    double a30 = a[12], a31 = a[13], a32 = a[14], a33 = a[15];
    for (std::size_t i = 0; i + 4 <= len; i += 4) {
        const double y0 = y[i], y1 = y[i + 1], y2 = y[i + 2], y3 = y[i + 3];
        a00 += u0[i] * y0; a01 += u0[i + 1] * y1; a02 += u0[i + 2] * y2; a03 += u0[i + 3] * y3;
        a10 += u1[i] * y0; a11 += u1[i + 1] * y1; a12 += u1[i + 2] * y2; a13 += u1[i + 3] * y3;
        a20 += u2[i] * y0; a21 += u2[i + 1] * y1; a22 += u2[i + 2] * y2; a23 += u2[i + 3] * y3;
        a30 += u3[i] * y0; a31 += u3[i + 1] * y1; a32 += u3[i + 2] * y2; a33 += u3[i + 3] * y3;
    }
    a[0] = a00; a[1] = a01; a[2] = a02; a[3] = a03;
    a[4] = a10; a[5] = a11; a[6] = a12; a[7] = a13;
    a[8] = a20; a[9] = a21; a[10] = a22; a[11] = a23;
    a[12] = a30; a[13] = a31; a[14] = a32; a[15] = a33;
}

// a[4c + l] += u_c[i] v_c[i]: each candidate with a vector of its own.
NEMBRAL_LOOP void own_loop(const double* u0, const double* u1, const double* u2,
                           const double* u3, const double* v0, const double* v1,
                           const double* v2, const double* v3, std::size_t len, double* a) {
    double a00 = a[0], a01 = a[1], a02 = a[2], a03 = a[3];
    double a10 = a[4], a11 = a[5], a12 = a[6], a13 = a[7];
    double a20 = a[8], a21 = a[9], a22 = a[10], a23 = a[11];
    double a30 = a[12], a31 = a[13], a32 = a[14], a33 = a[15];
    for (std::size_t i = 0; i + 4 <= len; i += 4) {
        a00 += u0[i] * v0[i]; a01 += u0[i + 1] * v0[i + 1]; a02 += u0[i + 2] * v0[i + 2]; a03 += u0[i + 3] * v0[i + 3];
        a10 += u1[i] * v1[i]; a11 += u1[i + 1] * v1[i + 1]; a12 += u1[i + 2] * v1[i + 2]; a13 += u1[i + 3] * v1[i + 3];
        a20 += u2[i] * v2[i]; a21 += u2[i + 1] * v2[i + 1]; a22 += u2[i + 2] * v2[i + 2]; a23 += u2[i + 3] * v2[i + 3];
        a30 += u3[i] * v3[i]; a31 += u3[i + 1] * v3[i + 1]; a32 += u3[i + 2] * v3[i + 2]; a33 += u3[i + 3] * v3[i + 3];
    }
    a[0] = a00; a[1] = a01; a[2] = a02; a[3] = a03;
    a[4] = a10; a[5] = a11; a[6] = a12; a[7] = a13;
    a[8] = a20; a[9] = a21; a[10] = a22; a[11] = a23;
    a[12] = a30; a[13] = a31; a[14] = a32; a[15] = a33;
}

// u_c = x_c w, stored, with a_z[4c + l] += u_c[i] z[i] and a_d[4c + l] +=
// u_c[i] x_c[i]: the weighting and the self products in the pass that
// reads the columns, the same sums as group_loop(u, z) and own_loop(u, x).
NEMBRAL_LOOP void weigh_self_loop(const double* const* x, const double* w, const double* z,
                                  std::size_t len, double* const* u, double* az, double* ad) {
    for (int c = 0; c < 4; ++c) {
        const double* xc = x[c];
        double* uc = u[c];
        double z0 = az[4 * c], z1 = az[4 * c + 1], z2 = az[4 * c + 2], z3 = az[4 * c + 3];
        double d0 = ad[4 * c], d1 = ad[4 * c + 1], d2 = ad[4 * c + 2], d3 = ad[4 * c + 3];
        for (std::size_t i = 0; i + 4 <= len; i += 4) {
            const double x0 = xc[i], x1 = xc[i + 1], x2 = xc[i + 2], x3 = xc[i + 3];
            const double v0 = x0 * w[i], v1 = x1 * w[i + 1], v2 = x2 * w[i + 2], v3 = x3 * w[i + 3];
            uc[i] = v0; uc[i + 1] = v1; uc[i + 2] = v2; uc[i + 3] = v3;
            z0 += v0 * z[i]; z1 += v1 * z[i + 1]; z2 += v2 * z[i + 2]; z3 += v3 * z[i + 3];
            d0 += v0 * x0; d1 += v1 * x1; d2 += v2 * x2; d3 += v3 * x3;
        }
        az[4 * c] = z0; az[4 * c + 1] = z1; az[4 * c + 2] = z2; az[4 * c + 3] = z3;
        ad[4 * c] = d0; ad[4 * c + 1] = d1; ad[4 * c + 2] = d2; ad[4 * c + 3] = d3;
    }
}

void weigh_self_base(const double* const* x, const double* w, const double* z, std::size_t len,
                     double* const* u, double* az, double* ad) {
    weigh_self_loop(x, w, z, len, u, az, ad);
}

void group_base(const double* u0, const double* u1, const double* u2, const double* u3,
                const double* y, std::size_t len, double* a) {
    group_loop(u0, u1, u2, u3, y, len, a);
}
void own_base(const double* u0, const double* u1, const double* u2, const double* u3,
              const double* v0, const double* v1, const double* v2, const double* v3,
              std::size_t len, double* a) {
    own_loop(u0, u1, u2, u3, v0, v1, v2, v3, len, a);
}

#ifdef NEMBRAL_KERNEL_AVX2
NEMBRAL_TARGET_AVX2 void weigh_self_avx2(const double* const* x, const double* w, const double* z,
                                         std::size_t len, double* const* u, double* az,
                                         double* ad) {
    weigh_self_loop(x, w, z, len, u, az, ad);
}
NEMBRAL_TARGET_AVX2 void group_avx2(const double* u0, const double* u1, const double* u2,
                                    const double* u3, const double* y, std::size_t len,
                                    double* a) {
    group_loop(u0, u1, u2, u3, y, len, a);
}
NEMBRAL_TARGET_AVX2 void own_avx2(const double* u0, const double* u1, const double* u2,
                                  const double* u3, const double* v0, const double* v1,
                                  const double* v2, const double* v3, std::size_t len,
                                  double* a) {
    own_loop(u0, u1, u2, u3, v0, v1, v2, v3, len, a);
}
#endif

bool avx2_in_use(bool allowed) {
#ifdef NEMBRAL_KERNEL_AVX2
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return allowed && available;
#else
    (void)allowed;
    return false;
#endif
}

bool g_allow_avx2 = true;

}  // namespace

bool kernel_wide(bool allow) {
    g_allow_avx2 = allow;
    return avx2_in_use(allow);
}

void kernel_group(const double* u0, const double* u1, const double* u2, const double* u3,
                  const double* y, std::size_t len, double* a) {
#ifdef NEMBRAL_KERNEL_AVX2
    if (avx2_in_use(g_allow_avx2)) return group_avx2(u0, u1, u2, u3, y, len, a);
#endif
    group_base(u0, u1, u2, u3, y, len, a);
}

void kernel_weigh_self(const double* const* x, const double* w, const double* z,
                       std::size_t len, double* const* u, double* az, double* ad) {
#ifdef NEMBRAL_KERNEL_AVX2
    if (avx2_in_use(g_allow_avx2)) return weigh_self_avx2(x, w, z, len, u, az, ad);
#endif
    weigh_self_base(x, w, z, len, u, az, ad);
}

void kernel_own(const double* u0, const double* u1, const double* u2, const double* u3,
                const double* v0, const double* v1, const double* v2, const double* v3,
                std::size_t len, double* a) {
#ifdef NEMBRAL_KERNEL_AVX2
    if (avx2_in_use(g_allow_avx2)) return own_avx2(u0, u1, u2, u3, v0, v1, v2, v3, len, a);
#endif
    own_base(u0, u1, u2, u3, v0, v1, v2, v3, len, a);
}

void weigh(const double* x, const double* w, std::size_t len, double* u) {
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        // all loads before the stores, so that the four can share vector
        // registers whatever the compiler knows of where u lies
        const double x0 = x[i], x1 = x[i + 1], x2 = x[i + 2], x3 = x[i + 3];
        const double w0 = w[i], w1 = w[i + 1], w2 = w[i + 2], w3 = w[i + 3];
        u[i] = x0 * w0; u[i + 1] = x1 * w1; u[i + 2] = x2 * w2; u[i + 3] = x3 * w3;
    }
    for (; i < len; ++i) u[i] = x[i] * w[i];
}

}  // namespace search
}  // namespace nembral
