// front_end.cpp -- the R front end's entries (.Call), over the same run loop
// and update phase as the .C entry.
//
//   nembral_chain_new(cfg)        start-up of one chain from a named list of
//                                 R vectors (X is read in place, never
//                                 copied); returns an external pointer
//   nembral_chain_run(ptr, secs)  runs iterations for about secs seconds of
//                                 wall time (or to the end); returns the
//                                 number of iterations done so far
//   nembral_chain_result(ptr)     the draws in memory, as R vectors
//   nembral_chain_close(ptr)      closes the trace files (if any) and frees
//                                 the chain; also the finaliser's work
//
// What differs from the .C entry is the policy (RunPolicy: at least one try
// per mixing variance, several visits per iteration, the latent scheme, the
// model prior, singular models rejected, offset, start) and where the
// records go (MemorySink, plus the seven trace files when cfg$dir is set).
// cfg$compat = TRUE restores the .C entry's policy, so that the draws are
// those of .C("logisticVS", ...) seed for seed.
//
// The generator: chain_new and every chain_run bracket their draws with
// GetRNGstate / PutRNGstate, so the slices of a run draw exactly the stream
// of one uninterrupted loop.  Interrupts are checked by wall time, about
// ten times a second, inside the slices; between slices R itself acts on
// them.  Errors leave through the library's boundary: Rf_error only after
// every C++ object of the call is gone.
#define R_NO_REMAP
#include <Rinternals.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver/memory_sink.h"
#include "driver/run_loop.h"
#include "driver/trace_files.h"
#include "linalg/boundary.h"

