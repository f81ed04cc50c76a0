#pragma once
// The reserved words the SQL colouring of the editor marks.

#include <array>
#include <cstddef>
#include <string_view>

inline constexpr std::size_t InterBaseKeywordCount = 220;
extern const std::array<std::string_view, InterBaseKeywordCount> InterBaseKeywords;
