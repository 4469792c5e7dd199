# Install rules. The install tree is the staged tree (bin/, lib/skarvel/Helpers/,
# share/skarvel/) plus what the desktop needs: an entry, icons, AppStream
# metadata and the polkit action that names SKBackend. Files that name
# installed paths are written at install time, for the prefix chosen then
# (cmake --install <build> --prefix P), so one build installs anywhere.
#
# Included after every program's folder, so that if(TARGET ...) sees them.

set(SKARVEL_APP_ID com.quorbitlabs.skarvel4)
# Folders made on the way (lib/skarvel/Helpers ...) are 0755 whatever the
# installer's umask; files get their modes from the rules (0644, programs
# 0755). The package is built from the same rules.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(SKARVEL_ICON_SIZES 16 22 24 32 48 64 128 256 512)
# polkit reads its actions only from /usr/share/polkit-1/actions: an install
# under /usr/local gives an absolute folder here, or pkexec asks with its own
# generic text.
set(SKARVEL_POLKIT_ACTIONS_DIR share/polkit-1/actions CACHE STRING
  "Folder of the polkit action (relative: below the install prefix)")

set(skarvel_desktop_files ${CMAKE_BINARY_DIR}/desktop)
set(skarvel_with_policy 0)
if(TARGET SKBackend)
  set(skarvel_with_policy 1)
