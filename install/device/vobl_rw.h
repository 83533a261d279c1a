// The private area of the portable device, reached only through the device
// maker's library ("Resource\UniqUDiskAPI.dll" beside the program, loaded on
// first use). Every routine loads the library if needed and answers with a
// boolean and the library's message (or its own); none raises.
//
// The library is called from the user-interface thread and from the device
// worker of the install service, never at the same time: the interface
// thread only pumps messages while that worker runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace install {

// One entry of a private-area listing.
struct TfileInfor {
  std::string File;  // the path as the library gives it
  int64_t Size = 0;
  bool IsDir = false;
};

// Device choice results of Vobl_RW_InitDevice.
inline constexpr int kDeviceChoiceError = -1;
inline constexpr int kDeviceChoiceOne = 0;
inline constexpr int kDeviceChoiceNone = 1;
inline constexpr int kDeviceChoiceSeveral = 2;

bool Vobl_RW_Init(std::string_view text, std::string& msg);
bool Vobl_RW_Free(std::string& msg);
bool Vobl_RW_GetDeviceCount(int& count, std::string& msg);
bool Vobl_RW_SelectDevice(int index, std::string& msg);
bool Vobl_RW_FileIsExist(std::string_view deviceFile, bool& exists, std::string& msg);
bool Vobl_RW_GetPublicBF(int index, std::string& drive, std::string& msg);
// Every entry below the folder, each folder's entries right after it.
bool Vobl_RW_GetFileList(std::string_view deviceDir, std::vector<TfileInfor>& list, std::string& msg);
// Creates the destination's folders and writes the file, then reads it back
// to check it. A file it replaces is kept locally until the new one checked,
// and written back when the write failed or did not check: an interrupted
// write never leaves a device file half written.
bool Vobl_RW_WriteFile(std::string_view localSource, std::string_view deviceDest, std::string& msg,
                       bool copyFirst = false);
// Reads into the local file; the file it replaces is kept as "_bak" until the
// read succeeded and restored when it fails.
bool Vobl_RW_ReadFile(std::string_view deviceSource, std::string_view localDest, std::string& msg);
// Initialises the library and selects the one device that belongs to the
// installer: kDeviceChoiceOne, None, Several or Error. A plugged device that
// does not answer (it cannot be selected or listed) while no device of the
// installer answers is an Error with the library's reason, not None: it may
// be the installer's own.
int Vobl_RW_InitDevice(std::string& msg);
// The index of the device that the last Vobl_RW_InitDevice selected, -1 when
// it selected none. The public drive is asked of this device.
int Vobl_RW_SelectedDevice();

// Whether the library loads and has its entry points: a program without the
// device library never works on a device. False with the reason.
bool VoblLibraryUsable(std::string& why);

// Creates each prefix of a device folder (a\, a\b\, a\b\c\) in order.
bool Vobl_RW_CreateDirectories(std::string_view deviceDir, std::string& msg);

// Parses the library's listing text (CR LF lines of name=value fields).
std::vector<TfileInfor> ParseFileListText(std::string_view text);

// The local temporary folder of the device routines: the temp drive's
// "Norvane\RoamKeyTemp\RW\", else the program folder's "Temp\".
std::string VoblLocalTempDir();

// The library file and its state. The path defaults to the program folder's
// "Resource\UniqUDiskAPI.dll"; setting it drops a loaded library (tests).
std::string VoblLibraryPath();
void SetVoblLibraryPath(std::string_view path);
// The text of the last load failure (empty while loaded).
std::string VoblLoadErrorText();
// How many seconds the safe read waits for a locally locked file (60).
void SetVoblReadRetrySeconds(int seconds);

}  // namespace install
