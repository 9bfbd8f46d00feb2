/*
 * Indexes rows by pointer rather than by copy, so the row array must outlive the table and find
 * hands out pointers into that array.
 */
#include "reports/text_table.hpp"

namespace tintora::reports {

TextTable::TextTable(std::span<const BilingualText> rows) {
    index_.reserve(rows.size());
    keys_.reserve(rows.size());
    for (const BilingualText& row : rows) {
        index_.emplace(row.key, &row);
        keys_.push_back(row.key);
    }
}

const BilingualText* TextTable::find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : it->second;
}

}  // namespace tintora::reports
