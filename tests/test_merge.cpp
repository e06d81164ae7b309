// The WAV reader and merger: header fields, the mixing rule, the blocks and
// their trailing bytes, progress, the choice of the longer input, and
// failures that end the merge after one report.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <climits>

#include "core/files/wavelayout.h"
#include "core/floor/failure.h"
#include "core/mix/mixstage.h"
#include "core/mix/modwave.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/failingfiles.h"
#include "tests/support/fakes.h"

namespace duetwave::modWave {
namespace {

using testing::readAll;
using testing::RecordingMessageSink;
using testing::RecordingProgress;
using testing::scrambledValues;
using testing::waveBytes;
using testing::writeAll;

// Reads the four header bytes at offset at through getLittleEndian32; nothing here checks bounds,
// so at + 4 must lie within bytes.
std::int32_t le32(const QByteArray& bytes, qsizetype at) {
    return getLittleEndian32(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + at);
}

std::int16_t le16(const QByteArray& bytes, qsizetype at) {
    return getLittleEndian16(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + at);
}

// Collects count consecutive 16-bit values two bytes apart, so valuesAt(out, 44, 3) reads the
// values at offsets 44, 46 and 48.
std::vector<std::int16_t> valuesAt(const QByteArray& bytes, qsizetype at, int count) {
    std::vector<std::int16_t> values;
    for (int i = 0; i < count; ++i) values.push_back(le16(bytes, at + 2 * i));
    return values;
}

// The merge exactly as the program's algorithm states it, one 512-byte block
// at a time, on files of the 44-byte layout held in memory.
QByteArray blockByBlockMerge(const QByteArray& first, const QByteArray& second) {
    // The sizes come from each header's data-size field, not from the file lengths, so bytes after
    // the declared data never take part.
    const std::int64_t firstSize = le32(first, kDataSizeOffset);
    const std::int64_t secondSize = le32(second, kDataSizeOffset);
    // The longer input is copied whole, header and any trailing chunks included, and the first
    // wins a tie, so only the block region is rewritten below.
    QByteArray out = firstSize >= secondSize ? first : second;
    const std::int64_t longerSize = std::max(firstSize, secondSize);
    // Reads zero past the end of the array, so a header that declares more data than the file
    // holds still mixes without reading out of bounds.
    const auto valueAt = [](const QByteArray& bytes, std::int64_t at) -> int {
        return at + 2 <= bytes.size() ? le16(bytes, at) : 0;
    };
    // The test is <= rather than <, so a block is still written when p equals longerSize: 1024
    // data bytes give blocks at 0, 512 and 1024, the last all zeros.
    for (std::int64_t p = 0; p <= longerSize;) {
        QByteArray block(512, '\0');
        // p advances two bytes per value, so after the inner loop it stands just past the block
        // just filled.
        for (int i = 0; i < 256; ++i, p += 2) {
            // A side contributes only while a whole value lies inside its declared size. Integer
            // division truncates toward zero (-3 / 2 is -1), so the sum spans 16383 + 16383 =
            // 32766 down to -16384 - 16384 = -32768 and always fits an int16.
            const int a = p + 2 <= firstSize ? valueAt(first, kWaveHeaderBytes + p) / 2 : 0;
            const int b = p + 2 <= secondSize ? valueAt(second, kWaveHeaderBytes + p) / 2 : 0;
            putLittleEndian16(reinterpret_cast<std::uint8_t*>(block.data()) + 2 * i,
                              static_cast<std::int16_t>(a + b));
        }
        // The block's file offset is p less one block, because the inner loop has already moved p
        // past it.
        const std::int64_t at = kWaveHeaderBytes + p - 512;
        // The copy grows with zero bytes when the last block runs past its end: with 1000 data
        // bytes the second block ends at 44 + 1024, 24 bytes beyond the data.
        if (out.size() < at + 512) out.append(QByteArray(at + 512 - out.size(), '\0'));
        // Exactly 512 bytes are overwritten, so the header and everything beyond the last block
        // keep the copied bytes.
        out.replace(at, 512, block);
    }
    return out;
}

// Each test gets a fresh temporary folder plus one message sink, progress recorder and local file
// layer, which every merge call in that test shares.
class Merge : public ::testing::Test {
  protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    void writeValues(const char* name, const std::vector<std::int16_t>& values,
                     int sampleRateHz = 44100, int channels = 2) {
        testing::writeWave(path(name), values, sampleRateHz, channels);
    }

