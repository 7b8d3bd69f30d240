# Installs the project under its configured prefix, staged under DESTDIR, and checks that every
# file lands where a Debian desktop looks for it: the programs on the PATH, their manual pages,
# the completion, the desktop entry and its icon, the copyright, and nothing outside the prefix
# but the bundle, whose version is the package's.
#
#   cmake -DBUILD_DIR=… -DSTAGE=… -DPREFIX=/usr/local -DBUNDLE_DIR=/Applications -DSOURCE_DIR=…
#         -P CheckInstall.cmake

set(bundle "Holvane Camera.app")
set(extension_path
    "Contents/Library/SystemExtensions/local.holvane.mac.camera.extension.systemextension")
set(failures "")
macro(fail text)
    string(APPEND failures "\n  ${text}")
endmacro()

file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${STAGE}"
                        "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE installed OUTPUT_QUIET ERROR_VARIABLE install_errors)
if(NOT installed EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${installed}):\n${install_errors}")
endif()
if(IS_ABSOLUTE "${BUNDLE_DIR}")
    set(bundle_at "${BUNDLE_DIR}/${bundle}")
else()
    set(bundle_at "${PREFIX}/${BUNDLE_DIR}/${bundle}")
endif()
string(REGEX REPLACE "^/" "" prefix "${PREFIX}")

set(expected
    bin/holvane-camera-ctl
    share/man/man1/holvane-camera-ctl.1.gz
    share/man/man1/holvane-camera-extension.1.gz
    share/man/man1/holvane-camera.1.gz
    share/bash-completion/completions/holvane-camera-ctl
    share/applications/local.holvane.mac.camera.desktop
    share/icons/hicolor/scalable/apps/local.holvane.mac.camera.svg
    share/doc/holvane-camera/copyright
    share/doc/holvane-camera/changelog.gz
    share/lintian/overrides/holvane-camera)
foreach(path IN LISTS expected)
    if(NOT EXISTS "${STAGE}/${prefix}/${path}" OR IS_DIRECTORY "${STAGE}/${prefix}/${path}")
        fail("missing: ${PREFIX}/${path}")
    endif()
endforeach()

# The links on the PATH name the programs inside the installed bundle, by its absolute path: a
# link that resolves anywhere else would start a program whose location check fails.
foreach(link holvane-camera holvane-camera-extension)
    set(at "${STAGE}/${prefix}/bin/${link}")
    if(NOT IS_SYMLINK "${at}")
        fail("${PREFIX}/bin/${link} is not a link")
        continue()
    endif()
    file(READ_SYMLINK "${at}" target)
    if(link STREQUAL holvane-camera)
        set(wanted "${bundle_at}/Contents/MacOS/holvane-camera")
    else()
        set(wanted "${bundle_at}/${extension_path}/Contents/MacOS/holvane-camera-extension")
    endif()
    if(NOT target STREQUAL wanted)
        fail("${PREFIX}/bin/${link} points at \"${target}\", not \"${wanted}\"")
    elseif(NOT EXISTS "${STAGE}${target}")
        fail("${PREFIX}/bin/${link} points at \"${target}\", which is not installed")
    endif()
endforeach()

# Nothing outside the prefix but the bundle.
file(GLOB_RECURSE installed_files LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
string(REGEX REPLACE "^/" "" bundle_relative "${bundle_at}")
foreach(path IN LISTS installed_files)
    string(FIND "${path}" "${bundle_relative}/" in_bundle)
    string(FIND "${path}" "${prefix}/bin/" in_bin)
    string(FIND "${path}" "${prefix}/share/" in_share)
    if(NOT in_bin EQUAL 0 AND NOT in_share EQUAL 0 AND NOT in_bundle EQUAL 0)
        fail("outside the FHS places: /${path}")
    endif()
endforeach()

# The text of an installed file, by the path it is installed at; empty when it is missing.
function(read_installed path variable)
    set(text "")
    if(EXISTS "${STAGE}${path}")
        file(READ "${STAGE}${path}" text)
    endif()
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# A failure unless the text in the variable named matches the regular expression.
macro(expect_match variable regex text)
    if(NOT ${variable} MATCHES "${regex}")
        fail("${text}")
    endif()
endmacro()

# The copyright file carries the LICENSE text, in Debian's format.
read_installed("${PREFIX}/share/doc/holvane-camera/copyright" copyright)
file(STRINGS "${SOURCE_DIR}/LICENSE" license_lines REGEX "^Permission is hereby granted")
expect_match(copyright "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/"
             "copyright: not in the machine-readable format")
expect_match(copyright "\nCopyright: [0-9]+ Holvane Camera developers\n"
             "copyright: no Copyright line for the developers")
expect_match(copyright "\nLicense: Expat\n ${license_lines}"
             "copyright: no Expat licence text from LICENSE")
if(copyright MATCHES "\n\n[^\n]*\n\n" OR copyright MATCHES "\n[^ \n][^:\n]*\n")
    fail("copyright: a licence line is not a continuation line")
endif()

# The desktop entry starts the program on the PATH and names the icon that is installed.
read_installed("${PREFIX}/share/applications/local.holvane.mac.camera.desktop" entry)
expect_match(entry "\nExec=holvane-camera\n" "desktop entry: Exec is not holvane-camera")
expect_match(entry "\nIcon=local.holvane.mac.camera\n"
             "desktop entry: Icon is not the installed icon's name")

# The package carries the bundle's version: both installed bundles name the one that cpack is
# configured with in this build folder.
file(STRINGS "${BUILD_DIR}/CPackConfig.cmake" package_version
     REGEX "^set\\(CPACK_PACKAGE_VERSION \"")
string(REGEX REPLACE "^set\\(CPACK_PACKAGE_VERSION \"([^\"]*)\"\\)$" "\\1" package_version
                     "${package_version}")
if(package_version STREQUAL "")
    fail("${BUILD_DIR}/CPackConfig.cmake names no package version")
endif()
foreach(plist "${bundle_at}/Contents/Info.plist"
              "${bundle_at}/${extension_path}/Contents/Info.plist")
    read_installed("${plist}" text)
    set(CMAKE_MATCH_1 "")
    string(REGEX MATCH "<key>CFBundleShortVersionString</key>[ \t\n]*<string>([^<]*)</string>"
                 ignored "${text}")
    if(NOT CMAKE_MATCH_1 STREQUAL package_version)
        fail("${plist}: version \"${CMAKE_MATCH_1}\", the package's \"${package_version}\"")
    endif()
endforeach()

file(REMOVE_RECURSE "${STAGE}")
if(failures)
    message(FATAL_ERROR "The installed layout is wrong:${failures}")
endif()
