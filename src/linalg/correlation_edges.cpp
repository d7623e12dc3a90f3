// correlation_edges.cpp -- the strong correlations among the columns of a
// design, without ever holding the q x q matrix.
//
// One pass finds each column's centre and scale; the correlations are then
// computed a pair of column blocks at a time (the upper triangle only), a
// chunk of rows at a time: the chunk of both blocks is standardised
// (centred, scaled to unit length) into panels of four interleaved columns
// in the worker's own buffers and its 4 x 4 tiles accumulated, and only the
// pairs that pass the filter leave it.  Memory: the pairs kept and, per
// worker, 256 rows of two blocks of 64 columns: never a copy of the design.
//
//   keep == 0   every pair (j < k) with |r_jk| > threshold, once;
//   keep  > 0   for every column, the `keep` pairs of largest |r| among those
//               with |r| > threshold (ties: the smaller column number first).
//
// Every correlation is the plain sum over the rows in their order (each
// accumulator adds one product per row, whatever the tiling, the number of
// threads or the vector width), so the result depends neither on R's BLAS
// nor on the number of threads (a processor with fused multiply-add, used
// when it has one, rounds each step once instead of twice).  Worker threads touch no R object; the
// calling thread waits for them and checks for a user interrupt about ten
// times a second, stopping the workers when there is one.
//
// A sparse design (a dgCMatrix) is read on its non-zeros instead.  With
// the columns centred and scaled to unit length, u = (x - mean) f, a stored
// entry is d = u and a row not stored is -c, c = mean f; the correlation
// of j and k, sum_i u_ij u_ik, is then
//     sum_B d_j d_k - c_k (D_j - sum_B d_j) - c_j (D_k - sum_B d_k)
//       + (n - n_j - n_k + |B|) c_j c_k
// over the rows B where both are stored, D_j the sum of the n_j stored d_j:
// the same as (x_j'x_k - n m_j m_k) / ((n - 1) s_j s_k), without its
// cancellation for columns whose mean is large against their spread (two
// columns stored in full give the dense sum exactly).  Column j's sums come
// from scattering its rows' entries (the design transposed once, by rows)
// into accumulators over the columns; a pair with no common row has
// r = -n c_j c_k, whose
// size is a_j a_k with a = sqrt(n) |c|: columns sorted by a, the partners of
// j that can pass are a prefix of that order, read until a_j a_k falls to
// the threshold (with `keep`, until `keep` of them have passed).  Cost: the
// products of common non-zeros and the pairs that pass; memory: the
// transposed design and, per worker, the sums over the columns.  Each sum
// adds one term per common row in row order, whatever the threads.
//
// Returns list(from, to, r) (1-based columns; for keep > 0, `from` is the
// column whose list holds the pair) and `constant`, the columns with no
// spread (they have no correlations and appear in no pair).  A value that
// is NA or infinite ends the call with an error naming its column number
// ("column %d"), which the R caller turns into the column's name.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "linalg/boundary.h"

namespace {

constexpr std::size_t kWidth = 4;       // columns per panel (tile side)
constexpr std::size_t kBlockTiles = 16; // tiles per block: 64 columns
constexpr std::size_t kRowChunk = 256;  // rows per pass over a block pair
constexpr std::size_t kGroup = 4;       // blocks paired with one block per work item

// How each column is standardised: z = (x - centre) * factor, zero for
// constant columns and for the padding past q.
struct Columns {
    const double* x = nullptr;
    std::size_t n = 0, q = 0, tiles = 0;
    std::vector<double> centre, factor;
    std::vector<char> flat;
    std::vector<int> constant;  // 0-based
};

// Fails with the 1-based number of the first column holding NA or an
// infinite value.
void measure(const double* x, std::size_t n, std::size_t q, Columns& out) {
    out.x = x;
    out.n = n;
    out.q = q;
    out.tiles = (q + kWidth - 1) / kWidth;
    out.centre.assign(q, 0.0);
    out.factor.assign(q, 0.0);
    out.flat.assign(q, 1);
    for (std::size_t c = 0; c < q; ++c) {
        const double* v = x + c * n;
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!std::isfinite(v[i])) nembral::failf("column %d", static_cast<int>(c + 1));
            sum += v[i];
        }
        double mean = sum / static_cast<double>(n);
        if (!std::isfinite(mean)) {  // the sum overflowed: average the scaled values
            mean = 0.0;
            for (std::size_t i = 0; i < n; ++i) mean += v[i] / static_cast<double>(n);
        }
        // divided by the largest deviation first (no overflow of the squares)
        double big = 0.0;
        for (std::size_t i = 0; i < n; ++i) big = std::max(big, std::fabs(v[i] - mean));
        double ss = 0.0;
        if (big > 0.0 && std::isfinite(big)) {
            for (std::size_t i = 0; i < n; ++i) {
                const double d = (v[i] - mean) / big;
                ss += d * d;
            }
        }
        // a spread below rounding of the mean counts as none
        if (!(ss > 0.0) || big <= 64.0 * 2.220446049250313e-16 * std::fabs(mean)) {
            out.constant.push_back(static_cast<int>(c));
            continue;
        }
        out.centre[c] = mean;
        out.factor[c] = (1.0 / std::sqrt(ss)) / big;
        out.flat[c] = 0;
    }
}