    // Merges a.wav and b.wav into out.wav through the local files, with no cancel token.
    bool merge() { return merge(path("a.wav"), path("b.wav"), path("out.wav")); }
    // The merge as a stage: its failure is shown as a shell shows it.
    bool merge(const QString& first, const QString& second, const QString& out,
               FileLayer* through = nullptr, CancelToken* cancel = nullptr) {
        NoEventPump pump;
        // A test-supplied file layer such as FailingFiles replaces the local one only when through
        // is set; cancel may stay null.
        const StageResult result = mixStage(
            first, second, out, progress,
            {.files = through != nullptr ? *through : files, .pump = pump, .cancel = cancel});
        // Only failed results reach the sink, so a cancelled merge, which is not done yet not
        // failed, returns false without any message.
        if (result.failed()) messages.showFailure(result.failure);
        return result.done();
    }

    QByteArray output() const { return readAll(path("out.wav")); }

    QTemporaryDir dir;
    RecordingMessageSink messages;
    RecordingProgress progress;
    LocalFiles files;
};

// Traced: 32767 / 2 = 16383 twice gives 32766; -3 / 2 = -1 plus 0 gives -1; 5 / 2 + -5 / 2 = 2 - 2
// = 0; 7 / 2 = 3; -1 / 2 and 1 / 2 are both 0.
TEST_F(Merge, EachInputIsHalvedTowardZeroBeforeTheSum) {
    writeValues("a.wav", {32767, -32768, 1, -3, 5, 7, -1});
    writeValues("b.wav", {32767, -32768, 1, 0, -5, 0, -1});
    ASSERT_TRUE(merge());
    EXPECT_EQ(valuesAt(output(), 44, 7),
              (std::vector<std::int16_t>{32766, -32768, 0, -1, 0, 3, 0}));
    EXPECT_TRUE(messages.messages.empty());
}

// Halving then summing two equal values keeps even values, while odd ones move one toward zero: 3
// gives 1 + 1 = 2 and 32767 gives 32766.
TEST_F(Merge, IdenticalInputsLoseTheLowestBitOfOddValuesOnly) {
    const std::vector<std::int16_t> values{3, -3, 4, -4, 32767, -32768};
    writeValues("a.wav", values);
    writeValues("b.wav", values);
    ASSERT_TRUE(merge());
    EXPECT_EQ(valuesAt(output(), 44, 6), (std::vector<std::int16_t>{2, -2, 4, -4, 32766, -32768}));
}

// The header declares only the ten data bytes, so the forty 0x7f bytes after them add nothing, and
// from the sixth value on only b's 1000 / 2 = 500 remains.
TEST_F(Merge, ATenByteInputTakesPartWithItsFiveValuesAndNothingThatFollowsThem) {
    // Bytes after the data chunk must not be mixed in.
    writeAll(path("a.wav"),
             waveBytes({100, 200, 300, 400, 501}, 44100, 2) + QByteArray(40, '\x7f'));
    writeValues("b.wav", std::vector<std::int16_t>(300, 1000));
    ASSERT_TRUE(merge());
    std::vector<std::int16_t> expected(300, 500);
    // Gives 550, 600, 650, 700 and 750; the last agrees with 501 / 2 = 250 because the halving
    // truncates.
    for (int i = 0; i < 5; ++i) expected[i] = static_cast<std::int16_t>((i + 1) * 100 / 2 + 500);
    EXPECT_EQ(valuesAt(output(), 44, 300), expected);
}

// 500 values are 1000 bytes, so two blocks end at 44 + 1024, 24 bytes past the data. Progress is
// truncated per block, 512 * 100 / 1000 = 51 and 1024 * 100 / 1000 = 102, followed by a final 100.
TEST_F(Merge, AThousandBytesTakeTwoBlocksAndEndInTwentyFourZeroBytes) {
    writeValues("a.wav", std::vector<std::int16_t>(500, 64));
    writeValues("b.wav", std::vector<std::int16_t>(100, 64));
    ASSERT_TRUE(merge());
    const QByteArray out = output();
    ASSERT_EQ(out.size(), 44 + 1000 + 24);
    EXPECT_EQ(out.right(24), QByteArray(24, '\0'));
    // The copied header keeps its data size even though the file now extends 24 bytes further.
    EXPECT_EQ(le32(out, kDataSizeOffset), 1000);
    EXPECT_EQ(progress.attemptedValues, (std::vector<int>{51, 102, 100}));
    EXPECT_EQ(progress.value, 100);
}

// 512 values are exactly 1024 bytes, yet the third block is still written because the loop runs
// while p <= longerSize; -64 / 2 twice gives -64 again.
TEST_F(Merge, ExactlyTwoBlocksOfDataStillTakeAThirdBlockOfZeros) {
    writeValues("a.wav", std::vector<std::int16_t>(512, -64));
    writeValues("b.wav", std::vector<std::int16_t>(512, -64));
    ASSERT_TRUE(merge());
    const QByteArray out = output();
    ASSERT_EQ(out.size(), 44 + 1024 + 512);
    EXPECT_EQ(out.right(512), QByteArray(512, '\0'));
    EXPECT_EQ(valuesAt(out, 44 + 1022, 1), (std::vector<std::int16_t>{-64}));
    // 150 is refused by the bar, which keeps 100 until the final 100.
    EXPECT_EQ(progress.attemptedValues, (std::vector<int>{50, 100, 150, 100}));
    EXPECT_EQ(progress.value, 100);
}

// On a tie the first input's header wins, even though its rate and channel count differ from the
// second's.
TEST_F(Merge, EqualSizesGiveTheOutputTheFirstInputsHeader) {
    writeValues("a.wav", std::vector<std::int16_t>(40, 8), 22050, 1);
    writeValues("b.wav", std::vector<std::int16_t>(40, 8), 44100, 2);
    ASSERT_TRUE(merge());
    EXPECT_EQ(output().left(44), readAll(path("a.wav")).left(44));
}

// b's 12 bytes exceed a's 6, so b's header is kept: 1000 / 2 + 10 / 2 = 505, 510 and 515, then b
// alone gives 20, 25 and 61 / 2 = 30.
TEST_F(Merge, AShorterFirstInputGivesTheSecondsHeaderAndHalvesTheSecondAfterItEnds) {
    writeValues("a.wav", {1000, 1000, 1000}, 22050, 1);
    writeValues("b.wav", {10, 20, 30, 40, 50, 61});
    ASSERT_TRUE(merge());
    const QByteArray out = output();
    EXPECT_EQ(out.left(44), readAll(path("b.wav")).left(44));
    EXPECT_EQ(valuesAt(out, 44, 6), (std::vector<std::int16_t>{505, 510, 515, 20, 25, 30}));
}

// Mono at 22050 and stereo at 44100 are mixed raw: 50 + 1 = 51 up to 200 + 4 = 204, then 5 to 8
// from b alone. The longer b supplies the rate at offset 24 and the channel count at 22.
TEST_F(Merge, DifferentFormatsAreMixedValueByValueWithoutConversion) {
    writeValues("a.wav", {100, 200, 300, 400}, 22050, 1);
    writeValues("b.wav", {2, 4, 6, 8, 10, 12, 14, 16}, 44100, 2);
    ASSERT_TRUE(merge());
    const QByteArray out = output();
    EXPECT_EQ(valuesAt(out, 44, 8), (std::vector<std::int16_t>{51, 102, 153, 204, 5, 6, 7, 8}));
    EXPECT_EQ(le32(out, 24), 44100);
    EXPECT_EQ(le16(out, 22), 2);
}

// The copy ends at longer.size(), past the two blocks ending at 44 + 1024. The 24 'L' bytes inside
// the second block become zeros, while the altered RIFF size and everything after that block stay
// as they were.
TEST_F(Merge, OnlyTheDataRegionOfTheCopyIsOverwritten) {
    // A header whose sizes disagree with the file, and a chunk after the data:
    // the merge keeps the header as it is and overwrites only its blocks.
    QByteArray longer = waveBytes(scrambledValues(500, 7), 44100, 2) + QByteArray(600, 'L');
    putLittleEndian32(reinterpret_cast<std::uint8_t*>(longer.data()) + kRiffSizeOffset, 12345);
    writeAll(path("a.wav"), longer);
    writeValues("b.wav", scrambledValues(200, 8));
    ASSERT_TRUE(merge());
    const QByteArray out = output();
    EXPECT_EQ(out.left(44), longer.left(44));
    ASSERT_EQ(out.size(), longer.size());
    EXPECT_EQ(out.mid(44 + 1000, 24), QByteArray(24, '\0'));
    EXPECT_EQ(out.mid(44 + 1024), longer.mid(44 + 1024));
}

// The inserted 26-byte chunk moves the data chunk from 36 to 62 and its samples from 44 to 70. The
// header before them is kept, and 8 data bytes still take one whole block.
TEST_F(Merge, EachInputIsReadAtItsOwnDataPosition) {
    // A chunk before the data moves the longer input's samples to offset 70.
    QByteArray longer = waveBytes({1000, 2000, 3000, 4000}, 44100, 2);
    longer.insert(36, QByteArray("LIST\x12\0\0\0", 8) + QByteArray(18, 'i'));
    writeAll(path("a.wav"), longer);
    writeValues("b.wav", {10, 20});
    ASSERT_TRUE(merge());
    const QByteArray out = output();
    EXPECT_EQ(out.left(70), longer.left(70));
    EXPECT_EQ(valuesAt(out, 70, 4), (std::vector<std::int16_t>{505, 1010, 1500, 2000}));
    EXPECT_EQ(out.size(), 70 + 512);
}

// 600002 and 524290 data bytes are not multiples of 512, so both inputs end inside blocks.
// Swapping the arguments checks that the longer input's header is chosen in either order.
TEST_F(Merge, ManyChunksGiveTheSameBytesAsTheBlockByBlockAlgorithm) {
    // Sizes that end inside blocks and cross the reader's internal chunks.
    const QByteArray first = waveBytes(scrambledValues(300001, 1), 44100, 2);
    const QByteArray second = waveBytes(scrambledValues(262145, 2), 44100, 2);
    writeAll(path("a.wav"), first);
    writeAll(path("b.wav"), second);
    ASSERT_TRUE(merge());
    EXPECT_SAME_BYTES(output(), blockByBlockMerge(first, second));

    ASSERT_TRUE(merge(path("b.wav"), path("a.wav"), path("out.wav")));
    EXPECT_SAME_BYTES(output(), blockByBlockMerge(second, first));
    EXPECT_TRUE(messages.messages.empty());
}

// The 5000-byte older file gives way to a 556-byte result, so the output is replaced rather than
// overwritten in place.
TEST_F(Merge, AnExistingLongerFileAtTheOutputIsReplaced) {
    writeAll(path("out.wav"), QByteArray(5000, 'x'));
    writeValues("a.wav", {2, 2});
    writeValues("b.wav", {4});
    ASSERT_TRUE(merge());
    EXPECT_EQ(output().size(), 44 + 512);
}

// With INT_MAX for both, a product of the value and 100 would not fit an int, yet the result is
// 100; 1 of 3 truncates to 33.
TEST(UpdateProgress, SetsThePercentageComputedWithoutOverflow) {
    RecordingProgress progress;
    UpdateProgress(INT_MAX, INT_MAX, progress);
    EXPECT_EQ(progress.value, 100);
    UpdateProgress(1, 3, progress);
    EXPECT_EQ(progress.value, 33);
}

// A total of zero attempts no value at all. 200 and -51, the latter truncated toward zero from
// -51.2, are attempted but refused by the bar, which keeps 37.
TEST(UpdateProgress, ATotalOfZeroOrARefusedValueLeavesTheBarAsItWas) {
    RecordingProgress progress;
    progress.value = 37;
    UpdateProgress(512, 0, progress);
    UpdateProgress(1024, 512, progress);
    UpdateProgress(512, -1000, progress);
    EXPECT_EQ(progress.value, 37);
    EXPECT_EQ(progress.attemptedValues, (std::vector<int>{200, -51}));
}

class WaveHeader : public Merge {
  protected:
    // Headers are read through the fixture's local file layer, so nothing here reaches the message
    // sink.
    WaveInfo read(const QString& filePath) { return ReadWaveHeader(filePath, files); }
};

// DataPos is 40, the offset of the data-size field in the 44-byte layout, not the offset of the
// samples at 44; DataSize counts bytes, 500 values times 2.
TEST_F(WaveHeader, TheProgramsLayoutGivesItsFormatAndDataFields) {
    writeValues("a.wav", std::vector<std::int16_t>(500), 22050, 1);
    const WaveInfo info = read(path("a.wav"));
    EXPECT_EQ(info.SampleRate, 22050);
    EXPECT_EQ(info.BitsPerSample, 16);
    EXPECT_EQ(info.Channels, 1);
    EXPECT_EQ(info.DataPos, 40);
    EXPECT_EQ(info.DataSize, 1000);
}

// An empty file and a missing one read alike, all fields zero with DataPos 3, and reading never
// creates the missing file.
TEST_F(WaveHeader, AMissingFileReadsAsAnEmptyOneAndIsNotCreated) {
    writeAll(path("empty.wav"), QByteArray());
    for (const QString& name : {path("empty.wav"), path("missing.wav")}) {
        const WaveInfo info = read(name);
        EXPECT_EQ(info.SampleRate, 0);
        EXPECT_EQ(info.BitsPerSample, 0);
        EXPECT_EQ(info.Channels, 0);
        EXPECT_EQ(info.DataPos, 3);
        EXPECT_EQ(info.DataSize, 0);
    }
    EXPECT_FALSE(QFileInfo::exists(path("missing.wav")));
    EXPECT_TRUE(messages.messages.empty());
}

// The format fields sit at fixed distances from the marker: 97 + 10, 97 + 12 and 97 + 22. Where no
// data marker is found, the offsets read match a marker taken at -1: 3 = -1 + 4, 9 = -1 + 10 and
// 11 = -1 + 12.
TEST_F(WaveHeader, MarkersMustLieWhollyWithinTheFirstHundredBytes) {
    // "fmt" at 97 ends at byte 99 and is found; "data" at 97 would end at 100.
    QByteArray bytes(140, 'x');
    bytes.replace(97, 3, "fmt");
    for (int i = 0; i < 40; ++i) bytes[100 + i] = static_cast<char>(i + 1);
    writeAll(path("fmt.wav"), bytes);
    WaveInfo info = read(path("fmt.wav"));
    EXPECT_EQ(info.Channels, le16(bytes, 107));
    EXPECT_EQ(info.SampleRate, le32(bytes, 109));
    EXPECT_EQ(info.BitsPerSample, le16(bytes, 119));
    EXPECT_EQ(info.DataPos, 3);
    EXPECT_EQ(info.DataSize, le32(bytes, 3));

    bytes.replace(97, 4, "data");
    writeAll(path("data.wav"), bytes);
    info = read(path("data.wav"));
    EXPECT_EQ(info.DataPos, 3);
    EXPECT_EQ(info.Channels, le16(bytes, 9));
    EXPECT_EQ(info.SampleRate, le32(bytes, 11));
}

// The 108-byte JUNK chunk pushes fmt to 120 and data to 144, so neither is found and the reads
// fall back to offsets 3 and 11.
TEST_F(WaveHeader, ChunksPushedBeyondTheFirstHundredBytesAreNotRecognised) {
    QByteArray padded = waveBytes({1, 2, 3}, 44100, 2);
    QByteArray junk("JUNK");
    junk.append(QByteArray("\x64\0\0\0", 4)).append(QByteArray(100, '\0'));
    padded.insert(12, junk);
    writeAll(path("a.wav"), padded);
    const WaveInfo info = read(path("a.wav"));
    EXPECT_EQ(info.DataPos, 3);
    EXPECT_EQ(info.DataSize, le32(padded, 3));
    EXPECT_EQ(info.SampleRate, le32(padded, 11));
}

// Cutting the file at 42 leaves only the field's two low bytes, which are read as 0x3344 while the
// missing bytes count as zero.
TEST_F(WaveHeader, AFieldCutByTheEndOfTheFileKeepsTheBytesThatAreThere) {
    QByteArray bytes = waveBytes({}, 44100, 2);
    putLittleEndian32(reinterpret_cast<std::uint8_t*>(bytes.data()) + kDataSizeOffset, 0x11223344);
    writeAll(path("a.wav"), bytes.left(42));
    EXPECT_EQ(read(path("a.wav")).DataSize, 0x3344);
}

// A header that cannot be read is no empty header: the merge must not go on
// as though the file held no audio.
TEST_F(WaveHeader, AnUnreadableFileOrABadNameIsAFailureNotAnEmptyHeader) {
    // Both reads must throw rather than return a header; a folder reports its own path, an empty
    // name the error kBadFileNameOrNumber.
    try {
        read(dir.path());
        ADD_FAILURE() << "a folder read as a header";
    } catch (const RuntimeFailure& failure) {
        EXPECT_EQ(failure.path(), dir.path());
    }
    try {
        read(QString());
        ADD_FAILURE() << "an empty name read as a header";
    } catch (const RuntimeFailure& failure) {
        EXPECT_EQ(failure.number(), errnum::kBadFileNameOrNumber);
    }
    EXPECT_TRUE(messages.messages.empty());
}

class MergeFailure : public Merge {
  protected:
    // 1.2 MB and 1 MB of data span many reader chunks, so a failure raised again for every block
    // would yield more than one report.
    void SetUp() override {
        // Several chunks, so that a failure repeated per block would show.
        writeValues("a.wav", scrambledValues(600000, 3));
        writeValues("b.wav", scrambledValues(500000, 4));
    }

