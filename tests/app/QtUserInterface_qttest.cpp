#include "app/QtUserInterface.h"

#include <gtest/gtest.h>

#include <QtGlobal>
#include <filesystem>
#include <string>

#include "platform/TextFileWriter.h"
#include "support/TestFiles.h"

namespace tessary {
namespace {

// When the system refuses Qt a thread, Qt drops the work it meant for it and
// its pool (with the window painting through it) waits for good. The program
// ends instead, saying why on standard error, and a file it was writing is
// left as it was, with nothing beside it.
TEST(ThreadRefusalExit, EndsWithAWordAndLeavesTheFilesBeingWritten) {
  // Forked where it stands, so that the dead program wrote into this test's
  // folder (a program started afresh would run the test from its start and
  // make a folder of its own); the work forked runs on this thread alone.
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir dir;
  const std::string list = dir.File("list.txt");
  test::WriteBytes(list, "the list saved before");
  EXPECT_EXIT(
      {
        InstallThreadRefusalExit();
        platform::TTextFileWriter writer;
        if (!writer.Open(list) || !writer.WriteLine(u"half of a new list")) std::abort();
        // What Qt says when its QThread::start is refused a thread.
        qWarning("QThread::start: Thread creation error (Resource temporarily unavailable)");
        std::abort();  // not reached
      },
      testing::ExitedWithCode(1),
      "tessary: The program cannot go on: the system refused it a thread it needs \\(Resource "
      "temporarily unavailable\\)");
  EXPECT_EQ(test::ReadBytes(list), "the list saved before");
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 1);
  // Qt's other messages go on as before, and the program with them.
  InstallThreadRefusalExit();
  qWarning("QThread::start: a message of another kind");
}

}  // namespace
}  // namespace tessary