namespace nembral {

namespace {

using Clock = std::chrono::steady_clock;

// Everything a front-end chain owns.  R vectors are read in place; they are
// kept alive by the external pointer's protected list.
struct FrontEndRun {
    std::vector<double> g, mu, phi;  // the sampler writes these
    std::vector<int> start;
    RunArgs args{};
    RunPolicy policy;
    std::unique_ptr<Chain> chain;
    std::unique_ptr<MemorySink> memory;
    std::unique_ptr<TraceFiles> trace;
    bool complete = false;
};

SEXP field(SEXP cfg, const char* name) {
    SEXP names = Rf_getAttrib(cfg, R_NamesSymbol);
    for (R_xlen_t k = 0; k < Rf_xlength(cfg); ++k)
        if (std::string(CHAR(STRING_ELT(names, k))) == name) return VECTOR_ELT(cfg, k);
    return R_NilValue;
}

// Typed access; the R side has checked types and lengths.
const double* dbl(SEXP cfg, const char* name) {
    SEXP v = field(cfg, name);
    return Rf_isNull(v) ? nullptr : REAL(v);
}
const int* ints(SEXP cfg, const char* name) {
    SEXP v = field(cfg, name);
    return Rf_isNull(v) ? nullptr : INTEGER(v);
}
double num(SEXP cfg, const char* name) { return REAL(field(cfg, name))[0]; }
int integer(SEXP cfg, const char* name) { return INTEGER(field(cfg, name))[0]; }
bool flag(SEXP cfg, const char* name) {
    SEXP v = field(cfg, name);
    return !Rf_isNull(v) && LOGICAL(v)[0] == TRUE;
}

// A slice: at least one iteration, then until the deadline; an interrupt
// check at its start and every 100 ms of wall time.
class TimedControl : public LoopControl {
public:
    explicit TimedControl(double seconds)
        : deadline_(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(seconds))) {}
    bool before(int) override {
        const Clock::time_point now = Clock::now();
        if (started_ && now >= deadline_) return false;
        started_ = true;
        if (now >= next_check_) {
            check_interrupt();
            next_check_ = now + std::chrono::milliseconds(100);
        }
        return true;
    }

private:
    Clock::time_point deadline_;
    Clock::time_point next_check_{};
    bool started_ = false;
};

void build(FrontEndRun& r, SEXP cfg) {
    const int n = integer(cfg, "n"), p = integer(cfg, "p");
    const bool compat = flag(cfg, "compat");
    r.g.assign(1, num(cfg, "g"));
    r.mu.assign(dbl(cfg, "mu"), dbl(cfg, "mu") + p);
    r.phi.assign(dbl(cfg, "phi"), dbl(cfg, "phi") + p);

    RunArgs& a = r.args;
    a.X = dbl(cfg, "X");
    a.y = dbl(cfg, "y");
    a.n = n;
    a.p = p;
    a.b0 = dbl(cfg, "b0");
    const std::string prior = CHAR(STRING_ELT(field(cfg, "prior"), 0));
    if (prior == "dense")
        a.prior = search::CoefPrior::from_dense(dbl(cfg, "P0"), p);
    else if (prior == "diagonal")
        a.prior = search::CoefPrior::diagonal(dbl(cfg, "P0"));
    else if (prior == "null_information")
        a.prior = search::CoefPrior::null_information(a.X, n, p);
    else
        a.prior = search::CoefPrior::g_prior();
    a.g = r.g.data();
    a.mu = r.mu.data();
    a.phi = r.phi.data();
    a.m_mu = dbl(cfg, "m_mu");
    a.tau_mu = dbl(cfg, "tau_mu");
    a.sd_mu = num(cfg, "sd_mu");
    a.a_phi = num(cfg, "a_phi");
    a.b_phi = num(cfg, "b_phi");
    a.sd_phi = num(cfg, "sd_phi");
    a.a_g = num(cfg, "a_g");
    a.b_g = num(cfg, "b_g");
    a.sd_g = num(cfg, "sd_g");
    a.neighbours.p = p;
    a.neighbours.colptr = ints(cfg, "nb_colptr");
    a.neighbours.rowidx = ints(cfg, "nb_rowidx");
    a.niter = integer(cfg, "niter");
    a.thin = integer(cfg, "thin");
    a.flagPi = integer(cfg, "flagPi");
    a.flagMuPhi = integer(cfg, "flagMuPhi");
    a.gMode = integer(cfg, "gMode");

    RunPolicy& pol = r.policy;
    if (!compat) {
        pol.min_tries = 1;
        pol.visits = integer(cfg, "visits");
        pol.first_candidate = integer(cfg, "first_candidate");
        pol.latent = CHAR(STRING_ELT(field(cfg, "latent"), 0)) == std::string("polya-gamma")
                         ? LatentScheme::polya_gamma
                         : LatentScheme::logistic_mixture;
        pol.reject_singular = true;
        pol.shared_pi = flag(cfg, "shared_pi");
        if (pol.shared_pi) {
            pol.a_pi = num(cfg, "a_pi");
            pol.b_pi = num(cfg, "b_pi");
        }
        pol.offset = dbl(cfg, "offset");
        if (const int* s = ints(cfg, "start")) {
            r.start.assign(s, s + p);
            pol.start = r.start.data();
        }
    }
    pol.savings = true;  // the same draws either way

    r.chain.reset(new Chain(a, pol));
    r.memory.reset(new MemorySink(n, integer(cfg, "burnin"), flag(cfg, "keep_loglik")));
    r.chain->add_sink(r.memory.get());
    SEXP dir = field(cfg, "dir");
    if (!Rf_isNull(dir)) {
        r.trace.reset(new TraceFiles());
        r.trace->open(p, a.niter, a.thin, CHAR(STRING_ELT(dir, 0)));
        r.chain->add_sink(r.trace.get());
    }
}

FrontEndRun* get(SEXP ptr) {
    FrontEndRun* r = static_cast<FrontEndRun*>(R_ExternalPtrAddr(ptr));
    if (r == nullptr) Rf_error("nembral: this chain has been closed");
    return r;
}

void finalize(SEXP ptr) {
    FrontEndRun* r = static_cast<FrontEndRun*>(R_ExternalPtrAddr(ptr));
    if (r == nullptr) return;
    R_ClearExternalPtr(ptr);
    delete r;  // TraceFiles' destructor closes whatever is open
}

template <class T>
SEXP vec(const std::vector<T>& v);
template <>
SEXP vec(const std::vector<double>& v) {
    SEXP o = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
    std::copy(v.begin(), v.end(), REAL(o));
    return o;
}
template <>
SEXP vec(const std::vector<int>& v) {
    SEXP o = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size()));
    std::copy(v.begin(), v.end(), INTEGER(o));
    return o;
}

}  // namespace
}  // namespace nembral