// Rows r0 .. r0 + len - 1 of block b (kBlockTiles tiles of 4 columns)
// standardised into panels: column t * 4 + u of the block, row r0 + i at
// (t * kRowChunk + i) * 4 + u.
void pack_rows(const Columns& C, std::size_t b, std::size_t r0, std::size_t len,
               std::vector<double>& out) {
    const std::size_t n = C.n;
    const std::size_t c0 = b * kBlockTiles * kWidth;
    const std::size_t c1 = std::min(C.q, c0 + kBlockTiles * kWidth);
    const std::size_t tiles = std::min(kBlockTiles, C.tiles - b * kBlockTiles);
    for (std::size_t c = c0; c < c0 + tiles * kWidth; ++c) {
        double* dst = out.data() + ((c - c0) / kWidth) * kRowChunk * kWidth + (c - c0) % kWidth;
        if (c >= c1 || C.flat[c]) {  // padding and constant columns
            for (std::size_t i = 0; i < len; ++i) dst[i * kWidth] = 0.0;
            continue;
        }
        const double* v = C.x + c * n + r0;
        const double m = C.centre[c], f = C.factor[c];
        for (std::size_t i = 0; i < len; ++i) dst[i * kWidth] = (v[i] - m) * f;
    }
}

// c (4 x 4, row a = column of the a-panel) += sum over `len` rows of
// a-row (x) b-row, one product per row added to each accumulator.
typedef void (*TileFn)(const double* a, const double* b, std::size_t len, double* c);

#if defined(__GNUC__)
typedef double v4 __attribute__((vector_size(32)));

#define NEMBRAL_TILE_BODY                                                         \
    v4 c0, c1, c2, c3, bv;                                                        \
    std::memcpy(&c0, c, sizeof c0); std::memcpy(&c1, c + 4, sizeof c1);           \
    std::memcpy(&c2, c + 8, sizeof c2); std::memcpy(&c3, c + 12, sizeof c3);      \
    for (std::size_t i = 0; i < len; ++i) {                                       \
        std::memcpy(&bv, b + 4 * i, sizeof bv);                                   \
        const double* ai = a + 4 * i;                                             \
        c0 += ai[0] * bv;                                                         \
        c1 += ai[1] * bv;                                                         \
        c2 += ai[2] * bv;                                                         \
        c3 += ai[3] * bv;                                                         \
    }                                                                             \
    std::memcpy(c, &c0, sizeof c0); std::memcpy(c + 4, &c1, sizeof c1);           \
    std::memcpy(c + 8, &c2, sizeof c2); std::memcpy(c + 12, &c3, sizeof c3);

void tile_plain(const double* a, const double* b, std::size_t len, double* c) {
    NEMBRAL_TILE_BODY
}

#if defined(__x86_64__) || defined(__i386__)
// the same on processors with AVX2 and FMA, chosen at run time
__attribute__((target("avx2,fma"))) void tile_avx2(const double* a, const double* b,
                                                   std::size_t len, double* c) {
    NEMBRAL_TILE_BODY
}

