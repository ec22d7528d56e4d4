/*
 * Computes the scale, engraved sizes and label texts for placing the picture, and redraws the
 * working-area preview.
 */
#include "placement.h"

#include "number_text.h"
#include "numeric.h"

namespace velmora {

float PixelPosition(std::int32_t index, float scale, std::int32_t offset) {
  return StoreSingle(Checked(Divide(index, scale) + static_cast<Real>(offset)));
}

float InitialScale(std::int32_t picW, std::int32_t picH, float ratio) {
  // 90 x 60 with ratio 1.5 takes the width: 90 / 60 = 1.5.
  const std::int32_t longer = ratio <= 1.0f ? picH : picW;
  return StoreSingle(Divide(longer, kWorkingAreaMM));
}

std::int32_t EngravedMM(std::int32_t pixels, float scale) {
  return RoundInt32(Divide(pixels, static_cast<Real>(scale)));
}

std::string ScaleLabelText(float scale) { return IntegerText(Round(scale)) + " pixel/mm"; }

// Compares the unrounded scale, so 19.6 is red while its rounded label reads 20.
bool ScaleLabelIsRed(float scale) { return scale < 20.0f; }

std::string EngravingAreaText(std::int32_t picW, std::int32_t picH, float scale, const std::string& separator) {
  const Real width = Divide(picW, static_cast<Real>(scale));
  const Real height = Divide(picH, static_cast<Real>(scale));
  return "Engraving area ~ " + RealText(width, 6, 3, separator) + " x " + RealText(height, 6, 3, separator) + " mm";
}

void RenewPreview(Bitmap& preview, int width, int height, int& controlWidth, int& controlHeight) {
  preview.SetWidth(width);
  preview.SetHeight(height);
  // Fills using the old control size before it is updated, so what the previous footprint covered
  // is cleared.
  preview.FillRect(0, 0, controlWidth, controlHeight, kWhite);
  controlWidth = preview.Width();
  controlHeight = preview.Height();
  preview.Line(0, 0, controlWidth, controlHeight, kBlack);
}

}  // namespace velmora
