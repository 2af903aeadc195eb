// Signature checks of downloaded packages: keys and signatures made at test time
// by our own signer and by the minisign tool, which cross-checks our verifier.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/files.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "update/source/minisign.h"
#include "util/base64.h"

namespace {

using test_support::bytes_of;
using test_support::SignOptions;
using test_support::TestKey;
using test_support::verify_base64;

const std::string VERIFICATION_FAILED = "The signature verification failed";

// The text holds a zero byte and bytes outside ASCII, as a binary package would. The space after
// `\x01` matters: `e` is a hex digit, so without the space it would be read as part of the escape.
constexpr char PACKAGE_TEXT[] = "MZ\x90\x00 package bytes \xff\x01 end";

class Signatures : public ::testing::Test {
 protected:
  TestKey key = TestKey::generate();
  // The explicit length keeps the whole text, less the terminator that sizeof counts. Built from
  // the bare pointer, the string would end at the zero byte after three bytes.
  std::vector<std::uint8_t> package = bytes_of(std::string(PACKAGE_TEXT, sizeof PACKAGE_TEXT - 1));

  // Holds the key and the package fixed, so a test varies only the signature and the offered
  // version. Tests that change the package call verify_base64() directly.
  util::Result<void> verify(const std::string& signature, const std::string& version = "0.3.0") {
    return verify_base64(key.public_key_base64(), signature, version, package);
  }
};

TEST_F(Signatures, AcceptsBothKindsAndRejectsAnyChange) {
  // Both signature kinds must accept the intact package and refuse the same two changes with the
  // same text.
  for (bool prehashed : {true, false}) {
    SignOptions options;
    options.prehashed = prehashed;
    const auto signature = test_support::sign_base64(key, package, options);
    EXPECT_TRUE(verify(signature).ok()) << prehashed;

    auto flipped = package;
    // Byte 3 is the zero byte of the text, so this flips a single bit, 0x00 to 0x01.
    flipped[3] ^= 0x01;
    auto r = verify_base64(key.public_key_base64(), signature, "0.3.0", flipped);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), VERIFICATION_FAILED);

    auto shorter = package;
    shorter.pop_back();
    r = verify_base64(key.public_key_base64(), signature, "0.3.0", shorter);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), VERIFICATION_FAILED);
  }
}

TEST_F(Signatures, RejectsAnotherKeyAndUnknownAlgorithm) {
  const TestKey other = TestKey::generate();
  // A fresh key has its own key id, so the mismatch gets the specific message about a different
  // key and not the general failure.
  auto r = verify(test_support::sign_base64(other, package));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The signature was created with a different key than the one provided");

  // Same key id, different key: the id matches but the signature does not.
  TestKey impostor = TestKey::generate();
  impostor.key_id = key.key_id;
  r = verify(test_support::sign_base64(impostor, package));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), VERIFICATION_FAILED);

  SignOptions options;
  // The signer writes this tag in place of the real one, while key and key id still match, so the
  // algorithm is the only thing left to refuse.
  options.algorithm_override = {'E', 'x'};
  r = verify(test_support::sign_base64(key, package, options));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "This signature algorithm is not supported by this implementation");
}

TEST_F(Signatures, ComparesTheKeyIdBeforeTheAlgorithm) {
  // Another key's signature says so whatever algorithm it names; only a signature
  // of this key gets as far as its algorithm.
  const TestKey other = TestKey::generate();
  struct Case {
    const TestKey* signer;
    std::array<std::uint8_t, 2> algorithm;
    std::string text;
  };
  const std::string different =
      "The signature was created with a different key than the one provided";
  const std::string unsupported =
      "This signature algorithm is not supported by this implementation";
  // `ED` and `Ed` are the two real tags, and even with them the other key is named as the cause.
  // The `ed` case shows that the tag is compared with regard to letter case.
  const std::vector<Case> cases = {
      {&other, {'E', 'x'}, different}, {&other, {0xff, 0xff}, different},
      {&other, {'E', 'D'}, different}, {&other, {'E', 'd'}, different},
      {&key, {'E', 'x'}, unsupported}, {&key, {'e', 'd'}, unsupported},
  };
  for (const auto& c : cases) {
    SignOptions options;
    options.algorithm_override = c.algorithm;
    auto r = verify(test_support::sign_base64(*c.signer, package, options));
    ASSERT_FALSE(r.ok());
    // The conversion to int prints the byte as a number; streamed directly it would appear as a
    // raw character.
    EXPECT_EQ(r.error(), c.text) << (c.signer == &key) << " " << int{c.algorithm[0]};
  }
}

