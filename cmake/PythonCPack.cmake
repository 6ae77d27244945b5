# Read by cpack (CPACK_PROJECT_CONFIG_FILE) after the generated config: gives
# each Debian package its own synopsis. CPack puts the project's summary in
# front of every component's description unless the summary is CPack's
# default, so each description carries its first line itself.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEB_COMPONENT_INSTALL)
  set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
  string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
    "scene detection for Python at the speed of decoding\n"
    "The Python package rylscene on the RylSceneSeqment library. rylscene.detect\n"
    "finds the scenes of a video file, with each scene's thumbnail as a NumPy\n"
    "array, rylscene.thumbnail takes single frames, and rylscene.dask spreads\n"
    "the detection of a collection of videos over a Dask cluster.")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
