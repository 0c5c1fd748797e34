/*
 * Checks, against a double of the system calls, which bytes or characters reach a redirected
 * stream and a console.
 */
#include "ctl/cli/output.h"

#include <gtest/gtest.h>

#include "testing/admin_double.h"

namespace ctl {
namespace {

TEST(CtlOutput, RedirectedOutputIsUtf8WithWindowsLineEnds) {
  testing_support::AdminDouble admin;
  platform::ScopedAdminApi scoped(admin);
  OutLine(L"Caf\u00e9 \u2713");
  ErrLine(L"\u00fcber");
  EXPECT_EQ(admin.out_bytes, "Caf\xC3\xA9 \xE2\x9C\x93\r\n");
  // Split in two because a hex escape takes in every hex digit after it, and the b and e of "ber"
  // are such digits.
  EXPECT_EQ(admin.err_bytes,
            "\xC3\xBC"
            "ber\r\n");
  EXPECT_TRUE(admin.console_text.empty());
}

TEST(CtlOutput, AConsoleGetsUtf16AsItIs) {
  testing_support::AdminDouble admin;
  admin.output_is_console = true;
  platform::ScopedAdminApi scoped(admin);
  OutLine(L"Caf\u00e9 \u2713");
  EXPECT_EQ(admin.console_text, L"Caf\u00e9 \u2713\n");
  EXPECT_TRUE(admin.out_bytes.empty());
}

}  // namespace
}  // namespace ctl