TileFn pick_tile() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return tile_avx2;
    return tile_plain;
}
#else
TileFn pick_tile() { return tile_plain; }
#endif
#undef NEMBRAL_TILE_BODY

#else
void tile_plain(const double* a, const double* b, std::size_t len, double* c) {
    for (std::size_t i = 0; i < len; ++i)
        for (std::size_t r = 0; r < 4; ++r)
            for (std::size_t s = 0; s < 4; ++s) c[4 * r + s] += a[4 * i + r] * b[4 * i + s];
}
TileFn pick_tile() { return tile_plain; }
#endif

struct Edge {
    int from, to;
    double r;
};

// Larger |r| first; among equal |r|, the smaller column.
inline bool stronger(double r1, int j1, double r2, int j2) {
    const double a1 = std::fabs(r1), a2 = std::fabs(r2);
    return a1 > a2 || (a1 == a2 && j1 < j2);
}

// One worker's findings: the pairs (threshold only) or a bounded list of
// the strongest partners of every column, as a heap whose top is the
// weakest kept.
struct Findings {
    std::size_t keep = 0;
    std::vector<Edge> edges;
    std::vector<int> count;       // per column, entries in its heap
    std::vector<int> partner;     // q * keep
    std::vector<double> value;    // q * keep
    std::vector<double> weakest;  // per column, |r| a newcomer must beat once full

    void init(std::size_t q, std::size_t k) {
        keep = k;
        if (!k) return;
        count.assign(q, 0);
        partner.resize(q * k);
        value.resize(q * k);
        weakest.assign(q, -1.0);
    }

    void offer(int c, int j, double r) {
        const std::size_t k = keep;
        int* pj = partner.data() + static_cast<std::size_t>(c) * k;
        double* pv = value.data() + static_cast<std::size_t>(c) * k;
        int& m = count[c];
        // heap ordered so that the weakest entry sits at the root
        auto weaker_at = [&](std::size_t u, std::size_t v) {  // entry u weaker than v
            return stronger(pv[v], pj[v], pv[u], pj[u]);
        };
        if (static_cast<std::size_t>(m) < k) {
            std::size_t u = static_cast<std::size_t>(m++);
            pj[u] = j; pv[u] = r;
            while (u > 0) {
                const std::size_t up = (u - 1) / 2;
                if (!weaker_at(u, up)) break;
                std::swap(pj[u], pj[up]); std::swap(pv[u], pv[up]);
                u = up;
            }
            if (static_cast<std::size_t>(m) == k) weakest[c] = std::fabs(pv[0]);
            return;
        }
        if (!stronger(r, j, pv[0], pj[0])) return;
        pj[0] = j; pv[0] = r;
        std::size_t u = 0;
        for (;;) {
            const std::size_t l = 2 * u + 1, rr = l + 1;
            std::size_t w = u;
            if (l < k && weaker_at(l, w)) w = l;
            if (rr < k && weaker_at(rr, w)) w = rr;
            if (w == u) break;
            std::swap(pj[u], pj[w]); std::swap(pv[u], pv[w]);
            u = w;
        }
        weakest[c] = std::fabs(pv[0]);
    }

    void pair(int j, int k2, double r) {
        if (!keep) {
            edges.push_back(Edge{j, k2, r});
            return;
        }
        const double a = std::fabs(r);
        if (a >= weakest[j]) offer(j, k2, r);
        if (a >= weakest[k2]) offer(k2, j, r);
    }
};

