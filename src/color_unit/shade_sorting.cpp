/*
 * Sorts pieces into shade groups, working on indices so that the input stays untouched and the
 * names come back in its order. Pieces are first ranked by distance to the standard, then assigned
 * one at a time, and the finished groups are ranked and named. Assignments are final: a centre may
 * drift later, but its members are not reconsidered.
 */
#include "color_unit/shade_sorting.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "color_unit/textile_tolerances.hpp"

namespace tintora::color_unit {

namespace {

// Shade sorting judges acceptability, so CMC at its textile setting 2:1.
constexpr CmcWeights kShadeWeights{2.0, 1.0};

struct Group {
    Triple sum{0, 0, 0};
    int count = 0;
    // Divides by count, so a group needs a member first; shade_groups adds one in the same pass
    // that opens it.
    Triple centre() const { return {sum[0] / count, sum[1] / count, sum[2] / count}; }
};

}  // namespace

std::string shade_group_name(size_t index) {
    std::string name;
    // Letters count from 1, with no zero digit: index 25 gives "Z", and index 26 starts at n = 27,
    // yields "A", carries 1 and yields "A" again, so "AA".
    for (size_t n = index + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), char('A' + (n - 1) % 26));
    return name;
}

std::vector<std::string> shade_groups(const std::vector<Triple>& pieces, const Triple& standard,
                                      double tolerance) {
    if (!(tolerance > 0) || !std::isfinite(tolerance))
        throw std::invalid_argument("shade group tolerance must be a positive number");
    std::vector<double> to_standard(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
        to_standard[i] = deltaE_cmc(standard, pieces[i], kShadeWeights);
    std::vector<size_t> order(pieces.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return to_standard[a] < to_standard[b]; });

    std::vector<Group> groups;
    std::vector<size_t> member_of(pieces.size());
    for (size_t i : order) {
        // groups.size() stands for no match yet. Since best_de starts at the tolerance and the
        // test is <=, a piece exactly at the tolerance joins, and of two equally near groups the
        // later one wins.
        size_t best = groups.size();
        double best_de = tolerance;
        for (size_t g = 0; g < groups.size(); ++g) {
            const double de = deltaE_cmc(groups[g].centre(), pieces[i], kShadeWeights);
            if (de <= best_de) {
                best_de = de;
                best = g;
            }
        }
        if (best == groups.size()) groups.emplace_back();
        for (int k = 0; k < 3; ++k) groups[best].sum[k] += pieces[i][k];
        ++groups[best].count;
        member_of[i] = best;
    }

    std::vector<size_t> by_distance(groups.size());
    std::iota(by_distance.begin(), by_distance.end(), 0);
    std::vector<double> centre_de(groups.size());
    for (size_t g = 0; g < groups.size(); ++g)
        centre_de[g] = deltaE_cmc(standard, groups[g].centre(), kShadeWeights);
    std::stable_sort(by_distance.begin(), by_distance.end(),
                     [&](size_t a, size_t b) { return centre_de[a] < centre_de[b]; });
    std::vector<std::string> name_of(groups.size());
    // Inverts the ranking: by_distance {2, 0, 1} names group 2 "A", group 0 "B" and group 1 "C".
    for (size_t rank = 0; rank < by_distance.size(); ++rank) name_of[by_distance[rank]] = shade_group_name(rank);

    std::vector<std::string> out(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) out[i] = name_of[member_of[i]];
    return out;
}

}  // namespace tintora::color_unit
