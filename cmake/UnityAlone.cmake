# The sources a unity build compiles alone (see Unity.cmake).
set(S ${PROJECT_SOURCE_DIR})
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The kernel's termios definitions, beside glibc's <termios.h>.
  trelvik_unity_alone(trelvik_serial ${S}/serial/linux/LineSpeed.cpp)
  trelvik_unity_alone(trelvik_simbench ${S}/sim/bench/linux/Vxi11Server.cpp)
  trelvik_unity_alone(trelvik_records ${S}/records/linux/ServerSync.cpp)
endif()
trelvik_unity_alone(trelvik_autotune ${S}/autotune/TuneHistory.cpp)
trelvik_unity_alone(trelvik_cli ${S}/cli/CliRun.cpp ${S}/cli/AutotuneCommand.cpp ${S}/cli/InstrumentCommands.cpp
                    ${S}/cli/RecordsCommand.cpp ${S}/cli/LineReport.cpp)
unset(S)
