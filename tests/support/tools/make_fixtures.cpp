// Writes the example fabric pair of static/READYTOTEST: a woven reference and a second shot of
// the same cloth with a slight warm cast and a small shift. Run through make_fixtures.sh.
#include <cstdio>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "support/weave.hpp"

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "static/READYTOTEST";
    const auto pair = tintora::test_support::make_weave_pair({1000, 750});
    const bool ok =
        cv::imwrite(dir + "/1.png", pair.ref) && cv::imwrite(dir + "/2.png", pair.sample);
    if (!ok) std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
