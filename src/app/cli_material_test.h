// velmora-cli's material test (material_test.h):
//   velmora-cli material-test OUTPUT --powers RANGE --speeds RANGE [--cell MM] [--gap MM]
//               [--interval MM] [--s-max N] [--air] [--max-rate X[,Y]] [--acceleration X[,Y]]
// writes the GRBL program of the grid to OUTPUT ("-": standard output) through
// the one save of output_file.h and prints what it burns and its estimated
// time (to stderr when the program goes to standard output). Its options are
// read by the grammar of the others (cli_grammar.h); its choices are checked
// as the window's Material test dialog checks them (TakeMaterialTestChoice).
// Exit status: 0 written; 1 OUTPUT could not be written (it keeps its old
// content); 2 a bad command line (nothing written).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora_cli {

// Whether `word`, the first argument, names the material test.
bool IsMaterialTestCommand(std::string_view word);

// Runs "material-test" with the arguments after args[0]; returns the exit status.
int RunMaterialTest(const std::vector<std::string>& args);

}  // namespace velmora_cli
