// What a failed check shows of Qt's strings and bytes: the text itself, and
// for two byte arrays where they first differ.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <ostream>

// Found by gtest through the argument's (global) namespace.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << bytes.size() << " bytes";
}

namespace duetwave::testing {

// EXPECT_SAME_BYTES(a, b): on a difference, the first offset where the two
// differ and the byte of each there, or their lengths where one is the start
// of the other.
inline ::testing::AssertionResult sameBytes(const char* actualName, const char* expectedName,
                                            const QByteArray& actual, const QByteArray& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    const qsizetype common = std::min(actual.size(), expected.size());
    qsizetype at = 0;
    while (at < common && actual[at] == expected[at]) ++at;
    auto failure = ::testing::AssertionFailure();
    failure << actualName << " (" << actual.size() << " bytes) and " << expectedName << " ("
            << expected.size() << " bytes) ";
    if (at < common) {
        const auto byteAt = [at](const QByteArray& bytes) {
            return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]));
        };
        failure << "first differ at offset " << at << ": 0x" << std::hex << byteAt(actual)
                << " against 0x" << byteAt(expected);
    } else {
        failure << "agree up to the end of the shorter, at offset " << at;
    }
    return failure;
}

}  // namespace duetwave::testing

#define EXPECT_SAME_BYTES(actual, expected) \
    EXPECT_PRED_FORMAT2(::duetwave::testing::sameBytes, actual, expected)
