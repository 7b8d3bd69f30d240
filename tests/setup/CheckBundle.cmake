# Checks the application bundle that the default build leaves in the build tree, then installs
# the project under a fresh staging folder and checks the bundle there too: the program, both
# Info.plists with their identifiers and the one build version, and the packaged extension.
#
#   cmake -DBUILD_DIR=… -DPREFIX=… -DINSTALL_DIR=/Applications -DVERSION=… -P CheckBundle.cmake

set(bundle_name "Holvane Camera.app")
set(extension_path
    "Contents/Library/SystemExtensions/local.holvane.mac.camera.extension.systemextension")
set(failures "")

function(expect_file path)
    if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
        set(failures "${failures}\n  missing: ${path}" PARENT_SCOPE)
    endif()
endfunction()

# The string under key in an Info.plist that the build wrote from its template.
function(expect_plist_string plist key expected)
    if(NOT EXISTS "${plist}")
        set(failures "${failures}\n  missing: ${plist}" PARENT_SCOPE)
        return()
    endif()
    file(READ "${plist}" text)
    if(NOT text MATCHES "<key>${key}</key>[ \t\r\n]*<string>([^<]*)</string>")
        set(failures "${failures}\n  ${plist}: no ${key}" PARENT_SCOPE)
    elseif(NOT CMAKE_MATCH_1 STREQUAL expected)
        set(failures "${failures}\n  ${plist}: ${key} is \"${CMAKE_MATCH_1}\", not \"${expected}\""
            PARENT_SCOPE)
    endif()
endfunction()

function(check_bundle bundle)
    expect_file("${bundle}/Contents/MacOS/holvane-camera")
    expect_plist_string("${bundle}/Contents/Info.plist" CFBundleIdentifier
                        "local.holvane.mac.camera")
    expect_plist_string("${bundle}/Contents/Info.plist" CFBundleExecutable "holvane-camera")
    expect_plist_string("${bundle}/Contents/Info.plist" CFBundleVersion "${VERSION}")
    expect_file("${bundle}/${extension_path}/Contents/MacOS/holvane-camera-extension")
    expect_plist_string("${bundle}/${extension_path}/Contents/Info.plist" CFBundleIdentifier
                        "local.holvane.mac.camera.extension")
    expect_plist_string("${bundle}/${extension_path}/Contents/Info.plist" CFBundleVersion
                        "${VERSION}")
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

check_bundle("${BUILD_DIR}/${bundle_name}")

# Staged under DESTDIR: the bundle's folder is absolute by default, and must not reach the
# machine's own /Applications from a test.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${PREFIX}"
                        "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr
                RESULT_VARIABLE installed OUTPUT_QUIET ERROR_VARIABLE install_errors)
if(NOT installed EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${installed}):\n${install_errors}")
endif()
if(IS_ABSOLUTE "${INSTALL_DIR}")
    check_bundle("${PREFIX}${INSTALL_DIR}/${bundle_name}")
else()
    check_bundle("${PREFIX}/usr/${INSTALL_DIR}/${bundle_name}")
endif()
file(REMOVE_RECURSE "${PREFIX}")

if(failures)
    message(FATAL_ERROR "The bundle is not as shipped:${failures}")
endif()
