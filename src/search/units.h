// units.h -- covariates that enter and leave the model together (a factor's
// dummies, an interaction's columns), and the heredity between them.
//
// A unit is a set of candidate columns; every candidate belongs to exactly
// one.  The model prior is over units: a unit is in when all of its columns
// are, and the moves of group_moves.cpp keep every unit wholly in or out.
// Heredity ties a unit (an interaction) to its parents (its main effects):
// under strong heredity the unit may be in only when all of its parents
// are, under weak heredity when at least one is; a model that breaks it has
// prior probability 0.  A unit without parents is unconstrained.
#ifndef NEMBRAL_UNITS_H
#define NEMBRAL_UNITS_H

#include <vector>

namespace nembral {
namespace search {

enum class Heredity { none = 0, weak = 1, strong = 2 };

struct Units {
    int count = 0;
    std::vector<int> unit_of;              // column -> unit, -1 for a column never moved
    std::vector<int> col_ptr, cols;        // unit u's columns: cols[col_ptr[u] .. col_ptr[u+1]), ascending
    std::vector<int> par_ptr, parents;     // unit u's parents, the same way
    std::vector<int> child_ptr, children;  // and the units whose parent u is
    Heredity heredity = Heredity::none;
    // Prior probability of each unit (a fixed Bernoulli prior), or empty:
    // with `drawn`, the chain's Pi at the unit's first column (the
    // hierarchical prior, one probability per unit drawn every iteration,
    // which all of the unit's columns share), else the shared probability
    // is integrated out (beta-binomial over units).
    std::vector<double> pi;
    bool drawn = false;

    // Whether the units' prior is the beta-binomial with pi integrated out.
    bool collapsed() const { return pi.empty() && !drawn; }
    // The prior probability of unit u (not collapsed), Pi the chain's.
    double prior(int u, const double* Pi) const { return drawn ? Pi[cols_of(u)[0]] : pi[u]; }

    int size(int u) const { return col_ptr[u + 1] - col_ptr[u]; }
    const int* cols_of(int u) const { return cols.data() + col_ptr[u]; }

    // Fills children from parents.
    void link_children() {
        child_ptr.assign(static_cast<std::size_t>(count) + 1, 0);
        for (int u = 0; u < count; ++u)
            for (int e = par_ptr[u]; e < par_ptr[u + 1]; ++e) ++child_ptr[parents[e] + 1];
        for (int u = 0; u < count; ++u) child_ptr[u + 1] += child_ptr[u];
        children.assign(static_cast<std::size_t>(child_ptr[count]), 0);
        std::vector<int> at(child_ptr.begin(), child_ptr.end() - 1);
        for (int u = 0; u < count; ++u)
            for (int e = par_ptr[u]; e < par_ptr[u + 1]; ++e) children[at[parents[e]]++] = u;
    }

    // Whether unit u's heredity holds when in(v) says which units are in.
    template <class In>
    bool holds(int u, const In& in) const {
        if (heredity == Heredity::none || par_ptr[u] == par_ptr[u + 1]) return true;
        int present = 0;
        const int total = par_ptr[u + 1] - par_ptr[u];
        for (int e = par_ptr[u]; e < par_ptr[u + 1]; ++e) present += in(parents[e]) ? 1 : 0;
        return heredity == Heredity::strong ? present == total : present > 0;
    }

    // Whether the model with unit `out` (or -1) taken out and unit `add`
    // (or -1) put in keeps heredity, the present model keeping it (in_now):
    // a removal can break only the children of `out`, an addition only
    // `add` itself.
    template <class In>
    bool allowed_change(int out, int add, const In& in_now) const {
        if (heredity == Heredity::none) return true;
        const auto in = [&](int v) { return v == add || (v != out && in_now(v)); };
        if (add >= 0 && !holds(add, in)) return false;
        if (out >= 0)
            for (int e = child_ptr[out]; e < child_ptr[out + 1]; ++e) {
                const int c = children[e];
                if (in(c) && !holds(c, in)) return false;
            }
        return true;
    }
};

}  // namespace search
}  // namespace nembral

#endif
