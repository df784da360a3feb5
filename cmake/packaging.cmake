# `cpack -G DEB` in a build tree makes a Debian package of what `cmake --install`
# puts in place, under /usr. The program finds its data relative to itself, so
# the prefix is free; /usr is where the desktop looks for entries and icons.
set(WHORL_PACKAGE_MAINTAINER "Whorlcraft developers <whorlcraft@example.invalid>"
  CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME whorlcraft)
set(CPACK_PACKAGE_VENDOR "The Whorlcraft developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "generative-art toy of particles that leave their trails")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${WHORL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The synopsis line is the summary above; CPack writes it before this text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Rotating generators release particles that travel, turn and wander, each
leaving a trail on the picture. Keys reshape the picture live; the mouse
draws, erases and places redirectors that bend the passing trails. The
picture is shown plainly, blurred as it builds up, or through a palette.")
# dpkg-shlibdeps names the libraries the program links (SDL2, epoxy,
# FreeType, fontconfig, libpng, FFmpeg's); what is only opened at run time is
# named here: libEGL and libGL, which libepoxy loads itself, Mesa's drivers
# behind them, and the font the overlay asks fontconfig for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libegl1, libgl1, libgl1-mesa-dri, libegl-mesa0, fonts-dejavu-core")

include(CPack)