// Runs fn(worker, item) for items 0 .. items - 1 on `threads` workers
// (fewer if no more threads are to be had, the calling thread alone if
// none), each item once.  Worker threads touch no R object; the calling
// thread waits for them and checks for a user interrupt about ten times a
// second, stopping the workers when there is one.  The first failure of a
// worker stops the others and is thrown here.
template <class Fn>
void run_pool(int threads, std::size_t items, Fn&& fn) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::condition_variable done_cv;
    int running = 0;
    std::exception_ptr failure;
    bool interrupted = false;
    // on the calling thread (inline), the worker checks for an interrupt
    // between items itself
    auto work = [&](std::size_t w, bool inline_run) {
        try {
            auto last = std::chrono::steady_clock::now();
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) break;
                const std::size_t it = next.fetch_add(1);
                if (it >= items) break;
                fn(w, it);
                if (inline_run && std::chrono::steady_clock::now() - last > std::chrono::milliseconds(100)) {
                    last = std::chrono::steady_clock::now();
                    nembral::check_interrupt();
                }
            }
        } catch (const nembral::Interrupted&) {
            interrupted = true;  // inline only
        } catch (...) {
            std::lock_guard<std::mutex> lock(mu);
            if (!failure) failure = std::current_exception();
            stop = true;
        }
        if (inline_run) return;
        std::lock_guard<std::mutex> lock(mu);
        --running;
        done_cv.notify_all();
    };
    std::vector<std::thread> pool;
    for (int w = 0; w < threads; ++w) {
        { std::lock_guard<std::mutex> lock(mu); ++running; }
        try {
            pool.emplace_back(work, static_cast<std::size_t>(w), false);
        } catch (...) {
            // no (further) thread to be had: the threads started so far and
            // this one do the work
            std::lock_guard<std::mutex> lock(mu);
            --running;
            break;
        }
    }
    if (pool.empty()) {
        work(0, true);
    } else {
        for (;;) {
            std::unique_lock<std::mutex> lock(mu);
            if (done_cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; }))
                break;
            lock.unlock();
            if (!interrupted) {
                try {
                    nembral::check_interrupt();
                } catch (const nembral::Interrupted&) {
                    interrupted = true;
                    stop = true;
                }
            }
        }
    }
    for (auto& th : pool) th.join();
    if (interrupted) throw nembral::Interrupted();
    if (failure) std::rethrow_exception(failure);
}

struct Job {
    const Columns* columns = nullptr;
    TileFn tile = tile_plain;
    double threshold = 0.0;
    std::size_t blocks = 0;
    // work items: block bi with blocks first .. first + kGroup - 1 (up to the
    // last), first >= bi
    std::vector<std::pair<std::size_t, std::size_t>> items;
};

// The scratch of one worker: a chunk of rows of two blocks, packed, and the
// accumulators of kGroup block pairs.
struct Scratch {
    std::vector<double> a, b, acc;
    Scratch()
        : a(kBlockTiles * kWidth * kRowChunk), b(kBlockTiles * kWidth * kRowChunk),
          acc(kGroup * kBlockTiles * kBlockTiles * 16) {}
};

// The pairs of block bi with blocks bj0 .. bj1 - 1 (bj0 >= bi): a chunk of
// rows of bi is packed once for all of them.
void run_item(const Job& job, std::size_t bi, std::size_t bj0, std::size_t bj1, Scratch& w,
              Findings& found) {
    const Columns& P = *job.columns;
    const std::size_t n = P.n, t0i = bi * kBlockTiles;
    const std::size_t ti_n = std::min(kBlockTiles, P.tiles - t0i);
    constexpr std::size_t kPair = kBlockTiles * kBlockTiles * 16;
    std::fill(w.acc.begin(), w.acc.end(), 0.0);
    for (std::size_t r0 = 0; r0 < n; r0 += kRowChunk) {
        const std::size_t len = std::min(kRowChunk, n - r0);
        pack_rows(P, bi, r0, len, w.a);
        for (std::size_t bj = bj0; bj < bj1; ++bj) {
            const std::size_t tj_n = std::min(kBlockTiles, P.tiles - bj * kBlockTiles);
            if (bj != bi) pack_rows(P, bj, r0, len, w.b);
            const double* za = w.a.data();
            const double* zb = bj != bi ? w.b.data() : w.a.data();
            double* acc = w.acc.data() + (bj - bj0) * kPair;
            for (std::size_t tj = 0; tj < tj_n; ++tj) {
                const double* b = zb + tj * kRowChunk * kWidth;
                const std::size_t ti_end = bi == bj ? tj + 1 : ti_n;
                for (std::size_t ti = 0; ti < ti_end; ++ti) {
                    const double* a = za + ti * kRowChunk * kWidth;
                    job.tile(a, b, len, acc + (ti * kBlockTiles + tj) * 16);
                }
            }
        }
    }
    const double t = job.threshold;
    for (std::size_t bj = bj0; bj < bj1; ++bj) {
        const std::size_t t0j = bj * kBlockTiles;
        const std::size_t tj_n = std::min(kBlockTiles, P.tiles - t0j);
        const double* acc = w.acc.data() + (bj - bj0) * kPair;
        for (std::size_t tj = 0; tj < tj_n; ++tj) {
            const std::size_t ti_end = bi == bj ? tj + 1 : ti_n;
            for (std::size_t ti = 0; ti < ti_end; ++ti) {
                const double* c = acc + (ti * kBlockTiles + tj) * 16;
                for (std::size_t u = 0; u < kWidth; ++u) {
                    const std::size_t j = (t0i + ti) * kWidth + u;
                    if (j >= P.q) break;
                    for (std::size_t v = 0; v < kWidth; ++v) {
                        const std::size_t k = (t0j + tj) * kWidth + v;
                        if (k >= P.q) break;
                        if (k <= j) continue;
                        double r = c[u * kWidth + v];
                        if (!(std::fabs(r) > t)) continue;  // constant and padding columns: r = 0
                        r = std::max(-1.0, std::min(1.0, r));
                        found.pair(static_cast<int>(j), static_cast<int>(k), r);
                    }
                }
            }
        }
    }
}

