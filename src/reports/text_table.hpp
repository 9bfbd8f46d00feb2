#pragma once
/// The lookup behind every bilingual text table of the reports: a flat list of
/// key / English / Turkish rows, indexed once by key. Tables are constant data, so a finished
/// table is safe to read from any thread.
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tintora::reports {

/// One row of a bilingual table.
struct BilingualText {
    std::string_view key;
    std::string_view en;
    std::string_view tr;

    /// The Turkish text when `turkish`, else the English one.
    std::string_view in(bool turkish) const { return turkish ? tr : en; }
};

/// A keyed view over rows that outlive it (normally a constexpr array).
class TextTable {
  public:
    explicit TextTable(std::span<const BilingualText> rows);

    /// The row of `key`; nullptr when the table lacks it. The first row wins on repeated keys.
    const BilingualText* find(std::string_view key) const;
    /// Every key, in row order.
    const std::vector<std::string_view>& keys() const { return keys_; }

  private:
    std::unordered_map<std::string_view, const BilingualText*> index_;
    std::vector<std::string_view> keys_;
};

/// The recommendations engine's table (defined beside the engine).
const TextTable& recommendation_texts();

}  // namespace tintora::reports
