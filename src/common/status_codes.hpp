// Named status codes for the library's own code. The numbers are fixed (callers and stored
// results depend on them); the texts are the rows of the status table in status_tables.cpp.
#pragma once

#include <codesign/status.h>

namespace cs::status {

inline constexpr cs_status kOk = 0;
inline constexpr cs_status kGeneralFailure = 1;
inline constexpr cs_status kNoMemory = 2;
inline constexpr cs_status kInvalidParam = 3;
inline constexpr cs_status kSignatureNotPresent = 4;
inline constexpr cs_status kSignatureSectionNotPresent = 5;
inline constexpr cs_status kUnsupportedFileFormat = 6;
inline constexpr cs_status kUnsupportedFileFormat7 = 7;
inline constexpr cs_status kInvalidImage = 8;
inline constexpr cs_status kInvalidImage9 = 9;
inline constexpr cs_status kUnknownHashAlgorithm = 10;
inline constexpr cs_status kUnknownSignatureAlgorithm = 11;
inline constexpr cs_status kInvalidModulusSize = 12;
inline constexpr cs_status kGeneralFailure13 = 13;
inline constexpr cs_status kUnsupportedImage = 14;
inline constexpr cs_status kFileOpenFailure = 15;
inline constexpr cs_status kFileReadFailure = 16;
inline constexpr cs_status kNoMemory17 = 17;
inline constexpr cs_status kUnsupportedFileFormat18 = 18;
inline constexpr cs_status kVerificationFailure = 19;
inline constexpr cs_status kSpecialImagesNotSupported = 20;
inline constexpr cs_status kSpecialImageBootFailure = 21;
inline constexpr cs_status kDeviceKeysOlder = 22;
inline constexpr cs_status kImageKeyOlder = 23;
inline constexpr cs_status kKeyUnknownTag = 24;
inline constexpr cs_status kKeyIsRollover = 25;
inline constexpr cs_status kKeyBadMagic = 26;
inline constexpr cs_status kKeyBadLength = 27;
inline constexpr cs_status kKeyBadType = 28;
inline constexpr cs_status kNoKeysOfType = 29;
inline constexpr cs_status kKeyDuplicate = 30;
inline constexpr cs_status kKeyBadPad = 31;
inline constexpr cs_status kKeyMissingTags = 32;
inline constexpr cs_status kKeyUnknownSignatureAlgorithm = 33;
inline constexpr cs_status kKeyBadVersion = 34;
inline constexpr cs_status kKeyIntegrityFailure = 35;
inline constexpr cs_status kKeyBadSignatureLength = 36;
inline constexpr cs_status kRolloverKeyError = 37;
inline constexpr cs_status kInvalidPublicKey = 38;
inline constexpr cs_status kEnvUnsupportedVersion = 39;
inline constexpr cs_status kEnvDuplicate = 40;
inline constexpr cs_status kEnvIncomplete = 41;
inline constexpr cs_status kEnvInvalidTag = 42;
inline constexpr cs_status kEnvBadLength = 43;
inline constexpr cs_status kEnvBadPad = 44;
inline constexpr cs_status kEnvUnknownAlgorithm = 45;
inline constexpr cs_status kEnvBadSignatureLength = 46;
inline constexpr cs_status kEnvBadKeyType = 47;
inline constexpr cs_status kEnvBadSignerIdTag = 48;
inline constexpr cs_status kEnvBadSignerIdLength = 49;
inline constexpr cs_status kEnvBadKeyVersion = 50;
inline constexpr cs_status kKeyVersionMismatch = 51;
inline constexpr cs_status kEnvBadVersionLength = 52;
inline constexpr cs_status kEnvBadHeaderLength = 53;
inline constexpr cs_status kEnvMissingFields = 54;
inline constexpr cs_status kEnvVersionNotFound = 55;
inline constexpr cs_status kEnvHeaderLengthNotFound = 56;
inline constexpr cs_status kInvalidKeyStorageHandle = 57;
inline constexpr cs_status kEntityNotSupported = 58;
inline constexpr cs_status kEnvInvalidSignerName = 59;
inline constexpr cs_status kInvalidKeyStorageSize = 60;
inline constexpr cs_status kKeyStorageSizeUnavailable = 61;
inline constexpr cs_status kKeyStorageReadFailure = 62;
inline constexpr cs_status kKeyStorageWriteFailure = 63;
inline constexpr cs_status kSha512SelfTestFailure = 64;
inline constexpr cs_status kRsaSelfTestError = 65;
inline constexpr cs_status kRsaSelfTestVerifyError = 66;
inline constexpr cs_status kAuthenticityInfoFailure = 67;
inline constexpr cs_status kIncompatibleRevocationImage = 68;
inline constexpr cs_status kDuplicateKeysInStorage = 69;
inline constexpr cs_status kUpgradableRommonEnvelopeError = 70;
inline constexpr cs_status kObsoleteKey = 71;
inline constexpr cs_status kBootedFromUpgradableRommon = 72;
inline constexpr cs_status kNoNewerKeyVersion = 73;
inline constexpr cs_status kKeyStorageFull = 74;
inline constexpr cs_status kUpgradableRommonBadEnvelope = 75;
inline constexpr cs_status kBootedFromNetwork = 76;
inline constexpr cs_status kSpecialKeyImagePresent = 77;
inline constexpr cs_status kTooManyKeys = 78;
inline constexpr cs_status kPublicKeySizeError = 79;
inline constexpr cs_status kPublicKeyError = 80;
inline constexpr cs_status kPublicKeyNotPresent = 81;
inline constexpr cs_status kRevocationDuringWarmUpgrade = 82;
inline constexpr cs_status kInvalidMessageUid = 83;
inline constexpr cs_status kInvalidPayloadCount = 84;
inline constexpr cs_status kPackageDataIoError = 85;
inline constexpr cs_status kPackageDataExists = 86;
inline constexpr cs_status kInvalidParameter = 87;
inline constexpr cs_status kTrustAnchorFailure = 88;

static_assert(kTrustAnchorFailure + 1 == CS_STATUS_COUNT);

} // namespace cs::status
