/*
 * Checks that valid_utf8 accepts the empty string and characters of one to four bytes, and rejects
 * malformed, overlong, surrogate, out-of-range and truncated sequences.
 */
#include "common/untrusted.hpp"

#include <gtest/gtest.h>

using namespace tintora;

TEST(Untrusted, Utf8IsCheckedStrictly) {
    for (const char* good : {"", "plain", "Ayşe Çelik", "ΔE", "\xF0\x9F\x98\x80"})
        EXPECT_TRUE(tintora::valid_utf8(good)) << good;
    for (const char* bad : {"\xC3\x28", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"})
        EXPECT_FALSE(tintora::valid_utf8(bad)) << bad;
}
