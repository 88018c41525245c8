/*
 * Checks the filter file encryption, the RSA-protected strings, the configuration parser and the
 * machine identifier reader. Filter output is compared with what the openssl and gzip command line
 * tools recover from it, so a mistake shared by the project's own encrypting and decrypting code
 * would still show. Key material comes from a process-wide configuration file that the fixture
 * selects before each test and resets afterwards. Some tests switch that file midway to provoke
 * failures, so the order of those calls matters.
 */
#include "utils/config/AppConfiguration.h"
#include "utils/crypto/Encryption.h"
#include "utils/crypto/MachineIdentifier.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace enc = ovrin::encryption;

namespace
{
const juce::File testData =
    juce::File(VELUMO_SOURCE_DIR).getChildFile("calibration-tool/src/utils/tests/data");

// The selected configuration is shared by the whole process, so TearDown resets it to keep one
// test's choice from reaching the next.
class Encryption : public testing::Test
{
protected:
    void SetUp() override { AppConfiguration::useFile(testData.getChildFile("crypto-test.conf")); }
    void TearDown() override { AppConfiguration::useFile(juce::File()); }

    // The attribute holds a two-byte UTF-8 character, so a wrong text encoding changes the
    // deciphered bytes.
    static juce::XmlElement sampleElement()
    {
        juce::XmlElement root("Ovrin");
        root.setAttribute("version", 3);
        auto* filter = root.createNewChildElement("Filter");
        filter->setAttribute("name", juce::String::fromUTF8("Wohnzimmer \xc3\xa4"));
        filter->addTextElement("0.125 -0.5 1e-05");
        return root;
    }

    // A space, not a line break, separates the XML declaration from the root element, so the whole
    // document is one line.
    static std::string expectedText()
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " +
               sampleElement()
                   .toString(juce::XmlElement::TextFormat().singleLine().withoutHeader())
                   .toStdString();
    }

    static juce::String materialHex() { return AppConfiguration::get("test.keyMaterialHex"); }

    /** Writes the filter file into a fresh file and returns its text. */
    static juce::String writeFilter(const juce::String& keyText, bool expectSuccess = true)
    {
        juce::TemporaryFile file(".flt");
        {
            // The inner scope destroys the stream, which flushes and closes it before the file is
            // read back.
            juce::FileOutputStream out(file.getFile());
            // EXPECT is used in these helpers because ASSERT returns without a value, which does
            // not compile in a function that returns a string.
            EXPECT_EQ(enc::encryptStream(sampleElement(), out, keyText), expectSuccess);
        }
        return file.getFile().loadFileAsString();
    }

    /** Deciphers a filter file with openssl and gzip, independently of Crypto++. */
    static std::string decipherWithOpenssl(const juce::String& filterText, const juce::String& keyHex)
    {
        juce::MemoryOutputStream body;
        // The :1: marker is not part of the Base64 body and must be cut off before decoding.
        EXPECT_TRUE(
            juce::Base64::convertFromBase64(body, filterText.fromFirstOccurrenceOf(":1:", false, false)));
        juce::TemporaryFile in(".bin");
        EXPECT_TRUE(in.getFile().replaceWithData(body.getData(), body.getDataSize()));
        // The IV is the 16 bytes that start halfway through the key material. With 64 hex digits,
        // for example, it would be digits 32 to 63.
        const auto iv = materialHex().substring(materialHex().length() / 2, materialHex().length() / 2 + 32);
        juce::ChildProcess process;
        const juce::String pipeline = "openssl enc -d -aes-128-ofb -K " + keyHex + " -iv " + iv + " -in '" +
                                      in.getFile().getFullPathName() + "' | gzip -dc";
        // The command goes through sh because ChildProcess starts a single program and does not
        // interpret the pipe itself.
        EXPECT_TRUE(process.start(juce::StringArray{"sh", "-c", pipeline}, juce::ChildProcess::wantStdOut));
        // Reading to the end of the output comes first, so that the exit code is asked for once
        // the pipeline has finished writing. That code is the one of gzip, the last command.
        const auto out = process.readAllProcessOutput();
        EXPECT_EQ(process.getExitCode(), 0u);
        return out.toStdString();
    }
};

