#pragma once
// String members of the JSON documents the system reads (project
// description, update manifest).

#include <nlohmann/json.hpp>

#include <string>

namespace zempa {

// False when `value` is not an object or has no member `key` (`out` keeps its
// value); true with the member's UTF-8 text converted to UTF-16 when it is a
// string (text that does not convert gives an empty string). A member of
// another type raises nlohmann::json::type_error.
bool TryGetJsonString(const nlohmann::json& value, const char* key, std::wstring& out);

} // namespace zempa
