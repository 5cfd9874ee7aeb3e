// A scan against data files searched through the index of their bytes: a data file replaced
// or written again while a scan runs is answered from its new bytes for every later file,
// from its own index, and the files checked before keep the answers of the old one.

#include "components/IndexedFile.h"
#include "tests/support/DataFileMaker.h"
#include "tests/support/ScanWindowFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using scantest::ScanWindowTest;

// The version the data file is now, once its index is ready.
std::shared_ptr<TIndexedFile> IndexedVersion(const std::string& windowsPath)
{
    TIndexedFile::TFoldTable fold;
    for (int c = 0; c < 256; ++c)
        fold[static_cast<std::size_t>(c)] = win::CharLowerByte(static_cast<unsigned char>(c));
    // The version is held while its index is built, however slow the build (a sanitizer's
    // build is): one let go ends its build.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::shared_ptr<TIndexedFile> version;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!version || !version->Current())
            version = TIndexedFile::Open(windowsPath, fold);
        if (version && version->WaitForIndex(10ms))
            return version;
    }
    return nullptr;
}

// Random texts of the lengths of those given, so that a data file of the one and of the other
// have the same size.
std::vector<std::string> OthersOfTheSameLengths(const std::vector<std::string>& texts, unsigned seed)
{
    static const char hex[] = "0123456789ABCDEF";
    std::mt19937 random(seed);
    std::vector<std::string> others;
    for (const std::string& text : texts) {
        std::string other(text.size(), '0');
        for (char& c : other)
            c = hex[random() % 16];
        others.push_back(other);
    }
    return others;
}

class DataFileIndex : public ScanWindowTest {
protected:
    void SetUp() override
    {
        ScanWindowTest::SetUp();
        WriteHeuristicsDatabase(Folder(), {"no such pattern"});
        Form4->CheckBox1.SetChecked(false);
        Form4->RadioButton3.SetChecked(true);
    }
};

} // namespace

TEST_F(DataFileIndex, ADataFileChangedDuringAScanIsAnsweredFromItsNewBytes)
{
    std::vector<std::string> contents, digests, windows;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        contents.push_back(Content(700, seed));
        digests.push_back(DigestTextOf(contents.back()));
        for (const std::string& window : WindowTextsOf(contents.back()))
            windows.push_back(window);
    }
    const std::vector<std::string> filler = OthersOfTheSameLengths(std::vector<std::string>(3000, digests[0]), 5);
    auto withFiller = [&filler](std::vector<std::string> texts) {
        texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(texts.size() / 2), filler.begin(), filler.end());
        return texts;
    };
    const struct {
        const char* what;
        bool knownBefore;
        bool replaced; // by another file, or else written again in place
    } cases[] = {
        {"known before, replaced by a file that does not know them", true, true},
        {"unknown before, replaced by a file that knows them", false, true},
        {"known before, written again not knowing them", true, false},
        {"unknown before, written again knowing them", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = std::string("scan-") + (c.knownBefore ? "k" : "u") + (c.replaced ? "r" : "w");
        for (std::size_t i = 0; i < contents.size(); ++i)
            drives_.MakeFile('C', folder + "/f" + std::to_string(i), contents[i]);
        // Of the same size in both forms, so that only the bytes tell them apart.
        const std::vector<std::string> knownDigests = withFiller(digests), knownWindows = withFiller(windows);
        const std::vector<std::string> otherDigests = withFiller(OthersOfTheSameLengths(digests, 6));
        const std::vector<std::string> otherWindows = withFiller(OthersOfTheSameLengths(windows, 7));
        auto write = [&](bool known, bool replace) {
            const std::string suffix = replace ? ".new" : "";
            WriteDataFile(Folder(), DigestDatabase + suffix, CodedEntries(known ? knownDigests : otherDigests));
            WriteDataFile(Folder(), WindowDatabase + suffix, CodedEntries(known ? knownWindows : otherWindows));
            for (const char* name : {DigestDatabase, WindowDatabase}) {
                const std::string path = Folder() + "/" + name;
                if (replace) {
                    ASSERT_EQ(std::rename((path + suffix).c_str(), path.c_str()), 0);
                }
            }
        };
        write(c.knownBefore, false);
        const std::shared_ptr<TIndexedFile> digestsBefore = IndexedVersion(DataFilePath(DigestDatabase));
        const std::shared_ptr<TIndexedFile> windowsBefore = IndexedVersion(DataFilePath(WindowDatabase));
        ASSERT_TRUE(digestsBefore && windowsBefore);

        TForm3& form = MakeForm<TForm3>();
        int checked = 0;
        form.ff.OnMatch = [&](TObject* sender) {
            form.ffMatch(sender);
            if (++checked != 1)
                return;
            // The first file's window lookups run on their workers: they end before the change.
            form.WaitForWorkers();
            write(!c.knownBefore, c.replaced);
            // The later files are answered from the new version's own index.
            EXPECT_NE(IndexedVersion(DataFilePath(DigestDatabase)), nullptr);
            EXPECT_NE(IndexedVersion(DataFilePath(WindowDatabase)), nullptr);
        };
        Scan(drives_.Windows('C', folder));
        form.WaitForWorkers();
        ASSERT_EQ(checked, 3);
        // A known file gets its digest hit and one hit for each of its eight windows.
        EXPECT_EQ(form.InfectedCount, c.knownBefore ? 9 : 2 * 9);
    }
}

int main(int argc, char** argv)
{
    return scantest::RunInOwnProgramFolder(argc, argv);
}