struct Result {
    std::vector<Edge> edges;
    std::vector<int> constant;
};

void correlation_edges(const double* x, std::size_t n, std::size_t q, double threshold,
                       std::size_t keep, int threads, Result& out) {
    Columns P;
    measure(x, n, q, P);
    out.constant = P.constant;
    Job job;
    job.columns = &P;
    job.tile = pick_tile();
    job.threshold = threshold;
    job.blocks = (P.tiles + kBlockTiles - 1) / kBlockTiles;
    for (std::size_t bi = 0; bi < job.blocks; ++bi)
        for (std::size_t bj = bi; bj < job.blocks; bj += kGroup) job.items.emplace_back(bi, bj);
    if (keep > q) keep = q;
    threads = std::max(1, std::min<int>(threads, static_cast<int>(job.items.size())));
    std::vector<Findings> found(static_cast<std::size_t>(threads));
    for (auto& f : found) f.init(q, keep);

    std::vector<Scratch> scratch(static_cast<std::size_t>(threads));
    run_pool(threads, job.items.size(), [&](std::size_t w, std::size_t it) {
        const std::size_t bi = job.items[it].first, bj = job.items[it].second;
        run_item(job, bi, bj, std::min(job.blocks, bj + kGroup), scratch[w], found[w]);
    });

    if (!keep) {
        std::size_t total = 0;
        for (auto& f : found) total += f.edges.size();
        out.edges.reserve(total);
        for (auto& f : found) {
            out.edges.insert(out.edges.end(), f.edges.begin(), f.edges.end());
            std::vector<Edge>().swap(f.edges);
        }
        return;
    }
    // every column's strongest `keep` among the workers' lists
    std::vector<Edge> cand;
    for (std::size_t c = 0; c < q; ++c) {
        cand.clear();
        for (auto& f : found)
            for (int e = 0; e < f.count[c]; ++e)
                cand.push_back(Edge{static_cast<int>(c), f.partner[c * keep + e], f.value[c * keep + e]});
        std::sort(cand.begin(), cand.end(),
                  [](const Edge& a, const Edge& b) { return stronger(a.r, a.to, b.r, b.to); });
        if (cand.size() > keep) cand.resize(keep);
        out.edges.insert(out.edges.end(), cand.begin(), cand.end());
    }
}


// A dgCMatrix as the sparse path reads it: column j's entries are
// p[j] .. p[j + 1] - 1 of `row` (0-based) and `z` (the values centred and
// scaled, d above), `c` its mean times the factor (0 for constant
// columns); by rows, row r's entries rp[r] .. rp[r + 1] - 1 of `rcol` (in
// column order) and `rz`; `at[e]` is the place of entry e by rows.  `by_a`
// holds the columns with c != 0 by a = sqrt(n) |c| descending (ties: the
// smaller column first).
struct SparseColumns {
    std::size_t n = 0, q = 0;
    const int* p = nullptr;
    const int* row = nullptr;
    std::vector<double> z, c, a, rz, dsum;
    std::vector<int> rp, rcol, at, by_a;
    std::vector<char> flat;
    std::vector<int> constant;
};

