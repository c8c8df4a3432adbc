// Host calls that fail inside the file services: each leaves a result code, and none hands a
// failed call's -1 on as a length or a position.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/dos.h"
#include "tests/support/temp_drive.h"

namespace {

class DosHostResults : public ::testing::Test {
 protected:
  DosHostResults() : dos_(vyxtest::DriveSettings(drive_.path()), 0, nullptr) {}

  vyxtest::TempDir drive_;
  platform::Dos dos_;
};

// A pipe has no end to seek to: the text cannot be appended to, and nothing is left open to
// write into it.
TEST_F(DosHostResults, AppendTextToAFileWithoutAnEndFails) {
  const std::string fifo = (drive_.path() / "AUTOEXEC.BAT").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  // A reader of our own, so that nothing waits for one.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  platform::TextFile text;
  dos_.AppendText(text, "C:\\AUTOEXEC.BAT");
  EXPECT_NE(dos_.TakeResult(), 0);
  EXPECT_FALSE(text.file.IsOpen());
  dos_.WriteTextLine(text, "SET X=1");
  EXPECT_NE(dos_.TakeResult(), 0);
  char byte;
  EXPECT_NE(read(reader, &byte, 1), 1);  // nothing reached the pipe
  close(reader);
}

TEST_F(DosHostResults, AppendTextStillCutsAnEndOfFileMark) {
  drive_.Write("AUTOEXEC.BAT", "PATH C:\\DOS\r\n\x1A\x1A");
  platform::TextFile text;
  dos_.AppendText(text, "C:\\AUTOEXEC.BAT");
  ASSERT_EQ(dos_.TakeResult(), 0);
  dos_.WriteTextLine(text, "SET X=1");
  dos_.CloseText(text);
  EXPECT_EQ(dos_.TakeResult(), 0);
  EXPECT_EQ(drive_.Read("AUTOEXEC.BAT"), "PATH C:\\DOS\r\nSET X=1\r\n");
}

// Seeks and position queries on a handle that has no position.
TEST_F(DosHostResults, SeekAndPositionWithoutAPositionLeaveResults) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  platform::DosFile file;
  file.fd = fds[0];
  dos_.Seek(file, 10);
  EXPECT_EQ(dos_.TakeResult(), 25);
  EXPECT_EQ(dos_.Position(file), 0);
  EXPECT_NE(dos_.TakeResult(), 0);
  dos_.Seek(file, -1);
  EXPECT_EQ(dos_.TakeResult(), 25);
  // A read from the write end fails: no bytes, and the result says so.
  platform::DosFile writeEnd;
  writeEnd.fd = fds[1];
  char buffer[16];
  EXPECT_EQ(dos_.ReadBlock(writeEnd, buffer, sizeof buffer), 0);
  EXPECT_NE(dos_.TakeResult(), 0);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
