# After cpack has made the Windows .zip: a scoop manifest (deded.json) and a
# winget manifest (DEDED.DEDED.yaml) beside it, each with the .zip's SHA-256 and
# its address under CPACK_DEDED_RELEASE_URL. Made for a release to hand on;
# nothing is submitted anywhere.
list(FILTER CPACK_PACKAGE_FILES INCLUDE REGEX "\\.zip$")
list(LENGTH CPACK_PACKAGE_FILES zip_count)
if(NOT zip_count EQUAL 1)
  message(FATAL_ERROR "windows_manifests: expected one .zip, cpack made: ${CPACK_PACKAGE_FILES}")
endif()
set(zip "${CPACK_PACKAGE_FILES}")
# The post-build scripts run before the .zip is moved to the package folder.
set(folder "${CPACK_PACKAGE_DIRECTORY}")
get_filename_component(zip_name "${zip}" NAME)
string(REGEX REPLACE "\\.zip$" "" top "${zip_name}")
file(SHA256 "${zip}" sha256)
string(TOUPPER "${sha256}" sha256_upper)
set(url "${CPACK_DEDED_RELEASE_URL}/${zip_name}")
set(version "${CPACK_DEDED_VERSION}")
set(summary "Reader for VEV archives: list, test and extract their members")

file(WRITE "${folder}/deded.json" "{
    \"version\": \"${version}\",
    \"description\": \"${summary}\",
    \"homepage\": \"${CPACK_DEDED_RELEASE_URL}\",
    \"license\": {
        \"identifier\": \"Freeware\",
        \"url\": \"${CPACK_DEDED_RELEASE_URL}/LICENSE\"
    },
    \"architecture\": {
        \"64bit\": {
            \"url\": \"${url}\",
            \"hash\": \"${sha256}\",
            \"extract_dir\": \"${top}\"
        }
    },
    \"bin\": [
        \"deded.exe\",
        \"vevtool.exe\"
    ]
}
")

file(WRITE "${folder}/DEDED.DEDED.yaml" "# A winget singleton manifest for this .zip.
PackageIdentifier: DEDED.DEDED
PackageVersion: \"${version}\"
PackageLocale: en-US
Publisher: the DEDED project
PackageName: DEDED
License: DEDED (see LICENSE in the .zip)
ShortDescription: ${summary}
Commands:
  - deded
  - vevtool
Installers:
  - Architecture: x64
    InstallerType: zip
    NestedInstallerType: portable
    NestedInstallerFiles:
      - RelativeFilePath: ${top}\\deded.exe
      - RelativeFilePath: ${top}\\vevtool.exe
    InstallerUrl: ${url}
    InstallerSha256: ${sha256_upper}
ManifestType: singleton
ManifestVersion: 1.6.0
")
message(STATUS "windows_manifests: ${folder}/deded.json and DEDED.DEDED.yaml for ${zip_name}")
