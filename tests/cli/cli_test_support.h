// What the velmora-cli tests share: the files of a folder, the lines and the
// laser powers of a G-code program.
#pragma once

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"

// The arguments joined by blanks, for messages.
inline std::string Join(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

// Every file under `dir` with its content.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().string()] = ReadWhole(entry.path().string());
  return files;
}

// The lines of a text, without their CR LF.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The powers of the M03 S lines between header and footer, in file order.
inline std::vector<int> Powers(const std::string& gcode) {
  std::vector<int> powers;
  const std::vector<std::string> lines = Lines(gcode);
  for (std::size_t i = 4; i + 3 < lines.size(); ++i)
    if (lines[i].rfind("M03 S", 0) == 0) powers.push_back(std::stoi(lines[i].substr(5)));
  return powers;
}