    // a.wav and b.wav only: no output, and no temporary beside it.
    void expectNothingBesideTheInputs() {
        // QDir::Hidden makes hidden temporaries count too, so any file left beside the inputs
        // fails this check.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{QStringLiteral("a.wav"), QStringLiteral("b.wav")}));
    }

    // Exactly one message and one failure, located in modWave.MergeWave. The line value tells
    // apart the failed statements: copy, header read, data read and write.
    void expectOneReportAt(int line) {
        ASSERT_EQ(messages.messages.size(), 1u) << messages.texts().join(u'\n').toStdString();
        ASSERT_EQ(messages.failures.size(), 1u);
        EXPECT_EQ(messages.failures[0].location, QStringLiteral("modWave.MergeWave"));
        EXPECT_EQ(messages.failures[0].line, line);
    }
};

// A single recorded write failure shows that the merge stops at the first failed write instead of
// retrying for later blocks.
TEST_F(MergeFailure, AWriteFailureIsReportedOnceAndLeavesNoOutput) {
    testing::FailingFiles failing;
    failing.failWrites(path("out.wav"), ENOSPC, 300000);
    EXPECT_FALSE(merge(path("a.wav"), path("b.wav"), path("out.wav"), &failing));
    expectOneReportAt(142);
    EXPECT_TRUE(messages.messages[0].text.startsWith(QStringLiteral("No space left on device")));
    EXPECT_EQ(failing.failures(), 1);
    expectNothingBesideTheInputs();
}

TEST_F(MergeFailure, AReadFailureIsReportedOnceUnderItsStatement) {
    // Runs once with the header readable and once without; the sink is shared by the fixture, so
    // it is cleared before each run.
    for (int failFromOpening : {2, 1}) {
        SCOPED_TRACE(failFromOpening == 1 ? "header unreadable too" : "header read");
        messages.messages.clear();
        messages.failures.clear();
        testing::FailingFiles failing;
        failing.failReads(path("b.wav"), EIO, 0, failFromOpening);
        EXPECT_FALSE(merge(path("a.wav"), path("b.wav"), path("out.wav"), &failing));
        // A header that cannot be read is reported where it is read.
        expectOneReportAt(failFromOpening == 1 ? 108 : 128);
        expectNothingBesideTheInputs();
    }
}

// Three files remain, a.wav, b.wav and the untouched older out.wav, so no temporary was left
// behind.
TEST_F(MergeFailure, AFailureLeavesAFileThatWasAtTheOutputAsItWas) {
    writeAll(path("out.wav"), "an older mix");
    testing::FailingFiles failing;
    failing.failWrites(path("out.wav"), ENOSPC, 300000);
    EXPECT_FALSE(merge(path("a.wav"), path("b.wav"), path("out.wav"), &failing));
    EXPECT_SAME_BYTES(readAll(path("out.wav")), QByteArray("an older mix"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// The copy into a missing folder fails as any other copy does, and the folder is not created.
TEST_F(MergeFailure, AnOutputInAMissingFolderEndsTheMergeAtTheCopy) {
    const QString output = dir.filePath(QStringLiteral("missing/out.wav"));
    EXPECT_FALSE(merge(path("a.wav"), path("b.wav"), output));
    expectOneReportAt(114);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

// A missing second input is reported at its own statement, later than the copy of the first, and
// reading it creates nothing.
TEST_F(MergeFailure, AMissingSecondInputIsReportedOnceAndCreatesNothing) {
    const QString missing = path("missing.wav");
    EXPECT_FALSE(merge(path("a.wav"), missing, path("out.wav")));
    expectOneReportAt(122);
    EXPECT_FALSE(QFileInfo::exists(missing));
    expectNothingBesideTheInputs();
}

// The missing first input ends the merge at its copy, before the second is ever looked at.
TEST_F(MergeFailure, TwoMissingInputsEndAtTheCopyOfTheFirst) {
    EXPECT_FALSE(merge(path("x.wav"), path("y.wav"), path("out.wav")));
    expectOneReportAt(114);
    expectNothingBesideTheInputs();
}

// Naming an input as the output is refused at the copy, and b.wav keeps its bytes.
TEST_F(MergeFailure, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
    const QByteArray before = readAll(path("b.wav"));
    EXPECT_FALSE(merge(path("a.wav"), path("b.wav"), path("b.wav")));
    expectOneReportAt(114);
    EXPECT_SAME_BYTES(readAll(path("b.wav")), before);
    expectNothingBesideTheInputs();
}

TEST_F(MergeFailure, ACancelledMergeStopsBetweenBlocksWithoutAWordAndLeavesNothing) {
    CancelToken cancel;
    int valuesSet = 0;
    // Counts every value set on the bar and requests cancellation on the thousandth; the later
    // bound checks that the merge stops soon after the request.
    progress.onValue = [&] {
        if (++valuesSet == 1000) cancel.request();
    };
    EXPECT_FALSE(merge(path("a.wav"), path("b.wav"), path("out.wav"), nullptr, &cancel));
    EXPECT_LT(valuesSet, 1000 + 1024) << "not stopped within a chunk or two";
    EXPECT_TRUE(messages.messages.empty());
    expectNothingBesideTheInputs();
}

}  // namespace
}  // namespace duetwave::modWave
