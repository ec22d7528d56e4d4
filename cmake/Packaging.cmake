# "cpack -G DEB" in a Release build: velmora_<version>_amd64.deb.
# dpkg-shlibdeps (dpkg-dev) finds the libraries the programs link; the Qt
# plugins that decode pictures are loaded at run time and the window's
# fallback font is looked up by name, so no library dependency names them.
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "picture to raster G-code converter for laser engravers")
set(CPACK_PACKAGE_CONTACT "Velmora developers")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# TIFF (and more) decoders and Nimbus Sans, the window's font where Tahoma is
# missing (also libwmf's fonts). libqt6svg6, which holds Qt's SVG renderer and
# image plugin, is named by dpkg-shlibdeps already.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins, fonts-urw-base35")
# The lines below the summary; CPack indents them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velmora turns a picture (JPEG, PNG, BMP, GIF, TIFF, ICO, WMF or EMF) into a
raster G-code program for a small laser engraver with a 60 x 60 mm working
area: one move and one laser power command per pixel, rows in serpentine
order. Levels, scale, offsets and power limits are set in its window;
velmora-cli makes the same G-code without a window, for batch work.")

include(CPack)