TEST_F(Signatures, ProtectsTheTrustedComment) {
  const std::string file = test_support::sign_file(key, package);
  std::string tampered = file;
  // The searched text is 20 characters long and its replacement has the same length, so the file
  // stays well formed and only the signature over the comment can fail. The test relies on the
  // signer's default comment holding this timestamp: if it were not found, replace() would throw.
  tampered.replace(tampered.find("timestamp:1700000000"), 20, "timestamp:1700000001");
  auto r = verify(util::base64_encode(tampered));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), VERIFICATION_FAILED);
}

TEST_F(Signatures, AppliesTheSignedVersionRule) {
  struct Case {
    std::string comment;
    std::string offered;
    bool passes;
  };
  // A leading `v` is ignored on either side, but build metadata counts: `1.2.3+1` doesn't match
  // `1.2.3`, and `+01` doesn't match `+1`. A comment without a version part places no limit on the
  // offered version, which is why 9.9.9 passes.
  const std::vector<Case> cases = {
      {"timestamp:1\tversion:1.2.3", "1.2.3", true},
      {"timestamp:1\tversion:1.2.3", "v1.2.3", true},
      {"version:v1.2.3\tfile:x", "1.2.3", true},
      {"timestamp:1\tversion:1.2.3", "1.2.4", false},
      {"timestamp:1\tversion:1.2.3+1", "1.2.3", false},
      {"timestamp:1\tversion:1.2.3+01", "1.2.3+1", false},
      {"timestamp:1\tfile:x", "9.9.9", true},
      {"timestamp:1 version:1.2.3", "9.9.9", true},  // not a tab-separated part
      {"version:banana", "banana", true},            // unparsable: compared as text
      {"version:banana", "1.0.0", false},
      {"version:1.0.0\tversion:2.0.0", "1.0.0", true},  // the first part counts
  };
  for (const auto& c : cases) {
    SignOptions options;
    options.trusted_comment = c.comment;
    auto r = verify(test_support::sign_base64(key, package, options), c.offered);
    EXPECT_EQ(r.ok(), c.passes) << c.comment << " / " << c.offered;
    // The text is compared only when a refusal was both expected and given; a wrong outcome has
    // already been recorded by the check above.
    if (!c.passes && !r.ok()) {
      // Cuts the signed version out as raw text, since the message quotes it unnormalized, such as
      // `1.2.3+01`. In `timestamp:1\tversion:1.2.3` the marker is at 12, so the cut starts at 20.
      // No tab follows, so the length comes from npos and stays huge, and substr() stops at the
      // end of the string.
      const std::string signed_version = c.comment.substr(
          c.comment.find("version:") + 8,
          c.comment.find('\t', c.comment.find("version:")) - c.comment.find("version:") - 8);
      EXPECT_EQ(r.error(), "The update was signed for version " + signed_version +
                               " but the update endpoint announced version " + c.offered +
                               ". The endpoint response may have been tampered with to force "
                               "installing a different release.");
    }
  }
}

TEST_F(Signatures, RejectsTextThatIsNotASignatureFile) {
  // 33 is the character code of `!`, and it is the first symbol, hence offset 0.
  auto r = verify("!!!not base64");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid symbol 33, offset 0.");

  // This is valid Base64, so decoding gets past the first step and fails because the bytes are not
  // UTF-8. The message quotes the Base64 text as it was passed in.
  const std::string not_utf8 = util::base64_encode(std::string("\xff\xfe\x80", 3));
  r = verify(not_utf8);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The signature `" + not_utf8 +
                           "` could not be decoded: it must be the Base64 text of the package's "
                           "signature file");

  const std::string file = test_support::sign_file(key, package);
  // Most cases are one edit away from a valid file. The search for `trusted comment: ` first
  // matches inside `untrusted comment: `, so it is the opening line that loses its prefix and
  // becomes `uncomment: `. `AAAA` decodes to three bytes, so the signature line remains valid
  // Base64 but is too long.
  const std::vector<std::string> malformed = {
      "",
      "just one line\n",
      file.substr(file.find('\n') + 1),  // no untrusted comment
      std::string(file).replace(file.find("trusted comment: "), 17, "comment: "),  // wrong prefix
      file + "extra line\n",
      std::string(file).insert(file.find('\n') + 1, "AAAA"),  // signature line of wrong length
  };
  for (const auto& text : malformed) {
    r = verify(util::base64_encode(text));
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), "Invalid encoding in minisign data") << text;
  }
  // Carriage returns and a missing final newline are tolerated.
  std::string crlf;
  // Puts a carriage return before each newline, as a file saved with Windows line endings would
  // have.
  for (char ch : file) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  EXPECT_TRUE(verify(util::base64_encode(crlf)).ok());
  EXPECT_TRUE(verify(util::base64_encode(file.substr(0, file.size() - 1))).ok());
}

