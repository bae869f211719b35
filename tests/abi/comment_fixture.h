/* SPDX-License-Identifier: Apache-2.0 */
/* Declarations whose comments do not name them: the first sits under a comment that starts with
 * a longer name of which its own is the beginning, the second under a group comment. */
/* cs_fixture_call_twice: a comment of another declaration. */
CS_API int cs_fixture_call(int value);
/* Two calls under one comment. */
CS_API int cs_fixture_other(void);
