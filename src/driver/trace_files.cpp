// trace_files.cpp -- opening, recording and closing the trace files.
//
// Files (opened in this order, mode "w", relative to the working directory):
//   beta.txt, GAM.txt    sparse triplets "row col value", header "p K 0"
//   logprobs.txt         "%.4f " of logprior + logLZ, one line
//   loglik.txt           n values "%.4f " per recorded iteration, then "\n"
//   numneighs.txt        "%d " of numneighs, one line
//   selects.txt          "%d " of the visited covariate (from 0), one line
//   g.txt                "%.4f " of g, one line
// K = niter / thin (integer division).  Every write is checked: a full disk
// or a failed close ends the run with an error naming the file.
#include "driver/trace_files.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "linalg/boundary.h"
#include "latent/latent.h"

namespace nembral {

namespace {

// Closing order: g first, then the others in opening order.
const TraceFiles::Index kCloseOrder[] = {TraceFiles::kG,        TraceFiles::kBeta,
                                         TraceFiles::kGAM,      TraceFiles::kLogprobs,
                                         TraceFiles::kLoglik,   TraceFiles::kNumneighs,
                                         TraceFiles::kSelects};

const char* const kNames[] = {"beta.txt",      "GAM.txt",     "logprobs.txt", "loglik.txt",
                              "numneighs.txt", "selects.txt", "g.txt"};

std::string describe(const char* action, const char* name, int err) {
    std::string m = "logisticVS: cannot ";
    m += action;
    m += " trace file '";
    m += name;
    m += "'";
    if (err != 0) {
        m += ": ";
        m += std::strerror(err);
    }
    return m;
}

}  // namespace

template <class... Args>
void TraceFiles::put(Index which, const char* format, Args... args) {
    if (std::fprintf(files_[which], format, args...) < 0) write_failed(which);
}

void TraceFiles::write_failed(Index which) {
    throw Failure(describe("write to", kNames[which], errno));
}

void TraceFiles::open(int p, int niter, int thin, const char* dir) {
    const int K = niter / thin;
    for (int f = 0; f < kCount; ++f) {
        errno = 0;
        const std::string path = dir == nullptr ? std::string(kNames[f]) : std::string(dir) + "/" + kNames[f];
        files_[f] = std::fopen(path.c_str(), "w");
        if (files_[f] == nullptr) throw Failure(describe("open", kNames[f], errno));
        if (f == kBeta) put(kBeta, "%d %d %.10e\n", p, K, 0.0);
        if (f == kGAM) put(kGAM, "%d %d %d\n", p, K, 0);
    }
}

void TraceFiles::record(const RunArgs& a, const ChainState& st, int, int s) {
    const int n = a.n, p = a.p;
    const std::vector<double>& eta = st.eta;

    std::FILE* ll = files_[kLoglik];
    for (int i = 0; i < n; ++i) {
        const double yi = a.y[i];
        const double v = yi * log_plogis(eta[i]) + (1.0 - yi) * log_plogis_lower(eta[i]);
        if (std::fprintf(ll, "%.4f ", v) < 0) write_failed(kLoglik);
    }
    if (std::fputc('\n', ll) == EOF) write_failed(kLoglik);

    put(kG, "%.4f ", *a.g);
    put(kLogprobs, "%.4f ", st.logprior + st.logLZ);
    put(kNumneighs, "%d ", st.numneighs);
    put(kSelects, "%d ", st.selected);
    for (int j = 0; j < p; ++j) {
        if (st.GAM[j] != 1) continue;
        put(kBeta, "%d %d %.10e\n", j + 1, s, st.beta[j]);
        put(kGAM, "%d %d %d\n", j + 1, s, 1);
    }
}

void TraceFiles::close() {
    int failed = -1, failed_errno = 0;
    for (Index f : kCloseOrder) {
        if (files_[f] == nullptr) continue;
        errno = 0;
        const bool bad = std::ferror(files_[f]) != 0;
        const int rc = std::fclose(files_[f]);
        files_[f] = nullptr;
        if ((bad || rc != 0) && failed < 0) {
            failed = f;
            failed_errno = errno;
        }
    }
    if (failed >= 0) throw Failure(describe("write to", kNames[failed], failed_errno));
}

TraceFiles::~TraceFiles() {
    for (Index f : kCloseOrder)
        if (files_[f] != nullptr) std::fclose(files_[f]);
}

}  // namespace nembral
