/*
 * Runs "material-test" from its arguments to an exit status. The command line is read with the
 * grammar shared by the other commands, and only the material test grid and the GRBL settings are
 * kept from the resulting CliOptions. MaterialTest builds the program, and OutputFiles writes it
 * either to a named file or to standard output. After a successful save, a one-line report goes to
 * stdout, or to stderr when the program itself took stdout. The exit status is 2 for a bad command
 * line and 1 for any failure during building, writing or reporting, each after one message on
 * stderr.
 */
#include "cli_material_test.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "cli_conversion.h"
#include "cli_grammar.h"
#include "cli_options.h"
#include "design.h"
#include "grbl_dialect.h"
#include "material_test.h"
#include "number_text.h"
#include "output_file.h"

namespace velmora_cli {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Used only by the help text below, for the millimetre and rate numbers.
std::string Number(double value) { return velmora::GrblNumber(value, 3); }

// The help, its numbers from design.h.
std::string MaterialTestHelp() {
  using namespace velmora;
  // Gives a range and its default, such as "A to B (default C)", for the settings that have a
  // start value.
  const auto range = [](const SettingRange& r) {
    return Number(r.minimum) + " to " + Number(r.maximum) + " (default " + Number(r.start) + ")";
  };
  return "Usage: velmora-cli material-test OUTPUT --powers RANGE --speeds RANGE\n"
         "           [--cell MM] [--gap MM] [--interval MM] [--s-max N] [--air]\n"
         "           [--max-rate X[,Y]] [--acceleration X[,Y]]\n"
         "Writes a GRBL laser program that burns a grid of filled squares, one for each\n"
         "power (columns) and speed (rows), labelled with their numbers, from X 0 Y 0 up\n"
         "and to the right. OUTPUT \"-\" is standard output. A RANGE is START:END:STEP\n"
         "or one value, at most " +
         IntegerText(kMaterialTestMaxSteps) +
         " values.\n"
         "Options:\n"
         "  --powers RANGE       percent of --s-max, " +
         IntegerText(kMaterialTestPower.minimum) + " to " + IntegerText(kMaterialTestPower.maximum) +
         ", such as 10:100:10\n"
         "  --speeds RANGE       mm/min, " +
         IntegerText(kMaterialTestSpeed.minimum) + " to " + IntegerText(kMaterialTestSpeed.maximum) +
         ", such as 500:3000:500\n"
         "  --cell MM            the side of a square, " +
         range(kMaterialTestCell) +
         "\n"
         "  --gap MM             between squares, " +
         range(kMaterialTestGap) +
         "\n"
         "  --interval MM        between a square's fill lines, " +
         range(kMaterialTestInterval) +
         "\n"
         "  --s-max N            S of full power, GRBL's $30, " +
         IntegerText(kGrblSMax.minimum) + " to " + IntegerText(kGrblSMax.maximum) + " (default " +
         IntegerText(kGrblSMax.start) +
         ")\n"
         "  --air                air assist: M8 at the start, M9 at the end\n"
         "  --max-rate X[,Y]     $110/$111 for the estimate, mm/min (default " +
         Number(kGrblMaxRate.start) +
         ")\n"
         "  --acceleration X[,Y] $120/$121 for the estimate, mm/s2 (default " +
         Number(kGrblAcceleration.start) +
         ")\n"
         "The labels burn at " +
         IntegerText(kMaterialTestLabelPercent) + "% power and " + Number(kMaterialTestLabelSpeed) +
         " mm/min.\n"
         "Exit status: 0 written; 1 OUTPUT could not be written; 2 a bad command line.\n";
}

void Complain(const std::string& message) { std::fprintf(stderr, "velmora-cli: %s\n", Printable(message).c_str()); }

// The result of parsing: OUTPUT, the grid and the GRBL settings, or only help set when --help was
// read.
struct MaterialTestLine {
  std::string output;
  velmora::MaterialTestGrid grid;
  velmora::GrblSettings settings;
  bool help = false;
};

// The options in the grammar of the others (cli_grammar.h): the rows of
// kMaterialTestCommand.
MaterialTestLine ParseMaterialTestLine(const std::vector<std::string>& args) {
  MaterialTestLine line;
  const SubcommandLine read = ReadSubcommandLine(args, kMaterialTestCommand);
  if (read.help) {
    line.help = true;
    return line;
  }
  // Only these two parts of the parsed CliOptions reach MaterialTest; any other field the options
  // set is dropped here.
  line.grid = read.set.materialTest;
  line.settings = read.set.dialect.grbl;
  const std::vector<std::string>& operands = read.operands;
  // The checks run in this order: no OUTPUT, an extra operand, an empty OUTPUT, no --powers, no
  // --speeds. Each check throws the first problem it finds.
  if (operands.empty()) throw UsageError("material-test needs OUTPUT (\"-\" for standard output)");
  if (operands.size() > 1) throw UsageError("unexpected argument \"" + operands[1] + "\"");
  line.output = operands[0];
  // An empty operand is refused here by name, before any output is opened.
  if (line.output.empty()) throw UsageError("OUTPUT must not be empty (\"-\" for standard output)");
  // A range taken has a value at least.
  if (line.grid.powers.empty()) throw UsageError("material-test needs --powers, such as 10:100:10");
  if (line.grid.speeds.empty()) throw UsageError("material-test needs --speeds, such as 500:3000:500");
  return line;
}

// Writes `text` to `stream` and flushes it; 0 or the cause of the failure.
int Print(std::FILE* stream, const std::string& text) {
  // errno is cleared first so that a stale value from an earlier call is not reported. When the
  // failing call sets none, EIO stands in as the cause.
  errno = 0;
  if (std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

}  // namespace

bool IsMaterialTestCommand(std::string_view word) { return word == "material-test"; }

int RunMaterialTest(const std::vector<std::string>& args) {
  MaterialTestLine line;
  try {
    line = ParseMaterialTestLine(args);
  } catch (const UsageError& e) {
    Complain(e.what());
    return kExitUsage;
  }
  if (line.help) {
    // A failure to print the help is reported against standard output and gives status 1.
    if (const int cause = Print(stdout, MaterialTestHelp())) {
      Complain(std::string(velmora::kStreamWriteError) + ": " + kStandardOutput + ": " + velmora::SystemReason(cause));
      return kExitFailure;
    }
    return 0;
  }
  // Set up before MaterialTest and any write begin.
  velmora::RemoveTemporariesOnInterrupt();
  const bool toStdout = line.output == "-";
  try {
    const velmora::MaterialTestProgram program = velmora::MaterialTest(line.grid, line.settings);
    const velmora::ProgramDocument& document = program.document;
    const auto write = [&document](const velmora::ByteSink& sink) { document.WriteTo(sink); };
    velmora::OutputFiles outputs;
    // Standard output is written as a stream with no size given; a named file is added with
    // document.TextSize().
    if (toStdout)
      outputs.AddStream(STDOUT_FILENO, kStandardOutput, write);
    else
      outputs.Add(line.output, document.TextSize(), write);
    // The writes happen here; a failed write surfaces as a StreamWriteError carrying its path and
    // cause.
    outputs.Save();
    // Built only after a successful save, so no report is printed when OUTPUT could not be
    // written.
    const std::string done = velmora::MaterialTestReport(line.grid, program) + "\n";
    // The report goes to stderr when the program took stdout, so the two never mix in one stream.
    if (const int cause = Print(toStdout ? stderr : stdout, done)) {
      // When the report went to stderr and that failed, no complaint is made, since it would go to
      // the same failing stream; the status is still 1.
      if (!toStdout)
        Complain(std::string(velmora::kStreamWriteError) + ": " + kStandardOutput + ": " +
                 velmora::SystemReason(cause));
      return kExitFailure;
    }
    return 0;
  } catch (const velmora::StreamWriteError& e) {
    Complain(std::string(velmora::kStreamWriteError) + ": " + e.Path() + ": " + velmora::SystemReason(e.Cause()));
  } catch (const std::bad_alloc&) {
    Complain(velmora::kOutOfMemory);
  } catch (const std::exception& e) {
    Complain(e.what());
  }
  // Reached only through one of the handlers, each of which has already printed its message.
  return kExitFailure;
}

}  // namespace velmora_cli
