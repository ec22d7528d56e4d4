#!/usr/bin/env bash
# Sets up, builds and runs the whole suite: the normal build, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build; then the exact-output
# tests (core and velmora-cli) with the software Real (build-soft), and the
# core and its tests cross-built for aarch64 and run under qemu-aarch64
# (build-aarch64): both must give the bytes of the x87 build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=$(nproc)
for dir in build build-asan; do
  echo "== $dir"
  cmake --build "$dir" --parallel "$jobs"
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 600
done

# The software Real on x86-64: the core's tests and velmora-cli's, which pin
# and compare the exact bytes. (soft_real_tests, in build/, compares SoftReal
# with the x87 operation by operation.)
echo "== build-soft"
cmake --build build-soft --parallel "$jobs" --target core_tests core_picture_tests core_output_tests files_tests cli_test \
  cli_locale_test velmora-cli velmora-decode
ctest --test-dir build-soft --output-on-failure --parallel "$jobs" --timeout 600 \
  -R '^(make_locales|(Bitmap|BitmapToBytesTest|BytesPerPixelTest|ConverterSessionTest|ConverterState|DecimalSeparatorSetting|DitherTest|Divide|EngravingTest|GcodeFileTest|GcodeGeneratorTest|GrayscaleChannelByte|GrayscaleTest|IntegerText|LevelsGraphTest|LevelsPicking|LevelsRange|LevelsStretch|NumberTextUnderLocale|OutputFileTest|PictureStepsTest|PictureTransformsTest|PinnedOutput|Placement|ProgramDocument|RealText|Round|RoundInt32|StoreSingle|TypedNumbers|WrapArithmetic|CliTest|CliPictureTest|CliLocaleTest)\.)'
echo "== build-aarch64"
cmake --build build-aarch64 --parallel "$jobs"
ctest --test-dir build-aarch64 --output-on-failure --parallel "$jobs" --timeout 1200