void measure_sparse(const int* p, const int* row, const double* x, std::size_t n, std::size_t q,
                    SparseColumns& out) {
    out.n = n;
    out.q = q;
    out.p = p;
    out.row = row;
    const std::size_t nnz = static_cast<std::size_t>(p[q]);
    out.z.assign(nnz, 0.0);
    out.c.assign(q, 0.0);
    out.a.assign(q, 0.0);
    out.dsum.assign(q, 0.0);
    out.flat.assign(q, 1);
    const double dn = static_cast<double>(n);
    for (std::size_t j = 0; j < q; ++j) {
        const int e0 = p[j], e1 = p[j + 1];
        const double zeros = static_cast<double>(n - static_cast<std::size_t>(e1 - e0));
        double sum = 0.0;
        for (int e = e0; e < e1; ++e) {
            if (!std::isfinite(x[e])) nembral::failf("column %d", static_cast<int>(j + 1));
            sum += x[e];
        }
        double mean = sum / dn;
        if (!std::isfinite(mean)) {
            mean = 0.0;
            for (int e = e0; e < e1; ++e) mean += x[e] / dn;
        }
        // the stored rows and, when there are any, the zeros
        double big = zeros > 0 ? std::fabs(mean) : 0.0;
        for (int e = e0; e < e1; ++e) big = std::max(big, std::fabs(x[e] - mean));
        double ss = 0.0;
        if (big > 0.0 && std::isfinite(big)) {
            const double d0 = mean / big;
            ss = zeros * d0 * d0;
            for (int e = e0; e < e1; ++e) {
                const double d = (x[e] - mean) / big;
                ss += d * d;
            }
        }
        if (!(ss > 0.0) || big <= 64.0 * 2.220446049250313e-16 * std::fabs(mean)) {
            out.constant.push_back(static_cast<int>(j));
            continue;
        }
        const double f = (1.0 / std::sqrt(ss)) / big;
        for (int e = e0; e < e1; ++e) {
            out.z[e] = (x[e] - mean) * f;
            out.dsum[j] += out.z[e];
        }
        out.c[j] = mean * f;
        out.a[j] = std::sqrt(dn) * std::fabs(out.c[j]);
        out.flat[j] = 0;
        if (out.c[j] != 0.0) out.by_a.push_back(static_cast<int>(j));
    }
    std::sort(out.by_a.begin(), out.by_a.end(), [&](int u, int v) {
        return out.a[u] > out.a[v] || (out.a[u] == out.a[v] && u < v);
    });
    // the entries by rows (constant columns left out)
    out.rp.assign(n + 1, 0);
    for (std::size_t j = 0; j < q; ++j)
        if (!out.flat[j])
            for (int e = p[j]; e < p[j + 1]; ++e) ++out.rp[static_cast<std::size_t>(row[e]) + 1];
    for (std::size_t r = 0; r < n; ++r) out.rp[r + 1] += out.rp[r];
    const std::size_t kept = static_cast<std::size_t>(out.rp[n]);
    out.rcol.resize(kept);
    out.rz.resize(kept);
    out.at.assign(nnz, -1);
    std::vector<int> fill(out.rp.begin(), out.rp.end() - 1);
    for (std::size_t j = 0; j < q; ++j) {
        if (out.flat[j]) continue;
        for (int e = p[j]; e < p[j + 1]; ++e) {
            const int w = fill[static_cast<std::size_t>(row[e])]++;
            out.rcol[w] = static_cast<int>(j);
            out.rz[w] = out.z[e];
            out.at[e] = w;
        }
    }
}

// The scratch of one worker of the sparse path: the sums over common rows
// of the current column with every other, which columns they touched, and
// the current column's candidates.
struct CommonSums {
    double dd, dj, dk;  // sums over the common rows of d_j d_k, d_j, d_k
    double rows;        // their number
};

struct SparseScratch {
    std::vector<CommonSums> acc;
    std::vector<int> seen, touched;
    std::vector<Edge> cand;
    explicit SparseScratch(std::size_t q) : acc(q, CommonSums{0.0, 0.0, 0.0, 0.0}), seen(q, -1) {}
};

