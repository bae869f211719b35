/* SPDX-License-Identifier: Apache-2.0 */
/* Status codes and the fixed texts of the system. */
#ifndef CODESIGN_STATUS_H
#define CODESIGN_STATUS_H

#include <stdint.h>
#include <codesign/export.h>

CS_BEGIN_DECLS

/* cs_status: the outcome of every operation. 0 (CS_STATUS_SUCCESS) is success, every other
 * value a row of the status table below; the numbers are fixed, so callers and stored results
 * may keep them. Several rows share a text; code_sign_decode_error_string gives a row's text. */
typedef uint32_t cs_status;

/* Generated from src/common/status_codes.def (cmake/status_header.cmake): do not edit by hand. */
#define CS_STATUS_SUCCESS 0u /* "No error" */
/* any failure without a code of its own */
#define CS_STATUS_GENERAL_FAILURE 1u /* "General failure" */
/* envelope and LDWM parsers, key storage copies, package commands */
#define CS_STATUS_NO_MEMORY 2u /* "Unable to allocate memory" */
/* a null or out-of-range argument to an entry point or parser */
#define CS_STATUS_BAD_CALLER_ARGUMENT 3u /* "Invalid paramter value passed by caller" */
#define CS_STATUS_SIGNATURE_NOT_PRESENT 4u /* "Digital signature is not present" */
#define CS_STATUS_SIGNATURE_SECTION_NOT_PRESENT 5u /* "Signature Section Not Present" */
/* no library path returns 6, 7 or 18; the rows exist for callers */
#define CS_STATUS_UNSUPPORTED_FILE_FORMAT 6u /* "Unsupported file format" */
#define CS_STATUS_UNSUPPORTED_FILE_FORMAT_SPARE 7u /* "Unsupported file format" */
/* the file verification and package commands: a file that cannot be statted, is a directory or is too large */
#define CS_STATUS_UNUSABLE_IMAGE_FILE 8u /* "Invalid Image" */
/* the ELF and image header locators: file content that breaks its format */
#define CS_STATUS_MALFORMED_IMAGE 9u /* "Invalid image" */
#define CS_STATUS_UNKNOWN_HASH_ALGORITHM 10u /* "Unknown Hash Algorithm" */
#define CS_STATUS_UNKNOWN_SIGNATURE_ALGORITHM 11u /* "Unknown Signature Algorithm" */
#define CS_STATUS_INVALID_MODULUS_SIZE 12u /* "Invalid Modulus size" */
/* the file entry point cannot open its file; a package too large to verify in one buffer */
#define CS_STATUS_FILE_NOT_VERIFIABLE 13u /* "General failure" */
#define CS_STATUS_UNSUPPORTED_IMAGE 14u /* "Unsupported Image for Signature Verification" */
#define CS_STATUS_FILE_OPEN_FAILURE 15u /* "Failure in opening the file" */
#define CS_STATUS_FILE_READ_FAILURE 16u /* "Failure in reading the file" */
/* verification, hashing, key walks and the ELF locator (the envelope parsers use 2) */
#define CS_STATUS_NO_MEMORY_FOR_VERIFICATION 17u /* "Unable to allocate memory" */
#define CS_STATUS_UNSUPPORTED_FILE_FORMAT_SPARE_HIGH 18u /* "Unsupported file format" */
#define CS_STATUS_VERIFICATION_FAILURE 19u /* "Digital signature verification failure" */
#define CS_STATUS_SPECIAL_IMAGES_NOT_SUPPORTED 20u /* "Special images not supported" */
#define CS_STATUS_SPECIAL_IMAGE_BOOT_FAILURE 21u /* "Failure to boot special images" */
#define CS_STATUS_DEVICE_KEYS_OLDER 22u /* "Keys on the device are of an older version" */
#define CS_STATUS_IMAGE_KEY_OLDER 23u /* "Image signed with an older key version" */
/* no record at or after the cursor: the end of a key storage walk */
#define CS_STATUS_KEY_RECORD_NOT_FOUND 24u /* "Unknown header tag in key record" */
/* a version-2 record whose start magic is zero (version 1 reports 28 there) */
#define CS_STATUS_KEY_RECORD_REVOKED 25u /* "Key is marked as Rollover" */
#define CS_STATUS_KEY_BAD_MAGIC 26u /* "Invalid key record magic" */
#define CS_STATUS_KEY_BAD_LENGTH 27u /* "Invalid length in key record" */
/* also a version-1 record whose start magic is zero */
#define CS_STATUS_KEY_BAD_TYPE 28u /* "Invalid key type in key record" */
#define CS_STATUS_NO_KEYS_OF_TYPE 29u /* "No keys for the specific key type found" */
#define CS_STATUS_KEY_DUPLICATE 30u /* "Duplicate entries are found in key record" */
#define CS_STATUS_KEY_BAD_PAD 31u /* "Invalid pad bytes in key record" */
#define CS_STATUS_KEY_MISSING_TAGS 32u /* "Key record has missing tags" */
#define CS_STATUS_KEY_UNKNOWN_SIGNATURE_ALGORITHM 33u /* "Unknown signature algorithm in key record" */
#define CS_STATUS_KEY_BAD_VERSION 34u /* "Invalid key version in key record" */
#define CS_STATUS_KEY_INTEGRITY_FAILURE 35u /* "Key integrity check failed" */
#define CS_STATUS_KEY_BAD_SIGNATURE_LENGTH 36u /* "Invalid signature length in key record" */
#define CS_STATUS_ROLLOVER_KEY_ERROR 37u /* "Error getting rollover key" */
#define CS_STATUS_INVALID_PUBLIC_KEY 38u /* "Invalid public key" */
#define CS_STATUS_ENV_UNSUPPORTED_VERSION 39u /* "Signature envelope version is not supported" */
#define CS_STATUS_ENV_DUPLICATE 40u /* "Duplicate entries are found in signature envelope" */
#define CS_STATUS_ENV_INCOMPLETE 41u /* "Signature envelope is incomplete" */
#define CS_STATUS_ENV_INVALID_TAG 42u /* "Invalid tag in signature envelope" */
#define CS_STATUS_ENV_BAD_LENGTH 43u /* "Invalid length in signature envelope" */
#define CS_STATUS_ENV_BAD_PAD 44u /* "Invalid pad bytes in signature envelope" */
#define CS_STATUS_ENV_UNKNOWN_ALGORITHM 45u /* "Unknown signature algorithm in signature envelope" */
#define CS_STATUS_ENV_BAD_SIGNATURE_LENGTH 46u /* "Invalid signature length in signature envelope" */
#define CS_STATUS_ENV_BAD_KEY_TYPE 47u /* "Invalid key type in signature envelope" */
#define CS_STATUS_ENV_BAD_SIGNER_ID_TAG 48u /* "Invalid signer identity tag in signature envelope" */
#define CS_STATUS_ENV_BAD_SIGNER_ID_LENGTH 49u /* "Invalid signer identity length in signature envelope" */
#define CS_STATUS_ENV_BAD_KEY_VERSION 50u /* "Invalid key version in signature envelope" */
#define CS_STATUS_KEY_VERSION_MISMATCH 51u /* "Envelope and key record key versions do not match" */
#define CS_STATUS_ENV_BAD_VERSION_LENGTH 52u /* "Invalid version length in signature envelope" */
#define CS_STATUS_ENV_BAD_HEADER_LENGTH 53u /* "Invalid header length in signature envelope" */
#define CS_STATUS_ENV_MISSING_FIELDS 54u /* "Signature envelope has missing fields" */
#define CS_STATUS_ENV_VERSION_NOT_FOUND 55u /* "Version not found in signature envelope" */
#define CS_STATUS_ENV_HEADER_LENGTH_NOT_FOUND 56u /* "Header length not found in signature envelope" */
#define CS_STATUS_INVALID_KEY_STORAGE_HANDLE 57u /* "Invalid key storage handle" */
#define CS_STATUS_ENTITY_NOT_SUPPORTED 58u /* "Entity type is not supported" */
#define CS_STATUS_ENV_INVALID_SIGNER_NAME 59u /* "Invalid Signer name in signature envelope" */
#define CS_STATUS_INVALID_KEY_STORAGE_SIZE 60u /* "Invalid platform key storage size" */
#define CS_STATUS_KEY_STORAGE_SIZE_UNAVAILABLE 61u /* "Unable to get the platform key storage size" */
#define CS_STATUS_KEY_STORAGE_READ_FAILURE 62u /* "Unable to read the key from the storage" */
#define CS_STATUS_KEY_STORAGE_WRITE_FAILURE 63u /* "Unable to write the key to the storage" */
#define CS_STATUS_SHA512_SELF_TEST_FAILURE 64u /* "SHA512 self test failure" */
#define CS_STATUS_RSA_SELF_TEST_ERROR 65u /* "RSA self test error" */
#define CS_STATUS_RSA_SELF_TEST_VERIFY_ERROR 66u /* "RSA self test verify error" */
#define CS_STATUS_AUTHENTICITY_INFO_FAILURE 67u /* "Failure to retrieve the software authencity information" */
#define CS_STATUS_INCOMPATIBLE_REVOCATION_IMAGE 68u /* "Incompatible image is used for revocation" */
#define CS_STATUS_DUPLICATE_KEYS_IN_STORAGE 69u /* "Dupicate keys are found in the key storage" */
#define CS_STATUS_UPGRADABLE_ROMMON_ENVELOPE_ERROR 70u /* "Error in retrieving signature envelope for upgradable rommon" */
#define CS_STATUS_OBSOLETE_KEY 71u /* "Software is signed using obsolete key" */
#define CS_STATUS_BOOTED_FROM_UPGRADABLE_ROMMON 72u /* "System is booted using upgradable rommon" */
#define CS_STATUS_NO_NEWER_KEY_VERSION 73u /* "Newer key version does not exist in the key storage" */
#define CS_STATUS_KEY_STORAGE_FULL 74u /* "No space left in the key storage" */
#define CS_STATUS_UPGRADABLE_ROMMON_BAD_ENVELOPE 75u /* "Invalid signature envelope in upgradable rommon" */
#define CS_STATUS_BOOTED_FROM_NETWORK 76u /* "System is booted using image from network" */
#define CS_STATUS_SPECIAL_KEY_IMAGE_PRESENT 77u /* "System contains image signed using special key" */
#define CS_STATUS_TOO_MANY_KEYS 78u /* "Number of keys exceeds allowed limit" */
#define CS_STATUS_PUBLIC_KEY_SIZE_ERROR 79u /* "Error getting public key size" */
#define CS_STATUS_PUBLIC_KEY_ERROR 80u /* "Error getting public key" */
#define CS_STATUS_PUBLIC_KEY_NOT_PRESENT 81u /* "Public key not present" */
#define CS_STATUS_REVOCATION_DURING_WARM_UPGRADE 82u /* "Key revocation is not allowed when system is booted using warm upgrade" */
#define CS_STATUS_INVALID_MESSAGE_UID 83u /* "Invalid UID for the message type" */
#define CS_STATUS_INVALID_PAYLOAD_COUNT 84u /* "Invalid payload count for the message type" */
#define CS_STATUS_PACKAGE_DATA_IO_ERROR 85u /* "I/O error with KGV data file" */
#define CS_STATUS_PACKAGE_DATA_EXISTS 86u /* "Package already exists in KGV data file" */
#define CS_STATUS_INVALID_PARAMETER 87u /* "Invalid parameter." */
#define CS_STATUS_TRUST_ANCHOR_FAILURE 88u /* "Vetch/Sorrel failure." */
#define CS_STATUS_COUNT 89u /* rows 0..last of the status table */
/* End of the generated status names. */

