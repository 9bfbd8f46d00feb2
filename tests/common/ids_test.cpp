#include "common/ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <unistd.h>

using namespace tintora;

TEST(Ids, UuidV4FormAndUniqueness) {
    std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = uuid_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Ids, ReportIdsOfOneSecondGetNumberedSuffixes) {
    // A base of its own: the claims are process-wide.
    const std::string base = "TNTR_991231_235959_" + std::to_string(::getpid());
    EXPECT_EQ(claim_report_id(base), base);
    EXPECT_EQ(claim_report_id(base), base + "_2");
    // IDs kept elsewhere (the history) push the count on; unrelated ones do not.
    EXPECT_EQ(claim_report_id(base, {base + "_7", base + "7", base + "_x", "TNTR_1"}), base + "_8");
    const std::string other = base + "b";
    EXPECT_EQ(claim_report_id(other, {other, other + "_2"}), other + "_3");
    // Claims on many threads at once never meet.
    const std::string busy = base + "c";
    std::vector<std::string> got(16);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = claim_report_id(busy); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());
    EXPECT_EQ(std::count(got.begin(), got.end(), busy), 1);
}
