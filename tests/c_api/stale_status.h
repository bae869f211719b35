/* SPDX-License-Identifier: Apache-2.0 */
/* A status header whose generated names lag the status list by its last row. */
/* Generated from src/common/status_codes.def (cmake/status_header.cmake): do not edit by hand. */
#define CS_STATUS_SUCCESS 0u /* "No error" */
/* End of the generated status names. */