// --- cross-check with the minisign tool ------------------------------------

using test_support::read_file;
using test_support::write_file;

// Returns the status of the shell command, 0 on success, and discards its output. A command that
// can't be started also gives a nonzero status, so a nonzero result alone doesn't prove that the
// tool refused a signature.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(MinisignTool, AgreesWithOurVerifier) {
  test_support::TempDir dir;
  const std::string d = dir.path().string();
  // `-W` creates the key without a password, so the tool doesn't stop to ask for one. Requiring
  // success here also shows that the tool is installed, which the later checks for a nonzero
  // status depend on.
  ASSERT_EQ(run("minisign -G -W -p '" + d + "/k.pub' -s '" + d + "/k.key'"), 0);
  // The verifier takes the Base64 text of the whole key file, comment line included, not just the
  // key line.
  const std::string pub_b64 = util::base64_encode(read_file(d + "/k.pub"));
  std::string package(100000, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7 + 3);
  write_file(d + "/pkg.exe", package);
  const auto bytes = bytes_of(package);

  // Default (prehashed) and legacy signatures, with a version in the trusted comment.
  for (const std::string flags : {"", "-l"}) {
    ASSERT_EQ(run("minisign -S " + flags + " -s '" + d + "/k.key' -m '" + d +
                  "/pkg.exe' -t 'timestamp:5\tversion:0.3.0'"),
              0);
    const std::string sig = read_file(d + "/pkg.exe.minisig");
    const auto first_line_end = sig.find('\n');
    // The second line of the signature file is Base64 whose first two bytes are the algorithm tag.
    // Checking them confirms that the flag really produced the intended kind, so both verifier
    // paths are exercised.
    auto line = util::base64_decode(
        sig.substr(first_line_end + 1, sig.find('\n', first_line_end + 1) - first_line_end - 1));
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(std::string(line->begin(), line->begin() + 2), flags.empty() ? "ED" : "Ed");
    EXPECT_TRUE(verify_base64(pub_b64, util::base64_encode(sig), "0.3.0", bytes).ok()) << flags;
    // The trusted comment is signed for 0.3.0, so the same intact package must be refused when
    // offered as 0.3.1.
    auto r = verify_base64(pub_b64, util::base64_encode(sig), "0.3.1", bytes);
    EXPECT_FALSE(r.ok());

    // A package the tool rejects, we reject too.
    std::string changed = package;
    changed[500] ^= 0x40;
    write_file(d + "/changed.exe", changed);
    // The tool looks for the signature beside the package under the same name plus `.minisig`.
    // Overwriting is needed because the second round finds the copy left by the first.
    std::filesystem::copy_file(d + "/pkg.exe.minisig", d + "/changed.exe.minisig",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_NE(run("minisign -V -p '" + d + "/k.pub' -m '" + d + "/changed.exe'"), 0);
    r = verify_base64(pub_b64, util::base64_encode(sig), "0.3.0", bytes_of(changed));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), VERIFICATION_FAILED);
  }

  // A signature of ours verifies with the tool (key file and signature file formats).
  const TestKey ours = TestKey::generate();
  write_file(d + "/ours.pub", ours.public_key_file());
  for (bool prehashed : {true, false}) {
    SignOptions options;
    options.prehashed = prehashed;
    // Replaces the signature the tool wrote earlier; the package itself is unchanged on disk, so
    // it still matches `bytes`.
    write_file(d + "/pkg.exe.minisig", test_support::sign_file(ours, bytes, options));
    EXPECT_EQ(run("minisign -V -p '" + d + "/ours.pub' -m '" + d + "/pkg.exe'"), 0) << prehashed;
  }
  // A tampered trusted comment: both refuse.
  SignOptions options;
  std::string tampered = test_support::sign_file(ours, bytes, options);
  // The replacement keeps the length and the file's layout, so a refusal has to come from the
  // signature that covers the comment.
  tampered.replace(tampered.find("file:"), 5, "fil3:");
  write_file(d + "/pkg.exe.minisig", tampered);
  EXPECT_NE(run("minisign -V -p '" + d + "/ours.pub' -m '" + d + "/pkg.exe'"), 0);
  EXPECT_FALSE(
      verify_base64(ours.public_key_base64(), util::base64_encode(tampered), "0.3.0", bytes).ok());
}

}  // namespace