extern "C" SEXP nembral_chain_new(SEXP cfg) {
    using namespace nembral;
    FrontEndRun* run = new FrontEndRun();
    char message[kMessageSize];
    GetRNGstate();
    const Outcome outcome = caught([&] { build(*run, cfg); }, message);
    PutRNGstate();
    if (outcome != Outcome::ok) {
        delete run;
        deliver(outcome, message);
    }
    SEXP ptr = PROTECT(R_MakeExternalPtr(run, R_NilValue, cfg));
    R_RegisterCFinalizerEx(ptr, finalize, TRUE);
    UNPROTECT(1);
    return ptr;
}

extern "C" SEXP nembral_chain_run(SEXP ptr, SEXP seconds) {
    using namespace nembral;
    FrontEndRun* r = get(ptr);
    const double secs = Rf_asReal(seconds);
    char message[kMessageSize];
    GetRNGstate();
    const Outcome outcome = caught(
        [&] {
            TimedControl control(secs);
            r->complete = r->chain->run(control);
            if (r->complete && r->trace) r->trace->close();
        },
        message);
    PutRNGstate();
    deliver(outcome, message);
    return Rf_ScalarInteger(r->chain->next());
}

extern "C" SEXP nembral_chain_result(SEXP ptr) {
    using namespace nembral;
    FrontEndRun* r = get(ptr);
    const MemorySink& m = *r->memory;
    const char* names[] = {"size",    "index",   "coef",    "logprob", "g",      "pi",
                           "visited", "numneighs", "singular", "mu",   "phi",    "g_final",
                           "kept",    "ll_mean", "ll_m2",   "lse_max", "lse_sum", "prob_sum",
                           "loglik",  "iterations", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    int k = 0;
    SET_VECTOR_ELT(out, k++, vec(m.size));
    SET_VECTOR_ELT(out, k++, vec(m.index));
    SET_VECTOR_ELT(out, k++, vec(m.coef));
    SET_VECTOR_ELT(out, k++, vec(m.logprob));
    SET_VECTOR_ELT(out, k++, vec(m.g));
    SET_VECTOR_ELT(out, k++, vec(m.pi));
    SET_VECTOR_ELT(out, k++, vec(m.visited));
    SET_VECTOR_ELT(out, k++, vec(m.numneighs));
    SET_VECTOR_ELT(out, k++, vec(m.singular));
    SET_VECTOR_ELT(out, k++, vec(r->mu));
    SET_VECTOR_ELT(out, k++, vec(r->phi));
    SET_VECTOR_ELT(out, k++, vec(r->g));
    SET_VECTOR_ELT(out, k++, Rf_ScalarReal(static_cast<double>(m.kept)));
    SET_VECTOR_ELT(out, k++, vec(m.ll_mean));
    SET_VECTOR_ELT(out, k++, vec(m.ll_m2));
    SET_VECTOR_ELT(out, k++, vec(m.lse_max));
    SET_VECTOR_ELT(out, k++, vec(m.lse_sum));
    SET_VECTOR_ELT(out, k++, vec(m.prob_sum));
    SET_VECTOR_ELT(out, k++, vec(m.loglik));
    SET_VECTOR_ELT(out, k++, Rf_ScalarInteger(r->chain->next()));
    UNPROTECT(1);
    return out;
}

extern "C" SEXP nembral_chain_close(SEXP ptr) {
    using namespace nembral;
    FrontEndRun* r = static_cast<FrontEndRun*>(R_ExternalPtrAddr(ptr));
    if (r == nullptr) return R_NilValue;
    char message[kMessageSize];
    const Outcome outcome = caught(
        [&] {
            if (r->trace) r->trace->close();
        },
        message);
    R_ClearExternalPtr(ptr);
    delete r;
    deliver(outcome, message);
    return R_NilValue;
}
