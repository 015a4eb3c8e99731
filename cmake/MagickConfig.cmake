# Locates the parts of the system's ImageMagick that the program folder needs:
# the coder module folder (the start-up checks the JPEG coder there) and
# thresholds.xml, which is copied into bin/magick/ beside our own policy.xml.

pkg_get_variable(LUMIVEX_MAGICK_LIBDIR MagickCore libdir)
file(GLOB _coder_dirs "${LUMIVEX_MAGICK_LIBDIR}/ImageMagick-*/modules-Q16*/coders")
list(SORT _coder_dirs)
list(GET _coder_dirs -1 LUMIVEX_MAGICK_CODER_DIR)
if(NOT LUMIVEX_MAGICK_CODER_DIR OR NOT EXISTS "${LUMIVEX_MAGICK_CODER_DIR}")
  message(FATAL_ERROR "ImageMagick's coder modules were not found under ${LUMIVEX_MAGICK_LIBDIR}")
endif()
message(STATUS "ImageMagick coders: ${LUMIVEX_MAGICK_CODER_DIR}")

find_file(LUMIVEX_SYSTEM_THRESHOLDS thresholds.xml
  PATHS /etc/ImageMagick-6 /usr/local/etc/ImageMagick-6 /usr/share/ImageMagick-6
        ${LUMIVEX_MAGICK_LIBDIR}/ImageMagick-6.9.11/config-Q16
  NO_DEFAULT_PATH)
if(NOT LUMIVEX_SYSTEM_THRESHOLDS)
  message(FATAL_ERROR "ImageMagick's thresholds.xml was not found")
endif()

add_custom_target(magick_config ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMIVEX_BIN_DIR}/magick
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${LUMIVEX_SYSTEM_THRESHOLDS}
          ${LUMIVEX_BIN_DIR}/magick/thresholds.xml
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/data/magick/policy.xml
          ${LUMIVEX_BIN_DIR}/magick/policy.xml
  DEPENDS ${CMAKE_SOURCE_DIR}/data/magick/policy.xml
  COMMENT "ImageMagick configuration folder")
