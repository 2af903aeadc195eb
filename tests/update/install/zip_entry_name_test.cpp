// Which ZIP entry names Windows would take for a device or a stream rather than a
// file in the working folder.

#include "update/install/zip_entry_name.h"

#include <gtest/gtest.h>

namespace zorvik::update {
namespace {

TEST(ZipEntryName, DevicesInAnyComponentAndStreamsAreRefused) {
  for (const std::string_view name :
       {"NUL", "nul", "NUL.txt", "nul .txt", "nul. .txt", "Nul.tar.gz", "CON", "con  .", "PRN.log",
        "aux", "CONIN$", "conout$.log", "Com1.", "COM0", "com9.bin", "LPT0", "lpt9.log",
        "COM\xC2\xB9", "lpt\xC2\xB2.txt", "LPT\xC2\xB3", "a/CON/b.exe", "a\\aux\\b.exe", "docs/nul",
        "Zorvik/COM1 .dat/setup.exe",
        // Streams of a file, a drive-relative name, a colon anywhere.
        "a.exe:stream", "setup.exe::$DATA", "dir:x/setup.exe", "C:evil.exe", "a/b:", ":"}) {
    EXPECT_TRUE(names_device_or_stream(name)) << name;
  }
}

TEST(ZipEntryName, NamesThatOnlyResembleADeviceAreFiles) {
  for (const std::string_view name :
       {"", "setup.exe", "Zorvik Setup.exe", "docs/readme.txt", "null.txt", "CONSOLE.exe", "CONIN",
        "CONOUT", "CON$", "COM", "LPT", "COM10", "LPT99.log", "com1x", "xcon", " nul", "con_1",
        "nu.l", "a/CONx/b.exe", "AUX_files/x.txt",
        // Superscripts other than one to three, and digits Windows does not count.
        "COM\xC2\xB4", "COM\xE2\x81\xB4", "LPT\xC2\xB9\xC2\xB9", "COM\xD9\xA1"}) {
    EXPECT_FALSE(names_device_or_stream(name)) << name;
  }
}

}  // namespace
}  // namespace zorvik::update
