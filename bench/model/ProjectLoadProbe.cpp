// Writes project files built to make the loader hold long runs of text, and loads a project file
// once, so that a memory and time measurement (/usr/bin/time -v, see project-load-memory.sh) sees
// one load alone:
//   velumo_project_load_probe write <folder>   writes letter-run.oprj, attribute-run.oprj and
//                                              broken-blanks.oprj, each 760 MiB of text compressed,
//                                              and zero-vectors.oprj, every vector of a project
//                                              with 3 * 2^20 zero samples (14 runs, 227 MiB of text)
//   velumo_project_load_probe load <file>      loads it as the application does and prints the
//                                              outcome and the wall time

#include "model/OvrinDocument.h"
#include "model/ProjectTextScanner.h"
#include "model/tests/PiecewiseText.h"
#include "streams/IProgressCallback.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace
{
constexpr uint64_t textBytes = uint64_t(760) << 20;

struct NoProgress : ovrin::IProgressCallback
{
    void progress(double) override {}
};

int write(const juce::File& folder)
{
    const auto base = juce::File(VELUMO_SOURCE_DIR "/calibration-tool/src/model/tests/data/document_v3.xml")
                          .loadFileAsString()
                          .toStdString();
    if (base.empty() || !folder.createDirectory())
        return 2;
    const projecttest::HostileTexts texts{base};
    constexpr uint64_t blanks = ovrin::ProjectTextScanner::maxBlankRun - 1;
    const std::pair<const char*, std::vector<projecttest::TextPiece>> files[] = {
        {"letter-run.oprj", texts.letterRunBeforeATag(textBytes - base.size())},
        {"attribute-run.oprj", texts.letterRunInAnAttributeValue(textBytes - base.size())},
        {"broken-blanks.oprj", texts.blankRunsBrokenByLetters(textBytes / (blanks + 1), blanks)},
        {"zero-vectors.oprj", texts.everyVectorLong(uint64_t(3) << 20)}};
    for (const auto& [name, pieces] : files)
    {
        const auto file = folder.getChildFile(name);
        file.deleteFile();
        juce::FileOutputStream out(file);
        if (out.failedToOpen())
            return 2;
        projecttest::writeCompressed(pieces, out);
        out.flush();
        std::printf("%s: %lld bytes\n", file.getFullPathName().toRawUTF8(),
                    static_cast<long long>(file.getSize()));
    }
    return 0;
}

int load(const juce::File& file)
{
    ovrin::OvrinDocument::Ptr document(new ovrin::OvrinDocument());
    NoProgress progress;
    const auto start = std::chrono::steady_clock::now();
    const auto result = document->loadDocument(file, &progress);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("%s: %s, %.2f s\n", file.getFileName().toRawUTF8(),
                result.wasOk() ? "loaded" : result.getErrorMessage().toRawUTF8(), seconds.count());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s write <folder> | load <file>\n", argv[0]);
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const std::string command = argv[1];
    const auto path = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
    if (command == "write")
        return write(path);
    if (command == "load")
        return load(path);
    std::fprintf(stderr, "unknown command %s\n", argv[1]);
    return 2;
}
