/*
 * Holds the built-in picture-type registry and turns a registry into the open dialog's filter
 * list, with the most recent registration first and a combined entry in front.
 */
#include "picture_types.h"

namespace velmora {

std::vector<PictureType> DefaultPictureTypes() {
  return {
      {"wmf", "Metafiles"},
      {"emf", "Enhanced Metafiles"},
      {"ico", "Icons"},
      {"tiff", "TIFF Images"},
      {"tif", "TIFF Images"},
      {"png", "PNG Images"},
      {"gif", "GIF Images"},
      {"jpeg", "JPEG Images"},
      {"jpg", "JPEG Images"},
      {"bmp", "Bitmaps"},
      {"jpeg", "JPEG Image File"},
      {"jpg", "JPEG Image File"},
      {"", ""},
  };
}

std::vector<PictureTypeEntry> PictureTypeList(const std::vector<PictureType>& registry) {
  std::vector<PictureTypeEntry> list;
  // Walking backwards puts the types registered last, here the start-up JPEG entries, at the top
  // of the list.
  for (auto type = registry.rbegin(); type != registry.rend(); ++type) {
    if (type->extension.empty()) continue;
    list.push_back({type->description + " (*." + type->extension + ")", "*." + type->extension});
  }
  // A single entry gets no combined entry, because that entry would only repeat it.
  if (list.size() > 1) {
    std::string all;
    for (const PictureTypeEntry& entry : list) {
      if (!all.empty()) all += ';';
      all += entry.patterns;
    }
    list.insert(list.begin(), {"All (" + all + ")", all});
  }
  return list;
}

}  // namespace velmora
