// The program's own resources, built into it: looked up by type and
// numeric id the way the original looked them up in its module. The bytes
// are constant and live as long as the program.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quenlay {

// The resource's bytes; empty when the program has no such resource.
std::span<const unsigned char> FindResource(std::string_view type, int id);

// Type and id of the encoder program's image.
inline constexpr std::string_view kEncoderResourceType = "SpecBmp";
inline constexpr int kEncoderResourceId = 207;

}  // namespace quenlay
