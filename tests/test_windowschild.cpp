// Windows only: a child started by ChildRun reads the pipe it is handed and
// nothing else, and never outlives the program, however the program ends.
// The test program plays the children itself, chosen by DUETWAVE_TEST_CHILD.
#include <gtest/gtest.h>
#include <windows.h>

#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <span>

#include "core/encode/childprocess.h"
#include "core/floor/descriptors.h"

namespace duetwave {
namespace {

// This program again, as the child that part names.
std::unique_ptr<ChildRun> playing(const char* part) {
    auto run = std::make_unique<ChildRun>(QCoreApplication::applicationFilePath(),
                                          QStringList{QStringLiteral("--gtest_filter=Child.Plays")},
                                          nullptr, ErrorOutputTap{});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DUETWAVE_TEST_CHILD"), QString::fromLatin1(part));
    run->process().setProcessEnvironment(environment);
    return run;
}

// The children: "echo" copies its input to its output as bytes, "wait"
// waits far longer than any test, "parent" starts a waiting child, says its
// process id and is ended outright.
TEST(Child, Plays) {
    const QByteArray part = qgetenv("DUETWAVE_TEST_CHILD");
    if (part.isEmpty()) GTEST_SKIP();
    if (part == "echo") {
        char bytes[4096];
        DWORD got = 0;
        DWORD put = 0;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), bytes, sizeof bytes, &got, nullptr) &&
               got > 0) {
            ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes, got, &put, nullptr);
        }
        ::ExitProcess(0);
    }
    if (part == "wait") ::Sleep(60000);
    if (part == "parent") {
        const std::unique_ptr<ChildRun> waiting = playing("wait");
        if (!waiting->start()) ::ExitProcess(2);
        std::printf("child %lld\n", static_cast<long long>(waiting->process().processId()));
        std::fflush(stdout);
        ::TerminateProcess(::GetCurrentProcess(), 9);
    }
    ::ExitProcess(3);
}

TEST(WindowsChild, ReadsThePipeItIsHandedToItsEnd) {
    Pipe pipe = makePipe(QStringLiteral("pipe"));
    const std::unique_ptr<ChildRun> echo = playing("echo");
    echo->setInputDescriptor(pipe.readEnd.get());
    ASSERT_TRUE(echo->start());
    pipe.readEnd.reset();
    const QByteArray text("one\r\ntwo\n\0three", 15);
    ASSERT_EQ(writeAll(pipe.writeEnd.get(),
                       std::span(reinterpret_cast<const std::uint8_t*>(text.constData()),
                                 static_cast<std::size_t>(text.size()))),
              0);
    pipe.writeEnd.reset();
    EXPECT_TRUE(echo->waitWithoutWindow().succeeded());
    // Among what the test program itself prints there, unchanged.
    EXPECT_TRUE(echo->process().readAllStandardOutput().contains(text));
}

TEST(WindowsChild, GoneItFailsTheWritesOfItsFeeder) {
    Pipe pipe = makePipe(QStringLiteral("pipe"));
    const std::unique_ptr<ChildRun> waiting = playing("wait");
    waiting->setInputDescriptor(pipe.readEnd.get());
    ASSERT_TRUE(waiting->start());
    pipe.readEnd.reset();
    waiting->end();
    EXPECT_EQ(writeAll(pipe.writeEnd.get(), std::vector<std::uint8_t>(1 << 20)), EPIPE);
}

TEST(WindowsChild, NeverOutlivesAProgramThatIsEndedOutright) {
    const std::unique_ptr<ChildRun> parent = playing("parent");
    ASSERT_TRUE(parent->start());
    parent->waitWithoutWindow();
    const QByteArray said = parent->process().readAllStandardOutput();
    const qsizetype at = said.indexOf("child ");
    ASSERT_GE(at, 0) << said.constData();
    const auto id = static_cast<DWORD>(said.mid(at + 6).split('\n').first().trimmed().toULong());
    const HANDLE child = ::OpenProcess(SYNCHRONIZE, FALSE, id);
    if (child == nullptr) return;  // gone already
    EXPECT_EQ(::WaitForSingleObject(child, 5000), WAIT_OBJECT_0) << "the child outlived it";
    ::CloseHandle(child);
}

}  // namespace
}  // namespace duetwave