// The pairs of column j: with keep == 0 those with a later column passing
// the threshold; with keep > 0 its `keep` strongest partners that pass.
void sparse_column(const SparseColumns& S, std::size_t j, double t, std::size_t keep,
                   SparseScratch& w, std::vector<Edge>& edges) {
    if (S.flat[j]) return;
    const int jj = static_cast<int>(j);
    const double dn = static_cast<double>(S.n);
    w.touched.clear();
    w.cand.clear();
    for (int e = S.p[j]; e < S.p[j + 1]; ++e) {
        const std::size_t r = static_cast<std::size_t>(S.row[e]);
        const double zj = S.z[e];
        // by rows, the columns after j only (keep == 0) or all but j
        const int from = keep ? S.rp[r] : S.at[e] + 1;
        for (int u = from; u < S.rp[r + 1]; ++u) {
            const int k = S.rcol[u];
            if (k == jj) continue;
            CommonSums& a = w.acc[k];
            if (w.seen[k] != jj) {
                w.seen[k] = jj;
                a = CommonSums{0.0, 0.0, 0.0, 0.0};
                w.touched.push_back(k);
            }
            const double zk = S.rz[u];
            a.dd += zj * zk;
            a.dj += zj;
            a.dk += zk;
            a.rows += 1.0;
        }
    }
    const double cj = S.c[j];
    auto take = [&](int k, double r) {
        if (!(std::fabs(r) > t)) return;
        r = std::max(-1.0, std::min(1.0, r));
        if (keep) w.cand.push_back(Edge{jj, k, r});
        else edges.push_back(Edge{jj, k, r});
    };
    const double nj = static_cast<double>(S.p[j + 1] - S.p[j]);
    for (int k : w.touched) {
        const CommonSums& a = w.acc[k];
        const double ck = S.c[k], nk = static_cast<double>(S.p[k + 1] - S.p[k]);
        take(k, a.dd - ck * (S.dsum[j] - a.dj) - cj * (S.dsum[k] - a.dk) +
                    ((dn - nj - nk) + a.rows) * (cj * ck));
    }
    // partners without a common row: r = -n c_j c_k, a prefix of by_a
    if (cj != 0.0) {
        const double aj = S.a[j];
        std::size_t passed = 0;
        for (int k : S.by_a) {
            if (!(aj * S.a[k] > t * (1.0 - 1e-12))) break;
            if (k == jj || w.seen[k] == jj || (!keep && k < jj)) continue;
            const double r = -dn * cj * S.c[k];
            if (!(std::fabs(r) > t)) continue;
            take(k, r);
            // the rest are weaker than these: with keep, enough of them
            if (keep && ++passed >= keep) break;
        }
    }
    if (!keep) return;
    auto order = [](const Edge& a, const Edge& b) { return stronger(a.r, a.to, b.r, b.to); };
    if (w.cand.size() > keep) {
        std::nth_element(w.cand.begin(), w.cand.begin() + static_cast<std::ptrdiff_t>(keep), w.cand.end(), order);
        w.cand.resize(keep);
    }
    std::sort(w.cand.begin(), w.cand.end(), order);
    edges.insert(edges.end(), w.cand.begin(), w.cand.end());
}

// Columns per work item of the sparse path.
constexpr std::size_t kSparseColumns = 64;

void sparse_correlation_edges(const int* p, const int* row, const double* x, std::size_t n,
                              std::size_t q, double threshold, std::size_t keep, int threads,
                              Result& out) {
    SparseColumns S;
    measure_sparse(p, row, x, n, q, S);
    out.constant = S.constant;
    if (keep > q) keep = q;
    const std::size_t items = (q + kSparseColumns - 1) / kSparseColumns;
    threads = std::max(1, std::min<int>(threads, static_cast<int>(std::max<std::size_t>(items, 1))));
    std::vector<SparseScratch> scratch;
    scratch.reserve(static_cast<std::size_t>(threads));
    for (int w = 0; w < threads; ++w) scratch.emplace_back(q);
    // each item's pairs apart, joined in column order at the end
    std::vector<std::vector<Edge>> found(items);
    run_pool(threads, items, [&](std::size_t w, std::size_t it) {
        const std::size_t j1 = std::min(q, (it + 1) * kSparseColumns);
        for (std::size_t j = it * kSparseColumns; j < j1; ++j)
            sparse_column(S, j, threshold, keep, scratch[w], found[it]);
    });
    std::vector<SparseScratch>().swap(scratch);
    std::size_t total = 0;
    for (auto& f : found) total += f.size();
    out.edges.reserve(total);
    for (auto& f : found) {
        out.edges.insert(out.edges.end(), f.begin(), f.end());
        std::vector<Edge>().swap(f);
    }
}

