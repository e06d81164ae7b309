// The file layer's contract, as every system's layer must keep it: openings
// that fail say what is missing, reads at positions are whole, a replacement
// takes its target's place only when committed and leaves nothing behind
// otherwise, and identities tell files apart. The same tests hold the
// Windows layer to it under Wine.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <vector>

#include "core/files/localfiles.h"
#include "core/floor/failure.h"
#include "tests/support/audiofixtures.h"

namespace duetwave {
namespace {

using testing::readAll;
using testing::writeAll;

class FileLayerTest : public ::testing::Test {
  protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    // Hidden entries are listed as well, so a leftover temporary file with a dotted name still
    // shows up.
    QStringList entries() const {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // The failure that opening path for reading throws.
    RuntimeFailure openingFailure(const QString& opened) {
        try {
            files.openForReading(opened);
        } catch (const RuntimeFailure& failure) {
            return failure;
        }
        ADD_FAILURE() << qPrintable(opened) << " opened";
        return RuntimeFailure(0, QString());
    }

    QTemporaryDir dir;
    LocalFiles localFiles;
    // Tests go through the FileLayer interface that every system implements; since it is declared
    // after localFiles, the reference binds to an object that is already built.
    FileLayer& files = localFiles;
};

TEST_F(FileLayerTest, AnOpeningThatFailsSaysWhatIsMissingOrWrong) {
    // A missing file in an existing folder and a file in a missing folder give different numbers.
    EXPECT_EQ(openingFailure(path(QStringLiteral("missing.mp3"))).number(), errnum::kFileNotFound);
    EXPECT_EQ(openingFailure(path(QStringLiteral("missing.mp3"))).path(),
              path(QStringLiteral("missing.mp3")));
    EXPECT_EQ(openingFailure(path(QStringLiteral("no folder/song.mp3"))).number(),
              errnum::kPathNotFound);
    // An empty name and a name with a NUL inside are both refused as bad file names.
    EXPECT_EQ(openingFailure(QString()).number(), errnum::kBadFileNameOrNumber);
    EXPECT_EQ(openingFailure(path(QStringLiteral("a")) + QChar(0) + QStringLiteral("b")).number(),
              errnum::kBadFileNameOrNumber);
    // A folder is no file, and is told as a folder.
    EXPECT_EQ(openingFailure(dir.path()).systemError(), EISDIR);
}

TEST_F(FileLayerTest, ReadsAtPositionsAreWholeAndShortOnlyAtTheEnd) {
    QByteArray bytes(10000, '\0');
    // 251 is prime and does not divide 256, so a read at a wrong position gives bytes that differ
    // from i % 251; the byte at 100 is 100.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    writeAll(path(QStringLiteral("input.wav")), bytes);
    const auto file = files.openForReading(path(QStringLiteral("input.wav")));
    EXPECT_EQ(file->sizeBytes(), 10000);
    std::vector<std::uint8_t> into(4096);
    ASSERT_EQ(file->readAt(100, std::span(into).first(50)), 50);
    EXPECT_EQ(into[0], 100 % 251);
    EXPECT_EQ(into[49], 149 % 251);
    // From 9000 only 1000 of the 10000 bytes remain, so a 4096-byte read returns 1000 and stops at
    // the end.
    ASSERT_EQ(file->readAt(9000, into), 1000);
    EXPECT_EQ(into[999], 9999 % 251);
    // A read wholly past the end returns 0 rather than throwing.
    EXPECT_EQ(file->readAt(20000, into), 0);
}

TEST_F(FileLayerTest, AReplacementTakesTheTargetsPlaceOnlyWhenCommitted) {
    const QString target = path(QStringLiteral("mix.mp3"));
    writeAll(target, "old content");
    const FileIdentity before = files.identify(target);
    {
        const auto replacement = files.replace(target);
        // Writes go to a separate file, so the target keeps its old content until commit.
        EXPECT_NE(replacement->writePath(), target);
        const QByteArray fresh("new");
        replacement->file().writeAt(
            0, std::span(reinterpret_cast<const std::uint8_t*>(fresh.constData()), 3));
        EXPECT_EQ(readAll(target), QByteArray("old content"));
        replacement->commit();
    }
    EXPECT_EQ(readAll(target), QByteArray("new"));
    // After commit the target is a different file, not the old one rewritten in place.
    EXPECT_FALSE(files.identify(target).sameFileAs(before));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("mix.mp3")});

    // Dropped uncommitted, it changes nothing and leaves nothing.
    files.replace(target)->file().writeAt(0, std::vector<std::uint8_t>(10, 1));
    EXPECT_EQ(readAll(target), QByteArray("new"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("mix.mp3")});
}

// planReplacement reports the problem without writing anything, and replace throws for the same
// missing folder, so the folder stays empty.
TEST_F(FileLayerTest, PlansRefuseAFolderAndAMissingFolderBeforeAnythingIsWritten) {
    EXPECT_EQ(files.planReplacement(dir.path()).problem, ReplacementPlan::Problem::IsFolder);
    const ReplacementPlan nowhere = files.planReplacement(path(QStringLiteral("gone/mix.mp3")));
    EXPECT_EQ(nowhere.problem, ReplacementPlan::Problem::NoFolder);
    EXPECT_THROW(files.replace(path(QStringLiteral("gone/mix.mp3"))), RuntimeFailure);
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(FileLayerTest, IdentitiesTellOneFileByTwoNamesFromTwoFiles) {
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    writeAll(path(QStringLiteral("one.wav")), "1");
    writeAll(path(QStringLiteral("two.wav")), "1");
    const FileIdentity one = files.identify(path(QStringLiteral("one.wav")));
    EXPECT_TRUE(one.exists);
    // "sub/../one.wav" reaches the same file; two files with the same content are still told
    // apart.
    EXPECT_TRUE(one.sameFileAs(files.identify(path(QStringLiteral("sub/../one.wav")))));
    EXPECT_FALSE(one.sameFileAs(files.identify(path(QStringLiteral("two.wav")))));
    EXPECT_FALSE(files.identify(path(QStringLiteral("three.wav"))).exists);
    EXPECT_FALSE(files.identify(QString()).exists);
}

TEST_F(FileLayerTest, CopiesAndWriteTestsChangeOnlyWhatTheySay) {
    writeAll(path(QStringLiteral("from.wav")), "0123456789");
    writeAll(path(QStringLiteral("to.wav")), "abcdefghij");
    {
        const auto from = files.openForReading(path(QStringLiteral("from.wav")));
        const auto to = files.replace(path(QStringLiteral("to.wav")));
        to->file().writeAt(0, std::vector<std::uint8_t>(4, 'x'));
        // Copies from offset 6 of "0123456789" to offset 2, asking for 100 bytes; only "6789"
        // remains, written over "xx" + "xx" to give "xx6789". The replacement starts empty, so
        // nothing of "abcdefghij" survives.
        files.copy(*from, 6, to->file(), 2, 100);  // fewer: from ends first
        to->commit();
    }
    EXPECT_EQ(readAll(path(QStringLiteral("to.wav"))), QByteArray("xx6789"));
    // writeError returns 0 for a writable path, and its test write leaves the content unchanged.
    EXPECT_EQ(files.writeError(path(QStringLiteral("to.wav")), QStringLiteral("to.wav")), 0);
    EXPECT_EQ(readAll(path(QStringLiteral("to.wav"))), QByteArray("xx6789"));
}

}  // namespace
}  // namespace duetwave
