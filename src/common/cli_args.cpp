#include "common/cli_args.hpp"

#include <stdexcept>

namespace tintora {

std::map<std::string, std::string> parse_options(const std::vector<std::string>& args,
                                                 const std::map<std::string, bool>& known) {
    std::map<std::string, std::string> opts;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto it = known.find(a);
        if (it == known.end()) throw std::invalid_argument("unknown option '" + a + "'");
        if (!it->second) {
            opts[a].assign(1, '1');
        } else if (i + 1 < args.size()) {
            opts[a] = args[++i];
        } else {
            throw std::invalid_argument("option '" + a + "' needs a value");
        }
    }
    return opts;
}

Json default_thresholds() {
    const Json technique = {{"pass", 85.0}, {"conditional", 70.0}};
    return {{"pass", 2.0},
            {"conditional", 5.0},
            {"Structural SSIM", technique},
            {"Gradient Similarity", technique},
            {"Phase Correlation", technique},
            {"Structural Match", technique}};
}

}  // namespace tintora
