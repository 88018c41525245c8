/*
 * Covers how the system locale is chosen, how language files are parsed and installed, and which
 * files the resource manager extracts. Locale cases set environment variables and compare the
 * resulting name. The language tests load a file into JUCE's global mappings and read it back
 * through translate, which returns the key itself when there is no entry. A temporary home folder
 * receives whatever is extracted.
 */
#include "utils/assets/ResourceManager.h"
#include "utils/language/LanguageFile.h"
#include "utils/testsupport/TemporaryHome.h"
#include "utils/text/ResultNames.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// A null pointer means the variable is unset, while an empty string means it is set without
// content; the two must lead to the same choice.
struct LocaleCase
{
    const char* name;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* expected;
};

class SystemLocale : public testing::TestWithParam<LocaleCase>
{
protected:
    static void set(const char* variable, const char* value)
    {
        if (value == nullptr)
            unsetenv(variable);
        else
            setenv(variable, value, 1);
    }
};

TEST_P(SystemLocale, FirstSetVariableDecides)
{
    // Environment changes outlast a test, so all three variables are set or cleared for each case.
    const auto& c = GetParam();
    set("LC_ALL", c.lcAll);
    set("LC_MESSAGES", c.lcMessages);
    set("LANG", c.lang);
    EXPECT_EQ(systemLanguageName(), c.expected);
}

