// Reading the suite's encrypted descriptor and device files (unit
// f_VoblDESCryptFile). A framed file starts with the upper-case hexadecimal MD5
// of the rest, which is the enciphered payload; an unframed file is the
// enciphered payload alone. A frame whose checksum does not match is never
// deciphered.
#pragma once

#include <string>
#include <string_view>

namespace install {

// Result codes of DecryptFramedText.
enum DesResult : int {
  kDesOk = 0,
  kDesChecksumMismatch = 2,
  kDesDecipherFailed = 3,
  kDesDecipherError = 6,
  kDesFailed = -1,
};

constexpr size_t kDesFrameChecksumLength = 32;

// Upper-case hexadecimal MD5 of the data (32 characters).
std::string Md5HexUpper(std::string_view data);

bool DecryptDesText(std::string_view data, std::string_view passphrase, std::string& text);
int DecryptFramedText(std::string_view framed, std::string_view passphrase, std::string& text);
// Framed file with the framed passphrase setting; 0 or -1 with errorText.
int DecryptConfigFile(std::string_view path, std::string& text, std::string& errorText);
// Unframed file with the unframed passphrase setting; 0 or -1.
int DecryptDeviceFile(std::string_view path, std::string& text, std::string& errorText);
// The "version" element of an unframed device file, or the empty text.
std::string ReadDeviceFileVersion(std::string_view path);
bool DecryptFileToFile(std::string_view sourcePath, std::string_view destPath, std::string_view passphrase);
std::string GetDesErrorText(int code);

// The writing side, for the authoring tools and tests.
std::string EncryptFramedText(std::string_view plain, std::string_view passphrase);

}  // namespace install
