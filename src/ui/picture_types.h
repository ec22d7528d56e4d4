// The picture-type registry and the list of picture types that the
// open-picture dialog offers, made from it. Plain C++; the dialog layer turns
// the list into its own filter texts.
#pragma once

#include <string>
#include <vector>

namespace velmora {

// One registered picture type. An empty extension marks a kind that is made
// in memory only (the decoded picture) and never offered in a dialog.
struct PictureType {
  std::string extension;    // "png", without the dot
  std::string description;  // "PNG Images"
};

// One entry of the dialog's list: what it shows and the ";"-separated
// file-name patterns it matches.
struct PictureTypeEntry {
  std::string description;  // "PNG Images (*.png)"
  std::string patterns;     // "*.png"
};

// The registry in the order of registration: the built-in kinds (metafiles,
// icons, TIFF, PNG, GIF, JPEG, bitmaps), then "jpeg" and "jpg" once more as
// "JPEG Image File" (registered at start-up), last the decoded-picture kind
// with an empty extension.
std::vector<PictureType> DefaultPictureTypes();

// The dialog's list: the registry walked from its last entry to its first,
// skipping empty extensions, each entry "<description> (*.<ext>)" with the
// pattern "*.<ext>". With more than one entry, an "All (<p1>;<p2>;...)" entry
// with the joined patterns goes first. Repeated extensions stay, as entries
// and in the joined patterns. Of the default registry:
//   "All (*.jpg;*.jpeg;*.bmp;*.jpg;*.jpeg;*.gif;...;*.wmf)",
//   "JPEG Image File (*.jpg)", "JPEG Image File (*.jpeg)", "Bitmaps (*.bmp)", ...
std::vector<PictureTypeEntry> PictureTypeList(const std::vector<PictureType>& registry);

}  // namespace velmora