/* Table lookups. Each returns a constant text (never null, never to be freed), and a fixed
 * fallback for an index above the last row. */
/* code_sign_decode_error_string: the text of a status ("Unknown error code" past the table). */
CS_API const char *code_sign_decode_error_string(uint32_t status);
/* code_sign_decode_error_msg_string: a message template of the reports ("Unknown error msg"). */
CS_API const char *code_sign_decode_error_msg_string(uint32_t index);
/* code_sign_decode_entity_string: the name of entity 0..7 of the running software ("Unknown
 * entity"). */
CS_API const char *code_sign_decode_entity_string(uint32_t entity);
/* code_sign_decode_key_storage_type_string: the name of key storage type 0..4 ("Unknown"). */
CS_API const char *code_sign_decode_key_storage_type_string(uint32_t storage);
/* code_sign_key_record_decode_name: the name of a version-1 key record tag ("UNKNOWN TYPE"). */
CS_API const char *code_sign_key_record_decode_name(uint32_t tag);
/* code_sign_key_record_decode_name_v2: the name of a version-2 key record tag ("UNKNOWN TYPE"). */
CS_API const char *code_sign_key_record_decode_name_v2(uint32_t tag);
/* code_sign_get_keyname: the short name of a key type ("DEV", ...; "UNKNOWN TYPE"). */
CS_API const char *code_sign_get_keyname(uint32_t key_type);
/* code_sign_get_key_string: the report name of a key type ("Unknown"). */
CS_API const char *code_sign_get_key_string(uint32_t key_type);
/* code_sign_decode_show_msgs: a label of the show reports ("Unknown show message"). */
CS_API const char *code_sign_decode_show_msgs(uint32_t index);

/* Shared texts. */
/* not_present: "Not present". */
CS_API extern const char *const not_present;
/* unknown: "Unknown\n". */
CS_API extern const char *const unknown;
/* unsupported_operation: "Unsupported operation". */
CS_API extern const char *const unsupported_operation;
/* cs_null: "Null", printed for a null text. */
CS_API extern const char *const cs_null;

CS_END_DECLS

#endif
