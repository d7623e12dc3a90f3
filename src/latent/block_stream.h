// block_stream.h -- the random numbers of the threaded latent sweep.
//
// The observations are cut into fixed blocks of kBlockRows rows.  Each
// iteration draws one 64-bit key from R's generator (on the calling
// thread); block b then draws from its own stream, a xoshiro256++ generator
// whose state is the splitmix64 sequence started at key + b * golden.  So
// the draws of an observation depend only on the key, its block and its
// place in the block: the same for any number of threads and any way of
// handing blocks to threads.  Nothing here calls R.
#ifndef NEMBRAL_BLOCK_STREAM_H
#define NEMBRAL_BLOCK_STREAM_H

#include <cmath>
#include <cstdint>

namespace nembral {

constexpr int kBlockRows = 1024;

class BlockStream {
public:
    BlockStream(std::uint64_t key, std::uint64_t block) {
        std::uint64_t x = key + block * 0x9E3779B97F4A7C15ULL;
        for (std::uint64_t& w : s_) w = splitmix(x);
    }

    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    // Uniform on (0, 1), never 0 or 1: 53 random bits, centred in their cell.
    double unif() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }
    // Exp(1) by inversion.
    double exp() { return -std::log(unif()); }
    // N(0, 1) by Marsaglia's polar method; the second value of a pair is
    // kept for the next call.
    double norm() {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double u, v, s;
        do {
            u = 2.0 * unif() - 1.0;
            v = 2.0 * unif() - 1.0;
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);
        const double f = std::sqrt(-2.0 * std::log(s) / s);
        spare_ = v * f;
        has_spare_ = true;
        return u * f;
    }
    // Gamma(a, 1) for a >= 1 (Marsaglia and Tsang 2000).
    double gamma(double a) {
        const double d = a - 1.0 / 3.0;
        const double c = 1.0 / std::sqrt(9.0 * d);
        for (;;) {
            double x, v;
            do {
                x = norm();
                v = 1.0 + c * x;
            } while (v <= 0.0);
            v = v * v * v;
            const double u = unif();
            const double x2 = x * x;
            if (u < 1.0 - 0.0331 * x2 * x2) return d * v;
            if (std::log(u) < 0.5 * x2 + d * (1.0 - v + std::log(v))) return d * v;
        }
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    static std::uint64_t splitmix(std::uint64_t& x) {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint64_t s_[4];
    double spare_ = 0.0;
    bool has_spare_ = false;
};

}  // namespace nembral

#endif
