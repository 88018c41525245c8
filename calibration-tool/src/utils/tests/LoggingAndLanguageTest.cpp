/*
 * Checks two helpers through their visible effects: error texts passed to logToolboxError are read
 * back from an appender on the root logger, and language files loaded by loadLanguageFile are read
 * back through juce::translate. Both effects are process-wide, in the root logger's appenders and
 * in JUCE's current mappings, so the capture's destructor and the fixture's TearDown clear them
 * before the next test.
 */
#include "utils/language/LanguageFile.h"
#include "utils/logging/ToolboxErrorSink.h"

#include "utils/testsupport/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <mutex>

namespace
{
/** Keeps the messages that reach the root logger while it exists. */
class CapturingAppender : public log4cplus::Appender
{
public:
    // log4cplus needs destructorImpl() called from the most derived destructor, while this class's
    // close() can still be reached; in the base destructor the virtual call would come too late.
    ~CapturingAppender() override { destructorImpl(); }
    void close() override {}

    std::vector<std::pair<log4cplus::LogLevel, std::string>> events;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        events.emplace_back(event.getLogLevel(), event.getMessage());
    }
};

class RootLoggerCapture
{
public:
    RootLoggerCapture() : appender(new CapturingAppender())
    {
        // The shared pointer made here takes ownership, so the raw pointer stays valid only while
        // the root logger holds the appender, that is until the destructor below removes it.
        root.addAppender(log4cplus::SharedAppenderPtr(appender));
    }
    ~RootLoggerCapture() { root.removeAllAppenders(); }
    CapturingAppender& captured() { return *appender; }
    log4cplus::Logger root = log4cplus::Logger::getRoot();

private:
    CapturingAppender* appender; // owned by the root logger
};

TEST(ToolboxErrorSink, FormatsCutsTo999CharactersAndHonoursTheLevel)
{
    log4cplus::initialize();
    RootLoggerCapture capture;
    capture.root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);

    logToolboxError(nullptr, "otb_alloc failed size=%llu (max %llu bytes, current %llu)", 64ull, 128ull,
                    32ull);
    const std::string longText(1500, 'x');
    logToolboxError(nullptr, "%s", longText.c_str());
    // FATAL lies above ERROR, so the next call must leave no event; the count of two below proves
    // it.
    capture.root.setLogLevel(log4cplus::FATAL_LOG_LEVEL);
    logToolboxError(nullptr, "not written");

    const auto& events = capture.captured().events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, log4cplus::ERROR_LOG_LEVEL);
    EXPECT_EQ(events[0].second, "otb_alloc failed size=64 (max 128 bytes, current 32)");
    EXPECT_EQ(events[1].second, std::string(999, 'x'));
}

class LanguageFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder.getChildFile("assets/languages/en_us_generated.txt").create();
        folder.getChildFile("assets/languages/en_us_generated.txt")
            .replaceWithText("language: English\ncountries: us\n\n\"Greeting\" = \"Hello\"\n");
        folder.getChildFile("assets/languages/fr_fr_generated.txt")
            .replaceWithText("language: French\ncountries: fr\n\n\"Greeting\" = \"Bonjour\"\n");
    }
    void TearDown() override
    {
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        folder.deleteRecursively();
    }

    juce::File folder = testsupport::createTemporaryFolder("velumo-lang");
};

TEST_F(LanguageFile, LoadsTheFileOfTheLowerCaseName)
{
    loadLanguageFile("fr_FR_generated", assetFolderOpener(folder));
    EXPECT_EQ(juce::translate("Greeting"), "Bonjour");
    EXPECT_EQ(juce::translate("greeting"), "Bonjour") << "keys compare without regard to case";
    EXPECT_EQ(juce::translate("Missing"), "Missing");
}

TEST_F(LanguageFile, MissingLanguageFallsBackToEnglish)
{
    loadLanguageFile("de_DE_generated", assetFolderOpener(folder));
    EXPECT_EQ(juce::translate("Greeting"), "Hello");
}

TEST_F(LanguageFile, NoFileAtAllLeavesTheCurrentTable)
{
    // French is loaded first so that there is a table to keep. The second opener points at a
    // folder that was not created, so neither the German file nor the English fallback can be
    // found.
    loadLanguageFile("fr_FR_generated", assetFolderOpener(folder));
    loadLanguageFile("de_DE_generated", assetFolderOpener(folder.getChildFile("empty")));
    EXPECT_EQ(juce::translate("Greeting"), "Bonjour");
}
} // namespace