extern "C" void result_finalizer(SEXP ptr) {
    delete static_cast<Result*>(R_ExternalPtrAddr(ptr));
    R_ClearExternalPtr(ptr);
}

}  // namespace

extern "C" SEXP nembral_correlation_edges(SEXP X, SEXP threshold, SEXP keep, SEXP threads) {
    const bool sparse = Rf_isS4(X) && Rf_inherits(X, "dgCMatrix");
    const SEXP dim = sparse ? R_do_slot(X, Rf_install("Dim")) : Rf_getAttrib(X, R_DimSymbol);
    const SEXP xs = sparse ? R_do_slot(X, Rf_install("x")) : X;
    if (TYPEOF(xs) != REALSXP || Rf_length(dim) != 2)
        Rf_error("correlation_edges: X must be a double matrix or a dgCMatrix");
    const std::size_t n = static_cast<std::size_t>(INTEGER(dim)[0]);
    const std::size_t q = static_cast<std::size_t>(INTEGER(dim)[1]);
    const double t = Rf_asReal(threshold);
    const int k = Rf_asInteger(keep), th = Rf_asInteger(threads);
    if (n < 2 || !(t >= 0.0 && t < 1.0) || k == NA_INTEGER || k < 0 || th == NA_INTEGER || th < 1)
        Rf_error("correlation_edges: invalid arguments");
    // the result is owned by an external pointer, so that an allocation error
    // while it is copied out frees it too
    SEXP holder = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(holder, result_finalizer, TRUE);
    Result* res = new (std::nothrow) Result;
    if (!res) { UNPROTECT(1); Rf_error("nembral: not enough memory for the correlations"); }
    R_SetExternalPtrAddr(holder, res);
    const double* x = REAL(xs);
    const int* sp = sparse ? INTEGER(R_do_slot(X, Rf_install("p"))) : nullptr;
    const int* si = sparse ? INTEGER(R_do_slot(X, Rf_install("i"))) : nullptr;
    char message[nembral::kMessageSize];
    const nembral::Outcome outcome = nembral::caught(
        [&] {
            if (sparse) sparse_correlation_edges(sp, si, x, n, q, t, static_cast<std::size_t>(k), th, *res);
            else correlation_edges(x, n, q, t, static_cast<std::size_t>(k), th, *res);
        }, message);
    if (outcome != nembral::Outcome::ok) {
        result_finalizer(holder);
        UNPROTECT(1);
        nembral::deliver(outcome, message);
    }
    const R_xlen_t m = static_cast<R_xlen_t>(res->edges.size());
    const char* names[] = {"from", "to", "r", "constant", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SEXP from = Rf_allocVector(INTSXP, m); SET_VECTOR_ELT(out, 0, from);
    SEXP to = Rf_allocVector(INTSXP, m); SET_VECTOR_ELT(out, 1, to);
    SEXP r = Rf_allocVector(REALSXP, m); SET_VECTOR_ELT(out, 2, r);
    for (R_xlen_t e = 0; e < m; ++e) {
        INTEGER(from)[e] = res->edges[e].from + 1;
        INTEGER(to)[e] = res->edges[e].to + 1;
        REAL(r)[e] = res->edges[e].r;
    }
    SEXP cst = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(res->constant.size()));
    SET_VECTOR_ELT(out, 3, cst);
    for (std::size_t c = 0; c < res->constant.size(); ++c) INTEGER(cst)[c] = res->constant[c] + 1;
    result_finalizer(holder);
    UNPROTECT(2);
    return out;
}
