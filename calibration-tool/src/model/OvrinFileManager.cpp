/*
 * Guards the current document pointer with a mutex and creates the document lazily, in getDocument
 * alone.
 */
#include "model/OvrinFileManager.h"

namespace ovrin
{
OvrinFileManager::OvrinFileManager() = default;

OvrinFileManager::~OvrinFileManager() = default;

OvrinDocument::Ptr OvrinFileManager::getDocument()
{
    const std::lock_guard<std::mutex> guard(documentLock);
    // Check and creation run under one lock, so concurrent first calls share one document; its
    // constructor must not call back here.
    if (document == nullptr)
        document = new OvrinDocument();
    return document;
}

OvrinDocument::Ptr OvrinFileManager::getCurrentDocument() const
{
    const std::lock_guard<std::mutex> guard(documentLock);
    return document;
}

void OvrinFileManager::setDocument(OvrinDocument::Ptr newDocument)
{
    OvrinDocument::Ptr previous;
    {
        const std::lock_guard<std::mutex> guard(documentLock);
        previous = std::exchange(document, std::move(newDocument));
    }
    // previous is released here, outside the lock.
}
} // namespace ovrin
