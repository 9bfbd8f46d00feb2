#pragma once
/// Readers for settings records. Every reader of the system takes "the key, else this reader's
/// default"; these helpers keep the difference between a key that is absent (the default is
/// used) and a key that holds something of the wrong type (the strict readers fail, the lenient
/// ones fall back), so each call site states which behaviour it has.
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace tintora {

/// True when `rec` is an object holding `key` (a null value counts as present).
bool has_key(const Json& rec, std::string_view key);

/// The value under `key`, or nullptr when `rec` is not an object or lacks the key.
const Json* find_key(const Json& rec, std::string_view key);

/// Strict number reader: absent → `def`; a JSON number or boolean → its value; anything else
/// (text, null, a list) throws std::invalid_argument naming the key.
double read_number(const Json& rec, std::string_view key, double def);

/// Lenient number reader: absent or unreadable → `def`; numbers and booleans as they are;
/// numeric text ("5.5") is read as its number.
double read_number_lenient(const Json& rec, std::string_view key, double def);

/// Required number: absent or not a number throws std::invalid_argument.
double require_number(const Json& rec, std::string_view key);

/// Strict integer reader: absent → `def`; an integral JSON number → it; a real or other type
/// throws std::invalid_argument.
long long read_int(const Json& rec, std::string_view key, long long def);

/// Text reader: absent → `def`; text → it; anything else throws std::invalid_argument.
std::string read_string(const Json& rec, std::string_view key, std::string_view def);

/// Text reader that turns any non-text value into its JSON form (as printing it would).
std::string read_string_any(const Json& rec, std::string_view key, std::string_view def);

/// Boolean reader with truthiness: absent → `def`; booleans as they are; numbers ≠ 0, non-empty
/// text, lists and objects are true; null is false.
bool read_truthy(const Json& rec, std::string_view key, bool def);

/// Object reader: the object under `key`, or an empty object when absent, null or not an object.
Json read_object(const Json& rec, std::string_view key);

/// List-of-text reader where one text counts as a list of one; absent → `def`.
std::vector<std::string> read_text_list(const Json& rec, std::string_view key,
                                        const std::vector<std::string>& def);

/// Truthiness of a JSON value: false, null, 0, "" and empty arrays and objects are false.
bool is_truthy(const Json& value);

/// A number from a JSON number or numeric text; throws std::invalid_argument otherwise.
double to_number(const Json& value);

}  // namespace tintora