// The encoding and modifier are cut off, so it_IT.UTF-8@euro becomes it_IT. A C locale in LC_ALL
// still decides and gives en_US even though LANG names German.
INSTANTIATE_TEST_SUITE_P(
    Variables, SystemLocale,
    testing::Values(LocaleCase{"LangOnly", nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
                    LocaleCase{"MessagesBeforeLang", nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR"},
                    LocaleCase{"AllBeforeEverything", "sv_SE", "fr_FR", "de_DE", "sv_SE"},
                    LocaleCase{"EmptyIsUnset", "", "", "it_IT.UTF-8@euro", "it_IT"},
                    LocaleCase{"PosixIsEnglish", "C.UTF-8", nullptr, "de_DE", "en_US"},
                    LocaleCase{"NothingIsEnglish", nullptr, nullptr, nullptr, "en_US"},
                    LocaleCase{"OddCharactersAreEnglish", nullptr, nullptr, "../../etc", "en_US"}),
    [](const testing::TestParamInfo<LocaleCase>& info) { return info.param.name; });

class ShippedLanguageFile : public testing::Test
{
protected:
    // The mappings are global to JUCE, so they are cleared to keep one test's language out of the
    // next. Passing null also deletes the installed table.
    void TearDown() override { juce::LocalisedStrings::setCurrentMappings(nullptr); }

    // Declared before the JUCE initialiser, so the temporary home is in place first and is removed
    // last.
    testsupport::TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F(ShippedLanguageFile, EnglishFileLoadsWithEveryGroupOfTexts)
{
    loadLanguageFile("en_US_generated");
    const auto* table = juce::LocalisedStrings::getCurrentMappings();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getLanguageName(), "English");
    EXPECT_EQ(table->getCountryCodes(), juce::StringArray({"en", "us"}));
    EXPECT_EQ(table->getMappings().size(), 257);

    // An untranslated key comes back unchanged, so inequality proves that each code from 1 to 13
    // has a text.
    for (int code = 1; code <= 13; ++code)
        EXPECT_NE(juce::translate(resultName(code)), resultName(code)) << code;
    EXPECT_EQ(juce::translate("CHECKREC_REC_LEVEL_TOO_LOW"), "Recording level is too low");
    EXPECT_EQ(juce::translate("GENERAL_MEM_ALLOC_ERR"),
              "There was a memory allocation error. \n Error code: GENERAL_MEM_ALLOC_ERR");
    // This key has no entry in the file, so it is returned as it stands.
    EXPECT_EQ(juce::translate("ESTIMATEFILTERDELAYGAIN_MEM_ALLOC_ERR"),
              "ESTIMATEFILTERDELAYGAIN_MEM_ALLOC_ERR");
    // The escape in the file must arrive as a real line break.
    EXPECT_EQ(juce::translate("Step_1"), "Select your\nlistening area");
    EXPECT_EQ(juce::translate("System Config"), "Halvex_SoundSystemConfigHelpText_EN.html");
    EXPECT_EQ(juce::translate("FSButtonText"), "Tahoma.ttf;12.0;ff000000");
}

TEST_F(ShippedLanguageFile, MissingKeysShowThemselvesAndCaseDoesNotMatter)
{
    // The lower-case name must find the same file as en_US_generated.
    loadLanguageFile("en_us_generated");
    EXPECT_EQ(juce::translate("velumo_io::Result_kOk"), "velumo_io::Result_kOk");
    EXPECT_EQ(juce::translate("Load messages"), "Load messages");
    EXPECT_EQ(juce::translate("checkrec_rec_level_too_low"), "Recording level is too low");
}

TEST_F(ShippedLanguageFile, LocaleWithoutAFileFallsBackToEnglish)
{
    loadLanguageFile("fr_FR_generated");
    ASSERT_NE(juce::LocalisedStrings::getCurrentMappings(), nullptr);
    EXPECT_EQ(juce::translate("SC_Initializing"), "Initializing...");
}

TEST_F(ShippedLanguageFile, EscapesAndMalformedLinesOfAnotherFile)
{
    // Combines a byte order mark, mixed line endings, a section heading, escaped quotes and broken
    // entries. The last line ends in a lone carriage return.
    const std::string text = "\xef\xbb\xbflanguage: Test\r\n"
                             "countries: xx \"y y\"\r\n"
                             "Section\r\n=======\r\n"
                             "\"quote \\\" key\" = \"tab\\there \\'single\\'\";\r\n"
                             "\"empty\" = \"\"\r\n"
                             "\"unterminated = \"x\r\n"
                             "\"no text\" = \r\n"
                             "\"\r\n"
                             "\"later\" = \"first\"\n"
                             "\"LATER\" = \"second\"\r";
    const AssetEntryOpener opener = [&](const juce::String& entry) -> std::unique_ptr<juce::InputStream>
    {
        // Answers to the lower-case path alone, so XX_Test is found only if the loader lowers the
        // name.
        if (entry != "assets/languages/xx_test.txt")
            return nullptr;
        return std::make_unique<juce::MemoryInputStream>(text.data(), text.size(), true);
    };
    loadLanguageFile("XX_Test", opener);
    const auto* table = juce::LocalisedStrings::getCurrentMappings();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getLanguageName(), "Test");
    EXPECT_EQ(juce::translate("quote \" key"), "tab\there 'single'");
    // An entry with empty text is treated as missing, so its key is shown.
    EXPECT_EQ(juce::translate("empty"), "empty");
    EXPECT_EQ(juce::translate("later"), "second");
    EXPECT_EQ(juce::translate("unterminated = "), "unterminated = ");
    // Just the quote entry and later survive. LATER shares the latter's key because case is
    // ignored, and its text, coming last, wins.
    EXPECT_EQ(table->getMappings().size(), 2);
}

TEST_F(ShippedLanguageFile, ArchiveCreationExtractsHelpPagesAndTheMakersCalibrationFiles)
{
    // Creating the instance is what triggers the extraction, so it must happen before the folder
    // is searched.
    ResourceManager::getInstance();
    const auto root = home.getFolder();
    juce::Array<juce::File> html, calibration;
    for (const auto& entry : juce::RangedDirectoryIterator(root, true, "*", juce::File::findFiles))
    {
        // Only the immediate parent folder's name is compared, so files in subfolders of HTML are
        // not counted.
        if (entry.getFile().getParentDirectory().getFileName() == "HTML")
            html.add(entry.getFile());
        if (entry.getFile().getParentDirectory().getFileName() == "MicCalFiles")
            calibration.add(entry.getFile());
    }
    EXPECT_EQ(html.size(), 32);
    ASSERT_EQ(calibration.size(), 2);
    for (const auto& file : calibration)
        EXPECT_TRUE(file.getFileName().startsWith("Halvex"));
    ResourceManager::getInstance(true);
}
} // namespace
