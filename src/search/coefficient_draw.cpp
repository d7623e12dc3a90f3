// coefficient_draw.cpp -- second half of betaGAM_update: the coefficient
// draw of the final model and the log-density summaries.
//
// For the final model (D covariates, ascending):
//   1. Q = A + S from the cross-product cache; Vgam = Q^-1 (Cholesky
//      inverse), Bgam = Vgam (S b0gam + Xgam' Lambda^-1 z).
//   2. logP := log density of z under the model (N(0, Lambda) when D = 0).
//   3. U := upper Cholesky factor of a copy of Vgam, strictly lower part 0.
//   4. e_i := Rf_rnorm(0, 1), i = 1..D in order; betagam := Bgam + U' e,
//      a draw from N(Bgam, Vgam).
//   5. Write back: GAM := the working vector; beta_j := the next entry of
//      betagam for every included j; other entries of beta keep their values.
//   6. lpG := sum_j [log(1 - Pi_j)(1 - GAM_j) + log(Pi_j) GAM_j], a term whose
//      0/1 factor is 0 contributing 0 (so Pi_j of exactly 0 or 1 gives a number).
//   7. D >= 1: Q' := inverse of a copy of Vgam; prior matrix P0gam (in the
//      g-prior form P0gam := Q' g/(n g + 1) = Xgam' Lambda^-1 Xgam / n) and
//      S := P0gam (1/g); lpost := log N(betagam; Bgam, Q'^-1), lpri :=
//      log N(betagam; b0gam, S^-1).  D = 0: both 0.
//   8. logprior := lpG + lpri; logpost := logP + lpost;
//      quad := (betagam - b0gam)' P0gam (betagam - b0gam) (0 when D = 0); D.
//
// Failures in 1-3 end the call before the write-back (GAM, beta and the
// outputs untouched); failures in 7 (matrixInverse, dmvnorm messages) end it
// after the write-back of GAM and beta, with the other outputs untouched.
// Random numbers: exactly D Rf_rnorm(0, 1), after all draws of the sweep.
#include <cmath>
#include <cstddef>
#include <vector>

#include "linalg/blas.h"
#include "linalg/boundary.h"
#include "linalg/cholesky.h"
#include "linalg/host.h"
#include "nembral.h"
#include "search/sweep.h"

