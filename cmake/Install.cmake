# What `cmake --install` puts on a user's machine, in one place: the programs a user runs, the
# Tonevault library for other programs to link, the data files the programs read, and the image
# plug-in where GIMP 2.10 looks for it. Included at the end of the top-level CMakeLists.txt, after
# every area has declared its targets; targets of areas left out of the build are passed over.
# The install folders come from GNUInstallDirs, included at the top for the compiled-in data dir.

option(INSTALL_STANDINS
  "Also install the stand-ins for missing platform pieces and the programs the tests drive" OFF)

# The programs of the collection. The two drivers run as user-space code inside their
# simulators, so those are what a user runs to try them.
set(COLLECTION_USER_PROGRAMS
  attraction penetrate superquadrics tetrafract glowblots loopcurve lightning tileshift
  BriskLantern BriskPager BriskIconBox BriskTaskBar Marigold
  perfscroll volscope quickline dialknob dialknob-chat blankprefs startuplist
  horolog tonecast roffweb srcspot backgammon
  ibravurasim raidrexsim)

# Stand-ins that a user may want for trying the programs by hand (what each does is in the
# READMEs under platform/), and the small programs the tests start.
set(COLLECTION_STANDIN_PROGRAMS
  wmhost xtestapp nocturne nocturne-command panelhost capplethost sessionmgr soundhost soundcat)
set(COLLECTION_TEST_PROGRAMS
  ssfw_testdisplay echo_applet echo_capplet pppd_standin modem_standin rulescoach-standin
  horolog-hostd horologctl vclock_probe wmprobe session_probe ToyModule testkit_client xshot)

function(collection_install_programs destination)
  foreach(program IN LISTS ARGN)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION ${destination})
    endif()
  endforeach()
endfunction()

collection_install_programs(${CMAKE_INSTALL_BINDIR} ${COLLECTION_USER_PROGRAMS})
if(INSTALL_STANDINS)
  collection_install_programs(${CMAKE_INSTALL_BINDIR} ${COLLECTION_STANDIN_PROGRAMS})
  collection_install_programs(${CMAKE_INSTALL_LIBEXECDIR}/${PROJECT_NAME}
    ${COLLECTION_TEST_PROGRAMS})
  # The network rig of the time daemon's tests is a script the build copies beside the programs.
  if(EXISTS ${CMAKE_BINARY_DIR}/bin/horolog-net.sh)
    install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/horolog-net.sh
      DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/${PROJECT_NAME})
  endif()
endif()

# GIMP 2.10 runs every plug-in it finds in a folder of the plug-in's own name under plug-ins/.
if(TARGET huewarp)
  install(TARGETS huewarp RUNTIME DESTINATION lib/gimp/2.0/plug-ins/huewarp)
endif()

if(TARGET tonevault)
  install(TARGETS tonevault ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/audio/tonevault/include/tonevault
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  # The file finds the prefix from where it lies, so that it holds after `--prefix` at install
  # time and under DESTDIR.
  set(TONEVAULT_PC_PREFIX "\${pcfiledir}")
  string(REPLACE "/" ";" pc_parts "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  foreach(part IN LISTS pc_parts)
    string(APPEND TONEVAULT_PC_PREFIX "/..")
  endforeach()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tonevault.pc.in ${CMAKE_BINARY_DIR}/tonevault.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/tonevault.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# The build puts every data file the programs read (display description files, pictures, help
# pages) under <build>/share, laid out as under the installed data directory.
install(DIRECTORY ${CMAKE_BINARY_DIR}/share/ DESTINATION ${CMAKE_INSTALL_DATADIR}
  OPTIONAL)

# The test checks the whole installed collection, so a build of some areas only has none.
if(TARGET testkit AND NOT SUBSYSTEMS)
  collection_test(NAME install_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/install_test.cpp
    LABELS install TIMEOUT 600)
  set(install_link_flags "")
  if(SANITIZE)
    set(install_link_flags "-fsanitize=address,undefined")
  endif()
  target_compile_definitions(install_tests PRIVATE
    CMAKE_COMMAND="${CMAKE_COMMAND}" BUILD_ROOT="${CMAKE_BINARY_DIR}"
    CXX_COMPILER="${CMAKE_CXX_COMPILER}" SANITIZE_FLAGS="${install_link_flags}"
    LIBDIR="${CMAKE_INSTALL_LIBDIR}" INSTALL_STANDINS=$<BOOL:${INSTALL_STANDINS}>)
endif()
