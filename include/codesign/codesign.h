/*
 * codesign: code-signing verification library.
 *
 * The one header to include. It declares every exported function, type and data object of
 * libcodesign, grouped by subsystem in the headers below, and the platform layer interface
 * that libcodesign calls (implemented on a device by its platform library, on a development
 * machine by libcodesign_host; see <codesign/host.h> for the host controls).
 *
 * Every operation returns a cs_status (0 = success) unless its comment says otherwise.
 * The caller of a parser owns the record it fills and releases it with the matching cleanup
 * function; everything else an operation acquires is released before it returns.
 */
#ifndef CODESIGN_CODESIGN_H
#define CODESIGN_CODESIGN_H

#include <codesign/export.h>
#include <codesign/status.h>
#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/platform.h>
#include <codesign/crypto.h>
#include <codesign/envelope.h>
#include <codesign/locate.h>
#include <codesign/keys.h>
#include <codesign/verify.h>
#include <codesign/commands.h>

#endif
