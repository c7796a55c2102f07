#pragma once

// Reading one member of a JSON object without throwing: a value that is not an object, a missing member and a
// member of another type all read as nothing, so a reply or a page message the code did not expect is a
// refusal, never an exception.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace moldura {

// The member `name` of value, when value is an object that has one.
template <class Json> const Json* find_member(const Json& value, std::string_view name)
{
    if (!value.is_object())
        return nullptr;
    auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
}

// The member `name` of value, when it holds a T: bool, std::string, or a std::uint64_t (a JSON number
// without sign or fraction).
template <class T, class Json> std::optional<T> json_member(const Json& value, std::string_view name)
{
    static_assert(
        std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_same_v<T, std::uint64_t>);
    const Json* member = find_member(value, name);
    if (!member)
        return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) {
        if (!member->is_boolean())
            return std::nullopt;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!member->is_string())
            return std::nullopt;
    } else {
        if (!member->is_number_unsigned())
            return std::nullopt;
    }
    return member->template get<T>();
}

} // namespace moldura
