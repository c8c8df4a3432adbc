// DOS standard output (handle 1). Lines end in CR LF as on DOS. On a terminal every write is
// handed over at its end, code page 437 shown as UTF-8; otherwise raw bytes, buffered.
// A failed write is a run-time error.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

class Console;

class StdOutput {
 public:
  explicit StdOutput(int fd = 1);
  StdOutput(const StdOutput&) = delete;
  StdOutput& operator=(const StdOutput&) = delete;
  ~StdOutput();

  bool IsTerminal() const { return isTerminal_; }

  void Write(std::string_view text);
  void Write(char c);
  // Text from outside the program (an archive's stored names): on a terminal every byte is
  // drawn as its glyph, control bytes included, so that none moves the cursor; redirected,
  // the bytes as they are, as Write gives them.
  void WriteGlyphs(std::string_view text);
  void WriteInt(std::int32_t value);  // decimal, no leading blanks
  void WriteLn();                     // CR LF
  void WriteLn(std::string_view text) {
    Write(text);
    WriteLn();
  }
  void Flush();

  // The console of the program: it hands this output over before every key read, and when
  // this is its very terminal, it follows the text written here to keep track of the cursor.
  void SetConsole(Console* console);

 private:
  void Emit(std::string_view text);
  // On a terminal: the text as UTF-8, followed by the console when it is the console's own
  // terminal, with the PC's move to the next row where a row is filled.
  void EmitForTerminal(std::string_view text, bool allDrawn);
  static void FlushAtExit(void* self);

  int fd_;
  bool isTerminal_;
  Console* console_ = nullptr;
  bool consoleTerminal_ = false;  // fd_ is the console's own terminal
  std::uint16_t used_ = 0;
  char buffer_[4096];
};

}  // namespace platform
