#pragma once

#include "model/OvrinDocument.h"
#include "utils/singleton/OvrinSingleton.h"

#include <mutex>

namespace ovrin
{
/** The document manager: owns the current project document and creates it on first use. */
class OvrinFileManager : public Ovrin::Singleton<OvrinFileManager>
{
public:
    ~OvrinFileManager() override;

    /** The current document, created when the manager holds none. Any thread; the first call happens on
        the message thread at start-up. */
    OvrinDocument::Ptr getDocument();

    /** The current document, or null when none has been created yet; never creates one. Any thread. */
    OvrinDocument::Ptr getCurrentDocument() const;

    /** Makes the given document current, releasing the previous one. */
    void setDocument(OvrinDocument::Ptr newDocument);

private:
    friend class Ovrin::Singleton<OvrinFileManager>;
    OvrinFileManager();

    mutable std::mutex documentLock;
    OvrinDocument::Ptr document;
};
} // namespace ovrin