namespace nembral {
namespace search {

namespace {

// lpG of step 6.
double log_inclusion_prior(const double* Pi, const int* GAM, int p) {
    double lpG = 0.0;
    for (int j = 0; j < p; ++j) {
        const double in = static_cast<double>(GAM[j]);
        const double out = 1.0 - in;
        const double absent = out != 0.0 ? std::log(1.0 - Pi[j]) * out : 0.0;
        const double present = in != 0.0 ? std::log(Pi[j]) * in : 0.0;
        lpG += absent + present;
    }
    return lpG;
}

}  // namespace

void coefficient_draw(ModelScorer& scorer, const WorkingModel& model, int p, const double* Pi,
                      double* beta, int* GAM, double* logprior, double* logpost, int* D,
                      double* quad, DrawScratch& scratch) {
    const int d = static_cast<int>(model.included.size());
    const std::size_t dd = static_cast<std::size_t>(d) * static_cast<std::size_t>(d);

    // 1.-4. Moments, score, factor and draw; nothing is written yet.
    ModelMatrices& m = scratch.m;
    scorer.assemble(model.included, m);
    std::vector<double>& Vgam = scratch.Vgam;
    std::vector<double>& Bgam = scratch.Bgam;
    std::vector<double>& U = scratch.U;
    std::vector<double>& betagam = scratch.betagam;
    Vgam = m.Q;
    Bgam.assign(static_cast<std::size_t>(d), 0.0);
    betagam.assign(static_cast<std::size_t>(d), 0.0);
    if (d >= 1)
        moments_from_precision(Vgam.data(), Bgam.data(), m.S.data(), m.b0gam.data(), m.c.data(), d);
    const double logP = scorer.log_score(m);  // m.Q and m.S become factors
    if (d >= 1) {
        U = Vgam;
        const int info = blas::potrf('U', d, U.data(), d);
        if (info != 0) failf("Error in Lapack function dpotrf, while computing Lgam. info = %d\n", info);
        UpperTri_fillZeros(U.data(), d);
        std::vector<double>& e = scratch.e;
        e.resize(static_cast<std::size_t>(d));
        for (int i = 0; i < d; ++i) e[i] = Rf_rnorm(0.0, 1.0);
        betagam = Bgam;
        blas::gemv('T', d, d, 1.0, U.data(), d, e.data(), 1.0, betagam.data());
    }

    // 5. Write back.
    int t = 0;
    for (int j = 0; j < p; ++j) {
        GAM[j] = model.flags[j];
        if (model.flags[j] == 1) beta[j] = betagam[t++];
    }

    // 6. Log prior of the inclusion vector.
    const double lpG = log_inclusion_prior(Pi, GAM, p);

    // 7. Densities of the draw under its posterior and its prior.
    double lpost = 0.0, lpri = 0.0, q = 0.0;
    if (d >= 1) {
        std::vector<double>& Qd = scratch.Qd;
        Qd = Vgam;
        matrix_inverse(Qd.data(), d);
        std::vector<double>& P0gam = scratch.P0gam;
        std::vector<double>& S = scratch.S;
        P0gam.assign(dd, 0.0);
        S.assign(dd, 0.0);
        if (scorer.g_prior()) {
            const double g = scorer.g();
            const double factor = g / (static_cast<double>(scorer.n()) * g + 1.0);
            for (std::size_t k = 0; k < dd; ++k) P0gam[k] = Qd[k] * factor;
        } else {
            P0gam = m.P0gam;
        }
        const double rg = 1.0 / scorer.g();
        for (std::size_t k = 0; k < dd; ++k) S[k] = P0gam[k] * rg;
        lpost = dmvnorm(betagam.data(), d, Bgam.data(), Qd.data(), 'L');
        lpri = dmvnorm(betagam.data(), d, m.b0gam.data(), S.data(), 'L');

        // 8. Quadratic form about the prior mean.
        std::vector<double>& diff = scratch.diff;
        std::vector<double>& tv = scratch.tv;
        diff.resize(static_cast<std::size_t>(d));
        tv.assign(static_cast<std::size_t>(d), 0.0);
        for (int i = 0; i < d; ++i) diff[i] = betagam[i] - m.b0gam[i];
        blas::gemv('N', d, d, 1.0, P0gam.data(), d, diff.data(), 0.0, tv.data());
        q = blas::dot(d, tv.data(), diff.data());
    }

    *logprior = lpG + lpri;
    *logpost = logP + lpost;
    *quad = q;
    *D = d;
}


// The R front end's form of the same draw, from the Cholesky factor of the
// posterior precision itself: no inverse is formed, so a model the scorer
// accepted (its precision factored) always gets its draw.
//   1. Q = U'U (dpotrf "U"); Bgam = Q^-1 (S b0gam + c) by two triangular
//      solves.
//   2. e_i := Rf_rnorm(0, 1), i = 1..D in order; betagam := Bgam + U^-1 e,
//      a draw from N(Bgam, Q^-1).  The same D normals as the draw above.
//   3. Write back GAM and beta; lpG as above.
//   4. S = U_S'U_S (g-prior form: U_S = U / sqrt(n g + 1), no second
//      factorisation); lpri := log N(betagam; b0gam, S^-1);
//      quad := g |U_S (betagam - b0gam)|^2, which is (betagam - b0gam)'
//      P0gam (betagam - b0gam) since P0gam = g S in both forms.
//   5. logprior := lpG + lpri; logpost, which the front end never reads, is
//      not computed (NaN).
// A precision that is not positive definite ends the call with a message
// saying so (the flip sweep never enters such a model; only a model that
// became singular under new latent variances can reach this).
void coefficient_draw_from_precision(ModelScorer& scorer, const WorkingModel& model, int p,
                                     const double* Pi, double* beta, int* GAM, double* logprior,
                                     double* logpost, int* D, double* quad, DrawScratch& scratch) {
    const int d = static_cast<int>(model.included.size());
    const std::size_t dd = static_cast<std::size_t>(d) * static_cast<std::size_t>(d);
    ModelMatrices& m = scratch.m;
    scorer.assemble(model.included, m);
    std::vector<double>& betagam = scratch.betagam;
    std::vector<double>& US = scratch.U;
    betagam.assign(static_cast<std::size_t>(d), 0.0);
    if (d >= 1) {
        if (blas::potrf('U', d, m.Q.data(), d) != 0)
            fail("the current model's posterior precision is not positive definite; the design "
                 "has (numerically) dependent columns\n");
        // Bgam = Q^-1 (S b0gam + c)
        betagam = m.c;
        blas::gemv('N', d, d, 1.0, m.S.data(), d, m.b0gam.data(), 1.0, betagam.data());
        blas::trsv('U', 'T', 'N', d, m.Q.data(), d, betagam.data());
        blas::trsv('U', 'N', 'N', d, m.Q.data(), d, betagam.data());
        std::vector<double>& e = scratch.e;
        e.resize(static_cast<std::size_t>(d));
        for (int i = 0; i < d; ++i) e[i] = Rf_rnorm(0.0, 1.0);
        blas::trsv('U', 'N', 'N', d, m.Q.data(), d, e.data());
        for (int i = 0; i < d; ++i) betagam[i] += e[i];
    }

    int t = 0;
    for (int j = 0; j < p; ++j) {
        GAM[j] = model.flags[j];
        if (model.flags[j] == 1) beta[j] = betagam[t++];
    }
    const double lpG = log_inclusion_prior(Pi, GAM, p);

    double lpri = 0.0, q = 0.0;
    if (d >= 1) {
        if (scorer.g_prior()) {
            const double s = 1.0 / std::sqrt(static_cast<double>(scorer.n()) * scorer.g() + 1.0);
            US.resize(dd);
            for (std::size_t k = 0; k < dd; ++k) US[k] = m.Q[k] * s;
        } else {
            US = m.S;
            if (blas::potrf('U', d, US.data(), d) != 0)
                fail("the prior precision of the current model is not positive definite\n");
        }
        std::vector<double>& diff = scratch.diff;
        diff.resize(static_cast<std::size_t>(d));
        for (int i = 0; i < d; ++i) diff[i] = betagam[i] - m.b0gam[i];
        blas::trmv('U', 'N', 'N', d, US.data(), d, diff.data());  // U_S (beta - b0)
        const double r2 = blas::dot(d, diff.data(), diff.data());
        double half_logdet = 0.0;
        for (int i = 0; i < d; ++i) half_logdet += std::log(US[static_cast<std::size_t>(i) * (d + 1)]);
        lpri = -static_cast<double>(d) * kLogSqrt2Pi + half_logdet - 0.5 * r2;
        q = scorer.g() * r2;
    }
    *logprior = lpG + lpri;
    *logpost = NAN;
    *quad = q;
    *D = d;
}

}  // namespace search
}  // namespace nembral
