#pragma once
/// Records that pass between modules: JSON objects that keep their keys in insertion order,
/// because several files (the reply, the run data file) promise an order.
#include <nlohmann/json.hpp>

namespace tintora {

using Json = nlohmann::ordered_json;

}  // namespace tintora
