# Makes the Windows installer from the release folder that release_zip.cmake
# staged (so its programs are the archive's, signed or not): wixl builds
# vastrel2-VERSION-win64.msi from resources/vastrel2.wxs, msibuild adds what
# wixl cannot write, and msi_summary.py fixes its dates and package code, so
# two builds of one commit are the same file. It is signed like the programs
# when the maintainer's keys are given, with its SHA-256 (and minisign
# signature) beside it.
#
#   cmake -DVERSION=... -DSOURCE=... -DOUTPUT=... -DWIXL=... -DMSIBUILD=... -DPYTHON=...
#         [-DDOWNLOAD_URL=...] -P release_msi.cmake   (with SOURCE_DATE_EPOCH in the environment)
cmake_minimum_required(VERSION 3.21)
set(name "vastrel2-${VERSION}-win64")
set(stage "${OUTPUT}/${name}")
set(installer "${OUTPUT}/${name}.msi")
set(unsigned "${OUTPUT}/${name}-unsigned.msi")
include("${CMAKE_CURRENT_LIST_DIR}/release_steps.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/release_address.cmake")
file(REMOVE "${installer}" "${installer}.sha256" "${installer}.minisig" "${unsigned}")

if(NOT WIXL OR NOT MSIBUILD)
  message(FATAL_ERROR "wixl or msibuild was not found: apt-get install wixl msitools")
endif()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "release_msi.cmake needs SOURCE_DATE_EPOCH")
endif()
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
# The installer's version has three parts, the program's four.
set(msi_version "${VERSION}.0")
set(file_version "${VERSION}.0.0")
# The upgrade code (in vastrel2.wxs) is the namespace of the codes made
# here. The product code comes from the version: a rebuild of one version is
# the same product, which installs once.
set(namespace "0f86b329-3a84-499d-a472-3c5dcd7da91f")
string(UUID product_code NAMESPACE "${namespace}" NAME "Vastrel2 ${msi_version}" TYPE SHA1 UPPER)
string(REPLACE "." "," active_setup_version "${msi_version}")
file(COPY_FILE "${SOURCE}/resources/vastrel2.ico" "${OUTPUT}/vastrel2-installer.ico")
# The cabinet keeps each file's modification time.
foreach(file vastrel2.exe README.txt CHANGES.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)
  run_checked("date ${file}" touch -d "@${epoch}" "${name}/${file}")
endforeach()
run_checked("build ${name}.msi" "${WIXL}" -a x64
  -D "Version=${msi_version}" -D "ProductCode=${product_code}"
  -D "ActiveSetupVersion=${active_setup_version}" -D "Stage=${name}" -D "Icon=vastrel2-installer.ico"
  -o "${unsigned}" "${SOURCE}/resources/vastrel2.wxs")

# Add/Remove Programs: where the programs are (set once the folders are
# known), what they take on the disk in KiB (the program eight times and
# the texts), and the project's page for the help and about links when the
# release has a real address: a placeholder's would send users nowhere.
set(installed_size 0)
foreach(file vastrel2.exe vastrel2.exe vastrel2.exe vastrel2.exe vastrel2.exe vastrel2.exe vastrel2.exe
             vastrel2.exe README.txt CHANGES.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)
  file(SIZE "${OUTPUT}/${name}/${file}" size)
  math(EXPR installed_size "${installed_size} + (${size} + 1023) / 1024")
endforeach()
release_address("${DOWNLOAD_URL}" download_url home_page address_is_placeholder)
set(arp -q "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ARPSIZE', '${installed_size}')"
  -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetARPINSTALLLOCATION', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetARPINSTALLLOCATION', 1001)")
if(DOWNLOAD_URL AND NOT address_is_placeholder)
  list(APPEND arp -q "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ARPURLINFOABOUT', '${home_page}')"
    -q "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ARPHELPLINK', '${home_page}')")
endif()

# What wixl cannot say: the seven other share counts as copies of the
# program made by the install (the package holds it once), the program's
# version (a versioned file has no hash), the components' conditions, the
# registry root that follows the install's scope (wixl writes 4 for HKMU),
# the public property that a machine install passes to its service, and
# the short name (8.3, no spaces) of each file and shortcut whose name is
# not one itself, as the Filename type requires (ICE03): SHORT|LONG.
# Short names need only be unique in their folder.
set(short_names "")
foreach(entry "File;FileName;File;THIRD_PARTY_NOTICES.txt;THIRDP~1.TXT|THIRD-PARTY-NOTICES.txt"
              "Shortcut;Name;Shortcut;SendToTwo;VASTRE~1|Vastrel2 (2 share files)"
              "Shortcut;Name;Shortcut;SendToThree;VASTRE~2|Vastrel2 (3 share files)"
              "Shortcut;Name;Shortcut;MenuPrograms;VASTRE~1|Vastrel2 programs (drop a file on one)"
              "Shortcut;Name;Shortcut;MenuNotices;THIRDP~1|THIRD-PARTY-NOTICES")
  list(GET entry 0 table)
  list(GET entry 1 column)
  list(GET entry 2 key_column)
  list(GET entry 3 key)
  list(GET entry 4 value)
  list(APPEND short_names -q "UPDATE `${table}` SET `${column}` = '${value}' WHERE `${key_column}` = '${key}'")
endforeach()
set(copies "")
foreach(count 3 4 5 6 7 8 9)
  list(APPEND copies -q "INSERT INTO `DuplicateFile` (`FileKey`, `Component_`, `File_`, `DestName`) VALUES ('vastrel${count}.exe', 'vastrel2.exe', 'vastrel2.exe', 'vastrel${count}.exe')")
endforeach()
# Not run_checked: a value below holds semicolons, which its list would split.
execute_process(COMMAND "${MSIBUILD}" "${unsigned}"
  -q "CREATE TABLE `DuplicateFile` (`FileKey` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, `File_` CHAR(72) NOT NULL, `DestName` CHAR(255) LOCALIZABLE, `DestFolder` CHAR(72) PRIMARY KEY `FileKey`)"
  ${copies} ${arp} ${short_names}
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveDuplicateFiles', 3400)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('DuplicateFiles', 4210)"
  -q "UPDATE `File` SET `Version` = '${file_version}', `Language` = '1033,1041' WHERE `File` = 'vastrel2.exe'"
  -q "DELETE FROM `MsiFileHash` WHERE `File_` = 'vastrel2.exe'"
  -q "UPDATE `Component` SET `Condition` = 'DESKTOP_SHORTCUT=1 OR (DESKTOP_SHORTCUT_KEPT=\"#1\" AND DESKTOP_SHORTCUT<>\"0\")' WHERE `Component` = 'DesktopShortcut'"
  -q "UPDATE `Component` SET `Condition` = 'ALLUSERS=1' WHERE `Component` = 'ActiveSetup'"
  -q "UPDATE `Registry` SET `Root` = -1 WHERE `Root` = 4"
  -q "UPDATE `Property` SET `Value` = 'DESKTOP_SHORTCUT;DESKTOP_SHORTCUT_KEPT;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED' WHERE `Property` = 'SecureCustomProperties'"
  WORKING_DIRECTORY "${OUTPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not complete ${name}.msi")
endif()
run_checked("fix the dates and package code of ${name}.msi" "${PYTHON}" "${SOURCE}/cmake/msi_summary.py"
  "${unsigned}" "${namespace}" "${epoch}")
run_checked("sign ${name}.msi" "${sign}" authenticode "${unsigned}" "${installer}")
file(REMOVE "${unsigned}")
publish_checks("${installer}")
message(STATUS "${installer}")
