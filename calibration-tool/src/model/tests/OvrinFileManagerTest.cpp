/*
 * Checks that the shared manager creates its document on demand, that a real title change raises
 * the modified flag, and that reference counts decide how long a replaced document lives.
 */
#include "model/OvrinFileManager.h"

#include <gtest/gtest.h>

namespace
{
class DocumentManager : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F(DocumentManager, CreatesTheDocumentOnFirstUseOnly)
{
    auto* manager = ovrin::OvrinFileManager::getInstance();
    // Asked before getDocument, which creates the document and would hide one created here.
    EXPECT_EQ(manager->getCurrentDocument(), nullptr) << "asking whether there is one creates none";

    const auto document = manager->getDocument();
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(manager->getDocument(), document);
    EXPECT_EQ(document->getDocumentTitle(), "OvrinProject_1");
    EXPECT_FALSE(document->isModified());
}

TEST_F(DocumentManager, TitleChangeMarksModifiedUntilCleared)
{
    const auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    document->setTitle("OvrinProject_1");
    EXPECT_FALSE(document->isModified()) << "the same title is no change";
    document->setTitle("Living room");
    EXPECT_TRUE(document->isModified());
    document->setModified(false);
    EXPECT_FALSE(document->isModified());
}

TEST_F(DocumentManager, ReplacedDocumentLivesOnWhileSomeoneHoldsIt)
{
    auto* manager = ovrin::OvrinFileManager::getInstance();
    // Holding this reference keeps the first document alive once the manager drops it.
    const auto first = manager->getDocument();
    ovrin::OvrinDocument::Ptr second(new ovrin::OvrinDocument());
    manager->setDocument(second);
    EXPECT_EQ(manager->getDocument(), second);
    EXPECT_EQ(first->getReferenceCount(), 1) << "only this test holds the old one now";

    // Passing true destroys the manager, and with it the second reference to the document.
    ovrin::OvrinFileManager::getInstance(true);
    EXPECT_EQ(second->getReferenceCount(), 1) << "destroying the manager releases its document";
}
} // namespace
