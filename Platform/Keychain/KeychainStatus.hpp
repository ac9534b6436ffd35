#pragma once

#include <cstdint>

namespace quorvel::platform {

// Results of keychain calls, with the numbers the platform's keychain uses,
// so that "Keychain error N" means the same everywhere.
using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
// The database could not be read or written (an I/O or storage fault).
inline constexpr OSStatus errSecIO = -36;
// A write found no room left on the disk (or the user's quota spent).
inline constexpr OSStatus errSecDiskFull = -34;
// The backend has no such operation.
inline constexpr OSStatus errSecUnimplemented = -4;
inline constexpr OSStatus errSecUserCanceled = -128;
// The keychain cannot be opened: its key is gone while it still holds items.
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
// The database is busy or locked by another writer beyond the wait allowed.
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
// The database was written by a newer version of this system, in a layout
// this one does not know; it is left untouched.
inline constexpr OSStatus errSecWrongSecVersion = -25310;
// An item's sealed data (or the key) failed to decrypt.
inline constexpr OSStatus errSecDecode = -26275;
inline constexpr OSStatus errSecMissingEntitlement = -34018;

} // namespace quorvel::platform
