#include "encoding/program_resources.h"

// Made at build time from the encoder front end's executable (embed_file.cmake).
extern "C" const unsigned char quenlay_encoder_image[];
extern "C" const std::size_t quenlay_encoder_image_size;

namespace quenlay {
namespace {

struct ResourceEntry {
  std::string_view type;
  int id;
  const unsigned char* data;
  const std::size_t* size;
};

const ResourceEntry kResources[] = {
    {kEncoderResourceType, kEncoderResourceId, quenlay_encoder_image, &quenlay_encoder_image_size},
};

}  // namespace

std::span<const unsigned char> FindResource(std::string_view type, int id) {
  for (const ResourceEntry& entry : kResources) {
    if (entry.type == type && entry.id == id) return {entry.data, *entry.size};
  }
  return {};
}

}  // namespace quenlay
