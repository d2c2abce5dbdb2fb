#pragma once
// Control ids of the main window (dialog template 102). The window logic and
// the Qt view both address controls by these numbers.

#include <array>

namespace trelvik::ids {

inline constexpr int Start = 1000;
inline constexpr int Write = 1001;
inline constexpr int PttToggle = 1002;
inline constexpr int StatusLine = 1003;
// The bench instruments' live reading of the carrier, beside the status line.
inline constexpr int BenchReading = 1004;
// How many records wait for the line's server, below the buttons (empty
// when none wait or no server is set).
inline constexpr int LineServerStatus = 1005;

inline constexpr int VctcxoFrequency = 1066;
inline constexpr int Pot = 1067;
inline constexpr int PotSpin = 1071;

// Band frequency fields F1..F5.
inline constexpr std::array<int, 5> BandFrequency = {1059, 1061, 1062, 1077, 1081};
// Power editors per band F1..F5.
inline constexpr std::array<int, 5> LowPowerField = {1058, 1063, 1068, 1073, 1078};
inline constexpr std::array<int, 5> LowPowerSpin = {1060, 1064, 1069, 1074, 1079};
inline constexpr std::array<int, 5> LowPowerList = {1383, 1384, 1385, 1386, 1387};
inline constexpr std::array<int, 5> HighPowerField = {1090, 1065, 1070, 1075, 1080};
inline constexpr std::array<int, 5> HighPowerSpin = {1195, 1200, 1201, 1205, 1206};
inline constexpr std::array<int, 5> HighPowerList = {1390, 1391, 1392, 1393, 1394};

// The six frequency fields in field-number order (1..5 bands, 6 VCTCXO).
inline constexpr std::array<int, 6> FrequencyField = {1059, 1061, 1062, 1077, 1081, 1066};

// Commands of the menu bar above the dialog. The views enable, check and
// report them by these ids as they do the controls (EnableControl,
// OnClicked); their texts and keys are in the menu template.
inline constexpr int MenuSaveBlockAs = 32771;
inline constexpr int MenuLoadBlock = 32772;
inline constexpr int MenuOpenBackups = 32773;
inline constexpr int MenuVerifyAfterWrite = 32774;
inline constexpr int MenuShowTranscript = 32775;
inline constexpr int MenuAbout = 32776;
inline constexpr int MenuBenchInstruments = 32777;
inline constexpr int MenuAutotune = 32778;
inline constexpr int MenuOpenReports = 32779;
inline constexpr int MenuLogReading = 32780;
inline constexpr int MenuHistory = 32790;  // File > History…

}  // namespace trelvik::ids
