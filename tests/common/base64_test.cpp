#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tintora;

TEST(Base64, RoundTripsEveryTailLengthAndRejectsForeignText) {
    const std::string bytes("\x00\xff\x10 Man\x80", 8);
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const std::string part = bytes.substr(0, n);
        EXPECT_EQ(base64_decode(base64_encode(part)), part) << n;
    }
    EXPECT_EQ(base64_encode("Ma"), "TWE=");
    EXPECT_EQ(base64_decode("TQ"), "M");
    EXPECT_THROW(base64_decode("TW*u"), std::invalid_argument);
    // Strict text: nothing but padding after the first "=", no blanks.
    EXPECT_THROW(base64_decode("TQ==TQ=="), std::invalid_argument);
    EXPECT_THROW(base64_decode("TW Fu"), std::invalid_argument);
    // Forgiving text: blanks skipped, decoding stops at the padding.
    EXPECT_EQ(base64_decode("TW\r\nFu", Base64Blanks::Skip), "Man");
    EXPECT_EQ(base64_decode("TQ==junk", Base64Blanks::Skip), "M");
    EXPECT_THROW(base64_decode("TW*u", Base64Blanks::Skip), std::invalid_argument);
}
