#include "update/json_text.h"

#include "core/text.h"

namespace zempa {

bool TryGetJsonString(const nlohmann::json& value, const char* key, std::wstring& out) {
    if (!value.is_object()) return false;
    const auto member = value.find(key);
    if (member == value.end()) return false;
    out = MultiByteToWString(member->get_ref<const std::string&>(), CP_UTF8);
    return true;
}

} // namespace zempa
