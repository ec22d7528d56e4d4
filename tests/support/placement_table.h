// The scale and placement table, for the session and the window: a picture,
// the scale slider before, and what the initial placement leaves (slider,
// scale, engraved size, labels).
#pragma once

enum PlacementColour { kRed, kBlack, kUnchanged };
struct PlacementRow {
  int previousW, previousH;  // a picture placed before (slider at 1), or 0
  int sliderBefore;          // set from the program before, when no previous picture
  int picW, picH;
  int sliderAfter;
  float scale;
  int widthMM, heightMM;
  const char* label4;
  PlacementColour colour;
  const char* label3;
};
inline const PlacementRow kPlacementRows[] = {
    {0, 0, 1, 600, 400, 10, 10, 60, 40, "10 pixel/mm", kRed, "Engraving area ~ 60 x 40 mm"},
    {0, 0, 1, 650, 650, 11, 11, 59, 59, "11 pixel/mm", kRed, "Engraving area ~ 59.0909 x 59.0909 mm"},
    {0, 0, 1, 640, 480, 11, 11, 58, 44, "11 pixel/mm", kRed, "Engraving area ~ 58.1818 x 43.6364 mm"},
    {0, 0, 1, 1600, 1200, 27, 27, 59, 44, "27 pixel/mm", kBlack, "Engraving area ~ 59.2593 x 44.4444 mm"},
    {0, 0, 1, 1000, 3000, 50, 50, 20, 60, "50 pixel/mm", kBlack, "Engraving area ~ 20 x 60 mm"},
    {0, 0, 1, 90, 60, 2, 2, 45, 30, "2 pixel/mm", kRed, "Engraving area ~ 45 x 30 mm"},
    {0, 0, 1, 150, 100, 2, 2, 75, 50, "2 pixel/mm", kRed, "Engraving area ~ 75 x 50 mm"},
    {0, 0, 1, 30, 20, 1, 0.5f, 60, 40, "pixel/mm", kUnchanged, "Work area: ... x ... mm"},
    {600, 400, 1, 610, 400, 10, 10.166666984558105f, 60, 39, "10 pixel/mm", kRed, "Engraving area ~ 60 x 40 mm"},
    {0, 0, 10, 30, 20, 1, 1, 30, 20, "1 pixel/mm", kRed, "Engraving area ~ 30 x 20 mm"},
    {0, 0, 1, 7000, 5000, 100, 100, 70, 50, "100 pixel/mm", kBlack, "Engraving area ~ 70 x 50 mm"},
    {0, 0, 100, 7000, 5000, 100, 116.66666412353516f, 60, 43, "100 pixel/mm", kBlack, "Engraving area ~ 0 x 0 mm"},
};
