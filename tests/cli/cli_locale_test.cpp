// velmora-cli under C-library locales with a comma and a two-byte decimal
// point: every byte it writes (G-code, PNGs, stdout, stderr, exit status) is
// what it writes in the "C" locale.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli_process.h"
#include "imaging/picture_fixtures.h"
#include "test_locales.h"

namespace {

namespace fs = std::filesystem;

// What one run of velmora-cli produced. It is compared field by field with the same run in the "C"
// locale.
struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
  std::vector<std::string> files;  // the contents of the case's outputs
};

// Each test gets a fresh temporary folder. SetUp saves the two environment variables that Run
// overwrites, and TearDown puts them back.
class CliLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-cli-locale-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the pattern string becomes the folder's real name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const char* name : {"LC_ALL", "LOCPATH"}) {
      const char* value = std::getenv(name);
      // An unset variable is recorded as nullopt, so TearDown unsets it again instead of setting
      // it to an empty string.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    const char* names[] = {"LC_ALL", "LOCPATH"};
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i])
        setenv(names[i], saved_[i]->c_str(), 1);
      else
        unsetenv(names[i]);
    }
    // The test itself switches the process's C locale (SwitchCLocale), so it is put back to "C"
    // for the tests that follow.
    std::setlocale(LC_ALL, "C");
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // The returned path is passed to the CLI as an operand. A failed open or a short write fails the
  // test, naming the file.
  std::string Write(const std::string& name, const QByteArray& bytes) const {
    QFile file(QString::fromStdString(Path(name)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << name;
    return Path(name);
  }

  // velmora-cli with `args` under LC_ALL=`locale` (LOCPATH at the built
  // locales); the outputs are read and removed.
  Outcome Run(const char* locale, const std::vector<std::string>& args, const std::vector<std::string>& outputs) {
    // LC_ALL is set in this process's environment, which RunCli's child is expected to inherit.
    // LOCPATH points the C library at the locales built for the tests.
    setenv("LOCPATH", velmora::test::LocaleDir(), 1);
    setenv("LC_ALL", locale, 1);
    const CliRun run = RunCli(args);
    Outcome outcome{run.exitCode, run.out, run.err, {}};
    for (const std::string& output : outputs) {
      outcome.files.push_back(ReadWhole(output));
      // Each output is removed after it is read, so a later run that fails to write cannot pass by
      // reading an old file.
      fs::remove(output);
    }
    return outcome;
  }

  fs::path dir_;
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(CliLocaleTest, SameBytesAsInTheCLocale) {
  QImage image(5, 3, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixelColor(x, y, QColor(40 * x, 90 * y, 50 * x + 20 * y));
  ASSERT_TRUE(image.save(QString::fromStdString(Path("tones.png")), "PNG"));
  // A 4001-pixel-wide picture feeds the "picture too wide" case, whose outcome is compared but not
  // required to succeed.
  ASSERT_TRUE(QImage(4001, 1, QImage::Format_RGB32).save(QString::fromStdString(Path("wide.png")), "PNG"));
  const std::string tones = Path("tones.png");
  const std::string wmf = Write("picture.wmf", velmora::fixtures::RedLeftHalfWmf());
  const std::string emf = Write("picture.emf", velmora::fixtures::RedLeftHalfEmf());
  const std::string out = Path("out.nc");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> outputs;
    // Only cases with fractions must succeed in "C" and contain a '.', so a locale that wrote a
    // comma would show up as a difference.
    bool fractions;  // the G-code has real numbers with a fraction
  };
  const Case cases[] = {
      {"scale 3, x 3, all PNGs",
       {"-s", "3", "-x", "3", "--preview", Path("p.png"), "--levels", Path("l.png"), "--grayscale", Path("g.png"),
        tones, out},
       {out, Path("p.png"), Path("l.png"), Path("g.png")},
       true},
      {"scale 7, y -2, levels points",
       {"-s", "7", "-y", "-2", "--black-point", "30", "--white-point", "200", "--min-white", "20", tones, out},
       {out},
       true},
      {"WMF", {wmf, out}, {out}, true},
      {"EMF", {"--preview", Path("p.png"), "--intensity", emf, out}, {out, Path("p.png")}, true},
      {"picture too wide", {Path("wide.png"), out}, {out}, false},
      {"bad scale", {"--scale=1,5", tones, out}, {out}, false},
      // The system's reason stays English, like the rest of the message.
      {"cannot create", {tones, Path("no/out.nc")}, {}, false},
      {"help", {"--help"}, {}, false},
  };
  // The "C" outcomes, one per case in the same order, are the reference for every other locale.
  std::vector<Outcome> in_c;
  for (const Case& c : cases) {
    in_c.push_back(Run("C", c.args, c.outputs));
    if (c.fractions) {
      ASSERT_EQ(in_c.back().exitCode, 0) << c.name << ": " << in_c.back().err;
      EXPECT_NE(in_c.back().files[0].find("."), std::string::npos) << c.name;
    }
  }

  for (const velmora::test::TestLocale& locale : velmora::test::kTestLocales) {
    // An empty string from SwitchCLocale means the locale loaded and has the separator it is
    // listed with. Without this check, a missing locale would silently compare "C" with "C".
    ASSERT_EQ(velmora::test::SwitchCLocale(locale), "");  // the locale exists and is what it claims
    std::setlocale(LC_ALL, "C");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const Outcome got = Run(locale.name, c.args, c.outputs);
      const std::string where = std::string(locale.name) + ": " + c.name;
      EXPECT_EQ(got.exitCode, in_c[i].exitCode) << where;
      EXPECT_EQ(got.out, in_c[i].out) << where;
      EXPECT_EQ(got.err, in_c[i].err) << where;
      for (std::size_t f = 0; f < c.outputs.size(); ++f)
        EXPECT_TRUE(got.files[f] == in_c[i].files[f]) << where << ": " << c.outputs[f] << " differs";
    }
  }
}

}  // namespace