TEST_F(Encryption, FilterFileDecipheredByOpensslAndGzipGivesTheOneLineXml)
{
    const juce::String key = "00112233445566778899aabbccddeeff";
    const auto text = writeFilter(key);
    ASSERT_TRUE(text.startsWith(":1:"));
    // Restricting the body to the Base64 alphabet also rules out line breaks and a trailing
    // newline.
    EXPECT_TRUE(
        text.substring(3).containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="));
    EXPECT_EQ(decipherWithOpenssl(text, key), expectedText());
}

// Whole files are compared, which works because equal keys, IV and input give identical output.
TEST_F(Encryption, KeyTextIsReadAsHexPairsSkippingOtherCharacters)
{
    EXPECT_EQ(writeFilter("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"),
              writeFilter("00112233445566778899aabbccddeeff"));
    // Digits beyond the first 16 bytes do not count.
    EXPECT_EQ(writeFilter("00112233445566778899aabbccddeeff0102"),
              writeFilter("00112233445566778899aabbccddeeff"));
}

TEST_F(Encryption, KeyTextWithoutDigitsUsesTheKeyMaterialAndIsTheStreamScheme)
{
    // With no digits in the key text, the first 16 bytes of the key material, 32 hex digits, serve
    // as the key.
    const auto text = writeFilter("");
    EXPECT_EQ(decipherWithOpenssl(text, materialHex().substring(0, 32)), expectedText());

    juce::String plain;
    // decryptStream expects the body without its three-character marker.
    ASSERT_TRUE(enc::decryptStream(plain, text.substring(3)));
    EXPECT_EQ(plain.toStdString(), expectedText());
}

// Ten digits give 5 bytes where 16 are needed. The call must fail before writing anything, not pad
// the key.
TEST_F(Encryption, ShortKeyTextFailsWithoutOutput)
{
    EXPECT_TRUE(writeFilter("0011223344", false).isEmpty());
}

TEST_F(Encryption, FailedWriteReportsFalse)
{
    // On Linux /dev/full opens normally but refuses writes as if the disk were full. The short
    // text fits in the stream's buffer, so the error appears only when the buffer is flushed.
    juce::FileOutputStream full(juce::File("/dev/full"));
    ASSERT_FALSE(full.failedToOpen());
    EXPECT_FALSE(enc::encryptStream(sampleElement(), full, "00112233445566778899aabbccddeeff"));
}

TEST_F(Encryption, FilterFileIsReplacedOnlyByACompleteFile)
{
    // TemporaryFile merely supplies a unique path here, which is then created as a directory.
    const juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    const auto target = folder.getFile().getChildFile("filters.flt");
    ASSERT_TRUE(target.replaceWithText("previous"));

    AppConfiguration::useFile(juce::File()); // no key material: the write must fail
    AppConfiguration::useFile(testData.getChildFile("missing.conf"));
    EXPECT_FALSE(enc::writeFilterFile(sampleElement(), target, "00112233445566778899aabbccddeeff"));
    EXPECT_EQ(target.loadFileAsString(), "previous");
    // One entry means the failed write left no partial file beside the target.
    EXPECT_EQ(folder.getFile().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    AppConfiguration::useFile(testData.getChildFile("crypto-test.conf"));
    EXPECT_TRUE(enc::writeFilterFile(sampleElement(), target, "00112233445566778899aabbccddeeff"));
    EXPECT_TRUE(target.loadFileAsString().startsWith(":1:"));
    EXPECT_EQ(folder.getFile().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    // The target is a regular file, so no folder can exist beneath it and the write must report
    // false.
    EXPECT_FALSE(enc::writeFilterFile(sampleElement(), target.getChildFile("not-a-folder/x.flt"), ""));
}

TEST_F(Encryption, DecryptStreamOfEmptyInputNeedsNoKeyMaterial)
{
    AppConfiguration::useFile(testData.getChildFile("missing.conf"));
    // The stale text proves that empty input clears the result instead of leaving it untouched.
    juce::String plain = "stale";
    EXPECT_TRUE(enc::decryptStream(plain, {}));
    EXPECT_TRUE(plain.isEmpty());
    // Missing key material is reported by an exception, whereas bad input gives a false result.
    EXPECT_THROW(enc::decryptStream(plain, "AAAA"), enc::Exception);
}

// Key material is available here, so the false results come from the input itself; the second text
// lies outside the Base64 alphabet.
TEST_F(Encryption, MalformedOrForeignStreamGivesFalse)
{
    juce::String plain;
    EXPECT_FALSE(enc::decryptStream(plain, "bm90IGEgZ3ppcCBzdHJlYW0gYXQgYWxs"));
    EXPECT_FALSE(enc::decryptStream(plain, "!!!"));
}

TEST_F(Encryption, RsaOaepRoundTripWithOpensslKeys)
{
    std::string material;
    // The key is the first argument and the ciphertext the second, both Base64 text from the
    // configuration. Only decryption runs here.
    ASSERT_TRUE(enc::rsaDecryptBase64(AppConfiguration::get(enc::keyMaterialKeyName).toStdString(),
                                      AppConfiguration::get(enc::keyMaterialName).toStdString(), material));
    // A group size of 0 makes toHexString omit spaces, so the result can be compared with the
    // configured digits.
    EXPECT_EQ(juce::String::toHexString(material.data(), static_cast<int>(material.size()), 0),
              materialHex());

    // The wrong key, a truncated ciphertext and garbage all fail without throwing.
    EXPECT_FALSE(enc::rsaDecryptBase64(AppConfiguration::get(enc::hiddenStringKeyName).toStdString(),
                                       AppConfiguration::get(enc::keyMaterialName).toStdString(), material));
    EXPECT_FALSE(enc::rsaDecryptBase64(
        AppConfiguration::get(enc::keyMaterialKeyName).toStdString(),
        AppConfiguration::get(enc::keyMaterialName).substring(0, 100).toStdString(), material));
    EXPECT_FALSE(enc::rsaDecryptBase64("AAAA", "AAAA", material));
}

TEST_F(Encryption, HiddenStringsDecipherConcurrently)
{
    const auto expected = AppConfiguration::get("test.hiddenPlain");
    // The configuration name carries a hidden. prefix, while getHiddenString takes the role
    // without it.
    const auto hidden = AppConfiguration::get("hidden.dspServiceLocation");
    EXPECT_EQ(enc::getHiddenString("dspServiceLocation"), expected);

    std::vector<std::thread> threads;
    std::atomic<int> correct{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&]
            {
                // Eight threads making 20 attempts each must give 160 matches. Failures are
                // counted atomically by omission and checked after the joins, which also keep the
                // captured locals alive long enough.
                for (int i = 0; i < 20; ++i)
                {
                    juce::String plain;
                    if (enc::decryptHiddenString(plain, hidden) && plain == expected)
                        ++correct;
                }
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(correct.load(), 160);
}

TEST_F(Encryption, ForeignHiddenStringOrMissingKeyGivesAnErrorResult)
{
    juce::String plain = "stale";
    // After these failures the earlier stale text must be gone, so callers never see an old value
    // as a result.
    EXPECT_FALSE(enc::decryptHiddenString(plain, AppConfiguration::get(enc::keyMaterialName))); // wrong size
    EXPECT_FALSE(enc::decryptHiddenString(plain, "not base64 at all"));
    EXPECT_TRUE(plain.isEmpty());
    EXPECT_TRUE(enc::getHiddenString("noSuchRole").isEmpty());
}

// This test does not use the fixture, so it selects the absent file and resets the configuration
// itself.
TEST(EncryptionWithoutConfiguration, HiddenStringFailsCleanly)
{
    AppConfiguration::useFile(juce::File("/nonexistent/velumo.conf"));
    juce::String plain;
    EXPECT_FALSE(enc::decryptHiddenString(plain, "AAAA"));
    AppConfiguration::useFile(juce::File());
}

TEST(AppConfiguration, ParsesNameValueLines)
{
    // A line splits at its first equals sign and is trimmed, so " a = b=c " yields a with b=c. The
    // comment, the line without a sign and the one with an empty name are dropped, and names
    // differing in case stay separate, leaving three.
    const auto values =
        AppConfiguration::parse("# comment\n\n a = b=c \nnoequals\nKey=Upper\nkey=lower\n=x\n");
    EXPECT_EQ(values["a"], "b=c");
    EXPECT_EQ(values["Key"], "Upper");
    EXPECT_EQ(values["key"], "lower");
    EXPECT_EQ(values.size(), 3);
}

TEST(MachineIdentifier, ReadsTheFirstUsableCandidate)
{
    const juce::TemporaryFile empty, bogus, good;
    ASSERT_TRUE(empty.getFile().replaceWithText("\n"));
    ASSERT_TRUE(bogus.getFile().replaceWithText("not an id; rm -rf /\n"));
    ASSERT_TRUE(good.getFile().replaceWithText("3d1219c7c4c5404aaa1f6d2a48adfda4\n"));
    // The absent file, the blank one and the one with unsuitable text are passed over in turn; the
    // fourth is returned without its line break.
    EXPECT_EQ(readMachineIdentifier(
                  {juce::File("/nonexistent/id"), empty.getFile(), bogus.getFile(), good.getFile()}),
              "3d1219c7c4c5404aaa1f6d2a48adfda4");
    EXPECT_TRUE(readMachineIdentifier({empty.getFile()}).isEmpty());
}
} // namespace