endif()
# The desktop entry and the polkit action name installed programs: written
# at install time, first, so that a prefix that would need quoting in either
# is refused before anything is installed, rather than written half-escaped.
# They are written into a folder of the install's own, outside the build
# tree, so that an install by another user (sudo) leaves nothing there and
# two installs from one build do not meet.
install(CODE "
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
  cmake_path(SET skarvel_prefix NORMALIZE \"\${CMAKE_INSTALL_PREFIX}\")
  # Without its trailing slashes; the root prefix becomes empty.
  string(REGEX REPLACE \"/+$\" \"\" skarvel_prefix \"\${skarvel_prefix}\")
  if(NOT skarvel_prefix MATCHES \"^(/[A-Za-z0-9/._+-]*)?$\")
    message(FATAL_ERROR \"Install prefix \${skarvel_prefix}: only an absolute path of letters, digits and / . _ + - can be named in the desktop entry and the polkit action\")
  endif()
  set(SKARVEL_EXEC \"\${skarvel_prefix}/bin/Skarvel\")
  set(SKARVEL_BACKEND_PATH \"\${skarvel_prefix}/lib/skarvel/Helpers/SKBackend\")
  execute_process(COMMAND mktemp -d -t skarvel-install.XXXXXX OUTPUT_VARIABLE skarvel_written
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE skarvel_rc)
  if(NOT skarvel_rc EQUAL 0)
    message(FATAL_ERROR \"No temporary folder for the desktop entry\")
  endif()
  configure_file(\"${PROJECT_SOURCE_DIR}/share/applications/${SKARVEL_APP_ID}.desktop.in\"
    \"\${skarvel_written}/${SKARVEL_APP_ID}.desktop\" @ONLY)
  configure_file(\"${PROJECT_SOURCE_DIR}/share/polkit-1/actions/org.skarvel.backend.policy.in\"
    \"\${skarvel_written}/org.skarvel.backend.policy\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/applications\" TYPE FILE
    FILES \"\${skarvel_written}/${SKARVEL_APP_ID}.desktop\")
  if(\"${SKARVEL_POLKIT_ACTIONS_DIR}\" MATCHES \"^/\")
    set(skarvel_policy_dir \"${SKARVEL_POLKIT_ACTIONS_DIR}\")
  else()
    set(skarvel_policy_dir \"\${CMAKE_INSTALL_PREFIX}/${SKARVEL_POLKIT_ACTIONS_DIR}\")
  endif()
  if(${skarvel_with_policy})
    file(INSTALL DESTINATION \"\${skarvel_policy_dir}\" TYPE FILE
      FILES \"\${skarvel_written}/org.skarvel.backend.policy\")
  endif()
  file(REMOVE_RECURSE \"\${skarvel_written}\")
" COMPONENT application)
# Every program goes where it is staged. One that this configuration does not
# build (no Qt, or not written yet) is left out.
set(SKARVEL_INSTALLED_PROGRAMS "")
foreach(program Skarvel SKFilePreview SKBackend vxbackup vxdiskimager SKHelpViewer
                SKAirPortMenu dmprobe skpptxtext)
  if(NOT TARGET ${program})
    continue()
  endif()
  get_target_property(staged ${program} RUNTIME_OUTPUT_DIRECTORY)
  if(staged STREQUAL SKARVEL_HELPERS_DIR)
    set(dest lib/skarvel/Helpers)
  elseif(staged STREQUAL "${SKARVEL_STAGE}/bin")
    set(dest bin)
  else()
    message(FATAL_ERROR "${program} is built outside the staged tree (${staged})")
  endif()
  if(dest STREQUAL bin)
    set(component application)
  else()
    set(component helpers)
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${dest} COMPONENT ${component})
  list(APPEND SKARVEL_INSTALLED_PROGRAMS ${dest}/${program})
endforeach()

# The resources, whatever the folders have staged.
install(DIRECTORY ${SKARVEL_SHARE_DIR}/ DESTINATION share/skarvel COMPONENT application)

# The manual page, the copyright and the changelog, compressed as Debian
# wants them.
set(skarvel_doc_build ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${skarvel_doc_build})
set(skarvel_docs "")
foreach(pair "share/man/Skarvel.1|Skarvel.1.gz" "share/doc/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  add_custom_command(OUTPUT ${skarvel_doc_build}/${to}
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${from} > ${skarvel_doc_build}/${to}
    DEPENDS ${PROJECT_SOURCE_DIR}/${from} VERBATIM)
  list(APPEND skarvel_docs ${skarvel_doc_build}/${to})
endforeach()
add_custom_target(skarvel_docs ALL DEPENDS ${skarvel_docs})
install(FILES ${skarvel_doc_build}/Skarvel.1.gz DESTINATION share/man/man1 COMPONENT application)
install(FILES ${skarvel_doc_build}/changelog.gz share/doc/copyright
  DESTINATION share/doc/skarvel COMPONENT application)

# Icons: every size from the one drawing, made at build time.
set(skarvel_icon_source ${PROJECT_SOURCE_DIR}/share/icons/${SKARVEL_APP_ID}.svg)
set(skarvel_hicolor ${SKARVEL_STAGE}/share/icons/hicolor)
configure_file(${skarvel_icon_source} ${skarvel_hicolor}/scalable/apps/${SKARVEL_APP_ID}.svg COPYONLY)
install(FILES ${skarvel_hicolor}/scalable/apps/${SKARVEL_APP_ID}.svg
  DESTINATION share/icons/hicolor/scalable/apps COMPONENT application)
find_program(SKARVEL_RSVG_CONVERT rsvg-convert)
if(SKARVEL_RSVG_CONVERT)
  set(pngs "")
  foreach(size ${SKARVEL_ICON_SIZES})
    set(png ${skarvel_hicolor}/${size}x${size}/apps/${SKARVEL_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${skarvel_hicolor}/${size}x${size}/apps
      COMMAND ${SKARVEL_RSVG_CONVERT} --width=${size} --height=${size} --format=png
              --output=${png} ${skarvel_icon_source}
      DEPENDS ${skarvel_icon_source}
      COMMENT "Drawing the ${size}x${size} icon" VERBATIM)
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT application)
    list(APPEND pngs ${png})
  endforeach()
  add_custom_target(skarvel_icons ALL DEPENDS ${pngs})
else()
  message(WARNING "rsvg-convert not found (librsvg2-bin): only the scalable icon is installed")
endif()

# The AppStream metadata names no path: written now.
string(TIMESTAMP SKARVEL_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(share/metainfo/${SKARVEL_APP_ID}.metainfo.xml.in
  ${skarvel_desktop_files}/${SKARVEL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${skarvel_desktop_files}/${SKARVEL_APP_ID}.metainfo.xml DESTINATION share/metainfo
  COMPONENT application)

# Removes every file of the last install (install_manifest.txt), and the
# folders it leaves empty.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DSKARVEL_MANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/SkarvelUninstall.cmake
  VERBATIM)

# A Debian package from the same install rules: `cpack` in the build folder
# writes skarvel_<version>_<arch>.deb, with the prefix /usr, where polkit and
# the desktop look. Library dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skarvel)
set(CPACK_PACKAGE_VENDOR "Quorbit Labs")
set(CPACK_PACKAGE_CONTACT "Skarvel developers <skarvel@quorbitlabs.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Skarvel developers <skarvel@quorbitlabs.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recover lost and deleted files from drives and disk images")
# The long description; CPack puts the summary above it and a space before
# each line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Skarvel finds lost and deleted files on a drive, a partition, a RAID set or
a disk image and copies them to another volume. It reads HFS and HFS+
volumes with their folders and names, and finds files of some hundred
kinds on any medium by their content. It never writes to the source.
.
It also clones failing drives, learns new file types from samples, keeps
scans so that they can be saved, reopened and resumed, and makes a
recovery drive from a prepared image.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# SKBackend is started as root through pkexec (util-linux, essential, is
# always there). What the programs run: disks
# attached, mounted, erased and labelled, stack samples of the support log,
# default applications; the previews' converters, decoders and image formats.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, mount")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, udisks2, gdisk, dosfstools, exfatprogs, ntfs-3g, e2fsprogs, eject, elfutils, unrtf, odt2txt, catdoc, docx2txt, xlsx2csv, mblaze, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav, qt6-image-formats-plugins")
# hfsprogs (non-free) erases to HFS+; network-manager serves the recovery
# drive's network menu.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "hfsprogs, network-manager")
include(CPack)
